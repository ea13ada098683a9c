/*
 * Writes a synthetic state folder for the benchmarks: timeline.jsonl, capture folders under
 * events/, baseline.json and SPD_NOW. plan_events lays out each boot's events in time order for
 * the chosen shape. write_synthetic_state then walks that plan, counting sleeps since the last
 * "boot" event, appending one timeline line per event and calling write_capture for marked events.
 * Each file it writes is added to SyntheticState's files and bytes; the bootless shape skips the
 * plan and writes only alert lines. read_all_bytes, stream_all_bytes and peak_rss_kib give the
 * raw-read floors and peak memory the benchmarks compare against.
 */
#include "support/synthetic_state.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

namespace memwarden::bench {
namespace {

// Sets both the length of each boot and the size of the two event tables below, which plan_events
// indexes with k < kEventsPerBoot.
constexpr std::size_t kEventsPerBoot = 10;
// A boot is corrupt when boot % 25 == 24, so boots 24, 49, 74 and so on each carry an alert and a
// recover entry.
constexpr std::size_t kCorruptBootEvery = 25;  // shapes with boot events

// The events of one boot, in order, for the shapes with "boot" events.
constexpr std::string_view kBootEvents[kEventsPerBoot] = {
    "boot",         "suspend-pre",   "suspend-post",   "manual",      "suspend-pre",
    "suspend-post", "hibernate-pre", "hibernate-post", "suspend-pre", "shutdown",
};
// The stress shape: no "boot" events; the sixth event of each boot is the alert.
constexpr std::string_view kStressEvents[kEventsPerBoot] = {
    "suspend-post", "suspend-pre", "suspend-post", "manual",      "suspend-pre",
    "suspend-post", "suspend-pre", "suspend-post", "suspend-pre", "reboot",
};
// With capture set only for k == 0 and for this index, a full stress boot writes two capture
// folders.
constexpr std::size_t kStressAlertAt = 5;

// Creates or truncates the file with mode 0644 and loops until every byte is written, because
// write(2) may write only part of the buffer; empty content leaves an empty file.
void write_file(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // A write interrupted by a signal is retried without moving `done`.
        if (n < 0 && errno == EINTR) continue;
        // A zero return is treated as a failure too; otherwise the loop could spin forever without
        // progress.
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error(fmt::format("cannot write {}", path));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// An existing folder is accepted, so writing into a folder that is already there does not throw.
void make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error(fmt::format("cannot create {}: {}", path, std::strerror(errno)));
}

// Gives a UUID-shaped id of 8-4-4-4-12 hex digits that depends only on `boot`, so every run yields
// the same ids; for example, boot 1 gives middle groups 0001, 4007 and 900d.
std::string boot_id_of(std::size_t boot) {
    return fmt::format("{:08x}-{:04x}-4{:03x}-9{:03x}-{:012x}", 0x5de39fa0u + boot, boot % 0xffff, (boot * 7) % 0xfff,
                       (boot * 13) % 0xfff, 0x0e85ced5f5f7ull + boot * 977);
}

// Two renderings of the same instant: one for timeline and meta lines, the other for capture
// folder names.
struct Stamp {
    std::string ts;      // local time as the suite writes it
    std::string folder;  // UTC stamp of the capture folder's name
};

// Fakes a fixed +01:00 local time by shifting the instant one hour and formatting it as UTC, so
// the host's time zone never changes the output; 08:00:00 UTC gives ts 09:00:00+01:00 and a folder
// ending T080000Z.
Stamp stamp_at(std::time_t t) {
    std::tm local{};
    std::time_t shifted = t + 3600;
    ::gmtime_r(&shifted, &local);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // The ts form is 25 characters and the folder form is 16, so both fit their buffers with the
    // terminating NUL.
    char ts[40];
    char folder[24];
    std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%S+01:00", &local);
    std::strftime(folder, sizeof folder, "%Y%m%dT%H%M%SZ", &utc);
    return {ts, folder};
}

// key=value lines copied verbatim into dmi-sysfs.txt of every capture, healthy or corrupt.
const char* kDmiSysfs =
    "bios_vendor=Ostrel Firmware, LLC.\nbios_version=1.62\nbios_date=11/28/2025\nbios_release=5.32\n"
    "board_vendor=Halvard Systems Co., Ltd.\nboard_name=X670E HALO FORGE WIFI\nboard_version=1.0\n"
    "board_serial=HS7E21A25110047\nsys_vendor=Halvard Systems Co., Ltd.\nproduct_name=HS-7E21\n"
    "product_version=1.0\nproduct_family=Default string\nproduct_sku=Default string\n"
    "chassis_vendor=Halvard Systems Co., Ltd.\nchassis_type=3\nchassis_version=Default string\n";

// A fixed document; every capture gets the same system.json.
std::string system_json() {
    return R"json({
  "dmi": {
    "bios_vendor": "Ostrel Firmware, LLC.",
    "bios_version": "1.62",
    "bios_date": "11/28/2025",
    "board_vendor": "Halvard Systems Co., Ltd.",
    "board_name": "X670E HALO FORGE WIFI",
    "board_version": "1.0",
    "sys_vendor": "Halvard Systems Co., Ltd.",
    "product_name": "HS-7E21",
    "chassis_type": "3"
  },
  "cpu": {
    "model_name": "AMD Ryzen 7 7750X 8-Core Processor",
    "vendor_id": "AuthenticAMD",
    "family": "25",
    "model": "97",
    "stepping": "2",
    "microcode": "0xa601209"
  },
  "os": {
    "PRETTY_NAME": "Debian GNU/Linux 13 (trixie)",
    "NAME": "Debian GNU/Linux",
    "VERSION_ID": "13",
    "ID": "debian"
  },
  "kernel": {
    "sysname": "Linux",
    "release": "6.12.57+deb13-amd64",
    "version": "#1 SMP PREEMPT_DYNAMIC Debian 6.12.57-1 (2025-11-05)",
    "machine": "x86_64"
  },
  "boot_mode": "UEFI",
  "mem_sleep": "s2idle [deep]"
}
)json";
}

// Builds one DMI type 17 block. An empty slot yields a short "No Module Installed" block. `ghost`
// changes a populated slot to 8-bit widths, Unknown manufacturer and part, and a fixed serial in
// place of `serial`. Each block ends with a blank line, as in dmidecode output.
std::string dmidecode_slot(const char* handle, const char* locator, bool populated, bool ghost, const char* serial) {
    if (!populated)
        return fmt::format(
            "Handle {}, DMI type 17, 92 bytes\nMemory Device\n\tArray Handle: 0x0016\n\tTotal Width: Unknown\n"
            "\tData Width: Unknown\n\tSize: No Module Installed\n\tForm Factor: Unknown\n\tSet: None\n"
            "\tLocator: {}\n\tBank Locator: BANK 0\n\tType: Unknown\n\tType Detail: Unknown\n\n",
            handle, locator);
    return fmt::format(
        "Handle {}, DMI type 17, 92 bytes\nMemory Device\n\tArray Handle: 0x0016\n\tTotal Width: {}\n"
        "\tData Width: {}\n\tSize: 32 GB\n\tForm Factor: DIMM\n\tSet: None\n\tLocator: {}\n"
        "\tBank Locator: BANK 1\n\tType: DDR5\n\tType Detail: Synchronous Unbuffered (Unregistered)\n"
        "\tSpeed: 6000 MT/s\n\tManufacturer: {}\n\tSerial Number: {}\n\tAsset Tag: Not Specified\n"
        "\tPart Number: {}\n\tRank: 2\n\tConfigured Memory Speed: 6000 MT/s\n\tMinimum Voltage: 1.1 V\n"
        "\tMaximum Voltage: 1.35 V\n\tConfigured Voltage: 1.35 V\n\tMemory Technology: DRAM\n"
        "\tModule Manufacturer ID: Bank 7, Hex 0x5A\n\tModule Product ID: Unknown\n\tVolatile Size: 32 GB\n\n",
        handle, ghost ? "8 bits" : "64 bits", ghost ? "8 bits" : "64 bits", locator,
        ghost ? "Unknown" : "Selvane Memory", ghost ? "00206200" : serial, ghost ? "Unknown" : "SV5U32G6000C30");
}

// Writes the header, the type 16 array and four slots, of which only A2 and B2 are populated. Only
// B2 can turn ghost, so a corrupt capture shows one intact module beside one ghost module.
std::string dmidecode_memory(bool ghost) {
    return "# dmidecode 3.4\nGetting SMBIOS data from sysfs.\nSMBIOS 3.5.0 present.\n\n"
           "Handle 0x0016, DMI type 16, 23 bytes\nPhysical Memory Array\n\tLocation: System Board Or Motherboard\n"
           "\tUse: System Memory\n\tError Correction Type: None\n\tMaximum Capacity: 256 GB\n"
           "\tNumber Of Devices: 4\n\n" +
           dmidecode_slot("0x0018", "DIMM_A1", false, false, "") +
           dmidecode_slot("0x001A", "DIMM_A2", true, false, "0D4F71A2") +
           dmidecode_slot("0x001C", "DIMM_B1", false, false, "") +
           dmidecode_slot("0x001E", "DIMM_B2", true, ghost, "0D4F71B7");
}

// Writes one pipe-separated line per populated slot. Only the DIMM_B2 line varies: {0} fills both
// widths, and a ghost slot gets an empty part field.
std::string dimm_summary(bool ghost) {
    return fmt::format(
        "locator=DIMM_A2|size=32 GB|total_width=64 bits|data_width=64 bits|manufacturer=Selvane Memory|"
        "part=SV5U32G6000C30|serial=0D4F71A2|speed=6000 MT/s|mem_type=DDR5|form_factor=DIMM|rank=2|voltage=1.35 V|"
        "mfg_id=Bank 7, Hex 0x5A\n"
        "locator=DIMM_B2|size=32 GB|total_width={0}|data_width={0}|manufacturer={1}|part={2}|serial={3}|"
        "speed=6000 MT/s|mem_type=DDR5|form_factor=DIMM|rank=2|voltage=1.35 V|mfg_id=Bank 7, Hex 0x5A\n",
        ghost ? "8 bits" : "64 bits", ghost ? "Unknown" : "Selvane Memory", ghost ? "" : "SV5U32G6000C30",
        ghost ? "00206200" : "0D4F71B7");
}

// hub53 is built once and placed in "hubs" and, when stuck, also in "stuck". When the hub is not
// stuck, "dmesg_stuck" and "stuck" come out as empty arrays. Doubled braces are fmt's escapes for
// literal braces.
std::string hub_json(const std::string& ts, bool stuck) {
    std::string hub53 = fmt::format(
        R"({{"bus": 0, "addr_hex": "0x53", "sysfs": "0-0053", "stuck": {}, "mr11_hex": "{}", "adapter": "SMBus PIIX4 adapter port 0 at 0b00"{}}})",
        stuck ? "true" : "false", stuck ? "0x08" : "0x00",
        stuck ? R"(, "spd_page0_head": "3010120204002000000000006501000000")" : "");
    return fmt::format(R"({{
  "ts": "{}",
  "adapters": [
    {{"bus": 0, "name": "SMBus PIIX4 adapter port 0 at 0b00", "smbus": true}},
    {{"bus": 1, "name": "SMBus PIIX4 adapter port 2 at 0b00", "smbus": true}},
    {{"bus": 2, "name": "SMBus PIIX4 adapter port 1 at 0b20", "smbus": true}},
    {{"bus": 3, "name": "AMDGPU DM i2c hw bus 0", "smbus": false}},
    {{"bus": 4, "name": "AMDGPU DM i2c hw bus 1", "smbus": false}}
  ],
  "attempts": [
    {{"bus": 0, "addr_hex": "0x50", "sysfs": "0-0050", "ok": false, "errno_name": "ENXIO", "error": "No such device or address"}},
    {{"bus": 0, "addr_hex": "0x51", "sysfs": "0-0051", "ok": true, "mr11": 0, "mr11_hex": "0x00", "driver": "spd5118", "forced": true}},
    {{"bus": 0, "addr_hex": "0x52", "sysfs": "0-0052", "ok": false, "errno_name": "ENXIO", "error": "No such device or address"}},
    {{"bus": 0, "addr_hex": "0x53", "sysfs": "0-0053", "ok": true, "mr11": {}, "mr11_hex": "{}", "driver": "spd5118", "forced": true}}
  ],
  "dmesg_stuck": [{}],
  "hubs": [
    {{"bus": 0, "addr_hex": "0x51", "sysfs": "0-0051", "stuck": false, "mr11_hex": "0x00", "adapter": "SMBus PIIX4 adapter port 0 at 0b00"}},
    {}
  ],
  "stuck": [{}]
}}
)",
                       ts, stuck ? 8 : 0, stuck ? "0x08" : "0x00", stuck ? R"("0-0053")" : "", hub53,
                       stuck ? hub53 : "");
}

// The full form has a header comment and every range. With system_ram_only it has no header and
// only System RAM ranges. `corrupt` changes only the end of the last System RAM range.
std::string e820_text(bool corrupt, bool system_ram_only) {
    const char* top = corrupt ? "0x0000000c3e2fffff" : "0x000000107e2fffff";
    std::string text = system_ram_only ? "" : "# firmware memory map (/sys/firmware/memmap), all types\n";
    // Appends a range unless the System RAM-only form is asked for and the type differs.
    auto range = [&](const char* from, const char* to, const char* type) {
        if (!system_ram_only || std::strcmp(type, "System RAM") == 0)
            text += fmt::format("[mem {}-{}] {}\n", from, to, type);
    };
    range("0x0000000000000000", "0x000000000009ffff", "System RAM");
    range("0x00000000000a0000", "0x00000000000fffff", "Reserved");
    range("0x0000000000100000", "0x0000000009afefff", "System RAM");
    range("0x0000000009aff000", "0x0000000009ffffff", "Reserved");
    range("0x000000000a000000", "0x000000000a1fffff", "System RAM");
    range("0x000000000a200000", "0x000000000a20cfff", "ACPI Non-volatile Storage");
    range("0x000000000a20d000", "0x64d30c07d77581eb", "System RAM");
    range("0x0000000071c3f000", "0x0000000075e3efff", "Reserved");
    range("0x0000000075e3f000", "0x0000000075ebefff", "ACPI Tables");
    range("0x0000000075ebf000", "0x0000000077ebefff", "ACPI Non-volatile Storage");
    range("0x0000000077ebf000", "0x0000000079ffefff", "Reserved");
    range("0x0000000079fff000", "0x0000000079ffffff", "System RAM");
    range("0x00000000e0000000", "0x00000000efffffff", "Reserved");
    // The range above 4 GiB; its end is the only address a corrupt capture changes.
    range("0x0000000100000000", top, "System RAM");
    range("0x000000fd00000000", "0x000000ffffffffff", "Reserved");
    return text;
}

// Writes an eight-row, sixteen-column hex dump (128 bytes) with offsets 0000 to 0070 and a text
// column that is always dots. Each byte comes from a formula; for example, row 1, column 2 gives
// 37 + 22 = 0x3b, or 0x3e when stuck, since `stuck` adds 3 modulo 256.
std::string spd_page0(const char* sysfs, bool stuck) {
    std::string text =
        fmt::format("# SPD5118 hub {}: page 0 of the legacy 1-byte window, MR11=0x{}\n", sysfs, stuck ? "08" : "00");
    for (int row = 0; row < 8; ++row) {
        text += fmt::format("{:04x}:", row * 16);
        for (int col = 0; col < 16; ++col)
            text += fmt::format(" {:02x}", (row * 37 + col * 11 + (stuck ? 3 : 0)) & 0xff);
        text += "  ................\n";
    }
    return text;
}

// One planned timeline event. `alert` selects the corrupt content of its capture, and `capture`
// decides whether a folder is written for it.
struct EventSpec {
    std::string event;
    std::string boot_id;
    std::string boot_kind;
    bool alert = false;
    bool capture = false;
    Stamp stamp;
};

// hub_stuck, the lower memtotal and the flag list all follow `alert`; suspend_success is the count
// of sleeps since the last "boot" event.
std::string meta_txt(const EventSpec& e, std::size_t suspends) {
    return fmt::format(
        "ts={}\nevent={}\nboot_id={}\nboot_kind={}\nhub_stuck={}\nmem_sleep=s2idle [deep]\nsuspend_success={}\n"
        "memtotal_kb={}\nflags={}\nalert={}\nuname=6.12.57+deb13-amd64\ncapture_uid=0\nsuite_version=0.9.3\n",
        e.stamp.ts, e.event, e.boot_id, e.boot_kind, e.alert ? 1 : 0, suspends, e.alert ? 49270723 : 65786214,
        e.alert ? "unknown_part,dimm_8bit_width,ghost_page0,hub_mr11_stuck" : "", e.alert ? 1 : 0);
}

// find(...) == 0 tests for the prefix. A "suspend..." or "hibernate..." event gets a sleep_type
// field, chosen by its first letter. "dir" names the folder a capture of this event would use,
// whether or not one is written.
std::string timeline_line(const EventSpec& e, std::size_t suspends, const std::string& events_root) {
    const bool sleep = e.event.find("suspend") == 0 || e.event.find("hibernate") == 0;
    return fmt::format(
        R"({{"ts":"{}","event":"{}","boot_id":"{}","memtotal_kb":{},"mem_sleep":"s2idle [deep]",{}"suspend_success":"{}","flags":"{}","alert":{},"hub_stuck":"{}","boot_kind":"{}","dir":"{}/{}-{}"}})"
        "\n",
        e.stamp.ts, e.event, e.boot_id, e.alert ? 49270723 : 65786214,
        sleep ? (e.event[0] == 'h' ? R"("sleep_type":"hibernate",)" : R"("sleep_type":"suspend",)") : "", suspends,
        e.alert ? "unknown_part,dimm_8bit_width,ghost_page0,hub_mr11_stuck" : "", e.alert ? "true" : "false",
        e.alert ? 1 : 0, e.boot_kind, events_root, e.stamp.folder, e.event);
}

// The eleven files of one capture folder; a "recover" capture holds its
// recover.json in place of the System RAM extract.
void write_capture(const std::string& folder, const EventSpec& e, std::size_t suspends, SyntheticState& state) {
    // The folder must exist before put writes into it.
    make_dir(folder);
    // Records each path and its size as it writes, so state.files and state.bytes match exactly
    // what a loader would read.
    auto put = [&](const char* name, const std::string& content) {
        std::string path = folder + "/" + name;
        write_file(path, content);
        state.files.push_back(path);
        state.bytes += content.size();
    };
    // A recover entry is a copy of its alert and keeps alert set, so its capture also holds
    // corrupt content.
    const bool corrupt = e.alert;
    put("dmidecode-memory.txt", dmidecode_memory(corrupt));
    put("dimm-summary.txt", dimm_summary(corrupt));
    put("meta.txt", meta_txt(e, suspends));
    put("dmi-sysfs.txt", kDmiSysfs);
    // A recover capture shows the hub cleared, since the recover entry stands for the in-band
    // clearing of MR11.
    put("hub.json", hub_json(e.stamp.ts, corrupt && e.event != "recover"));
    put("system.json", system_json());
    put("e820.txt", e820_text(corrupt, false));
    if (e.event == "recover")
        put("recover.json",
            R"({"ok": true, "actions": [{"sysfs": "0-0053", "mr11_before": "0x08", "cleared": true}], "reason": ""})"
            "\n");
    else
        put("e820-system-ram.txt", e820_text(corrupt, true));
    // On a corrupt capture, the second hub's dmesg line is the 16-bit addressing error instead of
    // the sensor line.
    put("dmesg-spd5118.txt",
        corrupt ? "[    3.912406] spd5118 0-0051: DDR5 temperature sensor: vendor 0x06:0x32 revision 1.5\n"
                  "[    3.918102] spd5118 0-0053: Adapter does not support 16-bit register addresses\n"
                : "[    3.912406] spd5118 0-0051: DDR5 temperature sensor: vendor 0x06:0x32 revision 1.5\n"
                  "[    3.918877] spd5118 0-0053: DDR5 temperature sensor: vendor 0x06:0x32 revision 1.5\n");
    // The first hub is never stuck; only the second one's page follows `corrupt`.
    put("spd-page0-0-0051.txt", spd_page0("0-0051", false));
    put("spd-page0-0-0053.txt", spd_page0("0-0053", corrupt));
    // Counted once per folder, after all its files are written.
    ++state.capture_folders;
}

// Returns exactly `count` entries, or none for zero: each push, including a recover, first checks
// the size, so the last boot may be cut short.
std::vector<EventSpec> plan_events(Shape shape, std::size_t count) {
    std::vector<EventSpec> plan;
    plan.reserve(count + count / kEventsPerBoot);
    std::time_t t = 1735718400;  // 2025-01-01T08:00:00Z
    // Each pass is one boot; the loop ends as soon as the plan holds `count` entries.
    for (std::size_t boot = 0; plan.size() < count; ++boot) {
        const std::string boot_id = boot_id_of(boot);
        // The stress shape never has corrupt boots; its alerts come from kStressAlertAt instead.
        const bool corrupt_boot = shape != Shape::stress && boot % kCorruptBootEvery == kCorruptBootEvery - 1;
        for (std::size_t k = 0; k < kEventsPerBoot && plan.size() < count; ++k) {
            EventSpec e;
            e.boot_id = boot_id;
            e.stamp = stamp_at(t);
            // Each event is stamped before `t` moves on by 2400 to 4199 seconds; for example, boot
            // 0, k 1 adds 2400 + 13 = 2413.
            t += 2400 + static_cast<std::time_t>((boot * 7 + k * 13) % 1800);
            // Stress events are all same_boot and never "boot", so the suspend counter in
            // write_synthetic_state never resets.
            if (shape == Shape::stress) {
                e.event = kStressEvents[k];
                e.alert = k == kStressAlertAt;
                e.capture = k == 0 || e.alert;
                e.boot_kind = "same_boot";
            } else {
                e.event = kBootEvents[k];
                // Boots 1, 4, 7 and so on end in "reboot" instead of "shutdown".
                if (boot % 3 == 1 && k == kEventsPerBoot - 1) e.event = "reboot";
                // The alert is the "boot" event, the first of a corrupt boot.
                e.alert = corrupt_boot && k == 0;
                // Apart from the all-captures shape, only a boot's first and last events get a
                // folder.
                e.capture = shape == Shape::year_all_captures || k == 0 || k == kEventsPerBoot - 1;
                // A boot's first event has no earlier event of that boot to judge it by, so its
                // kind is "unknown".
                e.boot_kind = k == 0 ? "unknown" : "same_boot";
            }
            plan.push_back(std::move(e));
            // A corrupt boot is cleared in-band right after its alert.
            if (corrupt_boot && k == 0 && plan.size() < count) {
                // Copies the alert, so the boot id and alert flag carry over; its stamp uses the
                // already advanced `t`, so it follows the alert, and ten minutes pass before the
                // next event.
                EventSpec fix = plan.back();
                fix.event = "recover";
                fix.boot_kind = "same_boot";
                fix.capture = true;
                fix.stamp = stamp_at(t);
                t += 600;
                plan.push_back(std::move(fix));
            }
        }
        // Adds ten hours between the end of one boot and the start of the next.
        t += 36000;
    }
    return plan;
}

// Alert lines of a capture unit that records no boot id, one every few minutes.
std::string bootless_timeline(std::size_t count) {
    // Lines are five minutes apart and carry only ts, event and alert.
    std::string timeline;
    std::time_t t = 1735718400;  // 2025-01-01T08:00:00Z
    for (std::size_t i = 0; i < count; ++i, t += 300)
        timeline += fmt::format(R"({{"ts":"{}","event":"manual","alert":true}})"
                                "\n",
                                stamp_at(t).ts);
    return timeline;
}

}  // namespace

// Leaves `shape` unchanged when the name is not known.
bool parse_shape(std::string_view name, Shape& shape) {
    if (name == "year")
        shape = Shape::year;
    else if (name == "all")
        shape = Shape::year_all_captures;
    else if (name == "stress")
        shape = Shape::stress;
    else if (name == "bootless")
        shape = Shape::bootless;
    else
        return false;
    return true;
}

// The inverse of parse_shape; "?" is returned only for a value outside the four enumerators.
std::string_view shape_name(Shape shape) {
    switch (shape) {
        case Shape::year:
            return "year";
        case Shape::year_all_captures:
            return "all";
        case Shape::stress:
            return "stress";
        case Shape::bootless:
            return "bootless";
    }
    return "?";
}

SyntheticState write_synthetic_state(const std::string& dir, Shape shape, std::size_t events) {
    SyntheticState state;
    state.dir = dir;
    make_dir(dir);
    // events/ must exist before write_capture makes folders inside it.
    make_dir(dir + "/events");
    // Recorded paths name another state folder: only their last part is used.
    const std::string recorded_root = "/var/log/memwarden/events";

    // The timeline is built in memory and written once after the loop, since its lines are
    // produced as the plan is walked.
    std::string timeline;
    std::vector<EventSpec> plan;
    if (shape == Shape::bootless) {
        // The plan stays empty, so the loop below does nothing and every line counts as an alert.
        timeline = bootless_timeline(events);
        state.alerts = events;
    } else {
        plan = plan_events(shape, events);
    }
    // Sleeps since the last "boot" event, carried across events into each meta and timeline line.
    std::size_t suspends = 0;
    // Pushed before any capture file, although written last, so the timeline comes first in files.
    state.files.push_back(dir + "/timeline.jsonl");
    for (const EventSpec& e : plan) {
        // Reset before the line is written, so a "boot" line reports 0.
        if (e.event == "boot")
            suspends = 0;
        else if (e.event == "suspend-post" || e.event == "hibernate-post")
            ++suspends;
        timeline += timeline_line(e, suspends, recorded_root);
        state.alerts += e.alert ? 1 : 0;
        // The folder name matches the "dir" of the timeline line: folder stamp, then event name.
        if (e.capture) write_capture(fmt::format("{}/events/{}-{}", dir, e.stamp.folder, e.event), e, suspends, state);
    }
    write_file(dir + "/timeline.jsonl", timeline);
    state.bytes += timeline.size();
    // For the other shapes, plan.size() already equals `events`.
    state.events = shape == Shape::bootless ? events : plan.size();

    // A fixed baseline, identical for every shape and length.
    const std::string baseline =
        R"({"ts": "2025-01-01T09:00:00+01:00", "memtotal_kb": 65786214, "cpu": "AMD Ryzen 7 7750X 8-Core Processor",)"
        R"json( "os": "Debian GNU/Linux 13 (trixie)", "kernel": "6.12.57+deb13-amd64",)json"
        R"( "dmi": {"board_name": "X670E HALO FORGE WIFI", "bios_version": "1.62"},)"
        R"( "dimms": [{"locator": "DIMM_A2", "size": "32 GB", "part": "SV5U32G6000C30", "serial": "0D4F71A2"},)"
        R"( {"locator": "DIMM_B2", "size": "32 GB", "part": "SV5U32G6000C30", "serial": "0D4F71B7"}], "hubs": []})"
        "\n";
    write_file(dir + "/baseline.json", baseline);
    state.files.push_back(dir + "/baseline.json");
    state.bytes += baseline.size();
    write_file(dir + "/SPD_NOW", "healthy\n");
    state.files.push_back(dir + "/SPD_NOW");
    // 8 is the length of "healthy\n".
    state.bytes += 8;
    return state;
}

// Reads each file whole into a fresh string through a 1 MiB scratch buffer, so each file's full
// content is held at once. A file that fails to open is skipped and adds nothing to the total.
std::size_t read_all_bytes(const std::vector<std::string>& paths) {
    // Allocated once per thread and reused across calls, so only the per-file strings are
    // allocated during a run.
    static thread_local std::string buffer(std::size_t{1} << 20, '\0');
    std::size_t total = 0;
    for (const std::string& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        std::string content;
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            // Zero is end of file; any other error ends that file with what was already read.
            if (n <= 0) break;
            content.append(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        total += content.size();
    }
    return total;
}

// The same loop as read_all_bytes without the per-file string, so it counts bytes and keeps none.
std::size_t stream_all_bytes(const std::vector<std::string>& paths) {
    static thread_local std::string buffer(std::size_t{1} << 20, '\0');
    std::size_t total = 0;
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    return total;
}

// On Linux, ru_maxrss is already in KiB; the zero-initialised struct gives 0 if getrusage fills
// nothing.
long peak_rss_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace memwarden::bench
