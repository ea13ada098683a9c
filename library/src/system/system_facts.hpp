#pragma once
// Facts of the running system (DMI identity, processor, OS release, kernel,
// boot mode, memory total, sleep mode, suspend count), the state of the
// suite's units, and the two time stamps the program writes.
//
// Every reader of a fixed system path has a core that takes the path (or the
// text or value) and a no-argument wrapper for the running system, so reports
// can be fed fixed facts. Readers never fail: an unusable input gives an empty
// value or "unknown". Nothing is cached.
#include <sys/utsname.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "util/process.hpp"
#include "util/value_types.hpp"

namespace memwarden {

// Where the running system's facts are read. Tests and reports may point
// these anywhere; `under(root)` puts every path below a folder laid out like /.
struct SystemPaths {
    std::string meminfo = "/proc/meminfo";
    std::string cpuinfo = "/proc/cpuinfo";
    std::string proc_version = "/proc/version";
    std::string os_release = "/etc/os-release";
    std::string dmi_id = "/sys/class/dmi/id";
    std::string efi = "/sys/firmware/efi";
    std::string mem_sleep = "/sys/power/mem_sleep";
    std::string suspend_success = "/sys/power/suspend_stats/success";

    static SystemPaths under(const std::string& root);
};

struct Uname {
    std::string sysname;
    std::string release;
    std::string version;
    std::string machine;
};

// A JSON object with `dmi`, `cpu`, `os`, `kernel` (objects of strings),
// `boot_mode` and `mem_sleep` (strings): the shape of a capture's
// "system.json".
using SystemSnapshot = Json;

// The files of the DMI id folder that read_dmi_id reads, in order.
inline constexpr std::array<const char*, 16> DMI_ID_KEYS{
    "bios_vendor",   "bios_version",   "bios_date",    "bios_release",    "board_vendor",    "board_name",
    "board_version", "board_serial",   "sys_vendor",   "product_name",    "product_version", "product_family",
    "product_sku",   "chassis_vendor", "chassis_type", "chassis_version",
};

struct CpuinfoKey {
    const char* label;  // lower case, as matched
    const char* key;    // stored under
};

inline constexpr std::array<CpuinfoKey, 6> CPUINFO_KEYS{{
    {"model name", "model_name"},
    {"vendor_id", "vendor_id"},
    {"cpu family", "family"},
    {"model", "model"},
    {"stepping", "stepping"},
    {"microcode", "microcode"},
}};

// SMBIOS chassis type code (decimal text) to its name; built once.
const TextMap& chassis_types();

// The file's UTF-8 text trimmed; "" when unreadable.
std::string read_trimmed(const std::string& path);

// A key=value text of more lines holding "=" than this is unusable, as an
// over-cap file is: "meta.txt" and "dmi-sysfs.txt" hold a few dozen keys, and
// a text at the budget still parses in milliseconds, where the millions of
// tiny lines a capped file can hold took seconds and most of a gigabyte.
inline constexpr std::size_t kKvPairBudget = 10'000;

// KEY=VALUE lines, key and value trimmed, later keys win; empty when
// unreadable or over kKvPairBudget. No comments, no quote handling.
TextMap read_kv_file(const std::string& path);

// The same pairs from text already read.
TextMap parse_kv_text(std::string_view text);

// Every reader takes its path: gather_live_facts names the running system's
// files (SystemPaths) in one place, and tests hand in their own.
TextMap read_os_release(const std::string& path);

// PRETTY_NAME when present (also empty), else NAME, else "".
std::string os_pretty_name(const TextMap& os_release);

TextMap read_cpuinfo(const std::string& path);

std::string cpu_model_name(const TextMap& cpuinfo);

// MemTotal in kB; 0 when unknown.
std::int64_t meminfo_total_kb(const std::string& path);

// The non-empty files of DMI_ID_KEYS in the folder.
TextMap read_dmi_id();
TextMap read_dmi_id(const std::string& folder);

Uname read_uname();
Uname read_uname(const struct utsname& fields);

// sysname, release, version, machine, and proc_version when not empty.
TextMap kernel_facts(const Uname& uname, const std::string& proc_version_path);

// Trimmed; "unknown" only when unreadable.
std::string read_mem_sleep(const std::string& path);

// Trimmed; "unknown" when unreadable or empty.
std::string read_suspend_success(const std::string& path);

// "UEFI" when the EFI folder is a directory, else "legacy".
std::string boot_mode(const std::string& efi_path);

SystemSnapshot live_system_snapshot(const SystemPaths& paths, const Uname& uname);

// The first line of "systemctl VERB UNIT", trimmed; "unknown" when systemctl
// cannot run or prints nothing. Started with `environment` when given.
std::string systemctl_query(const std::string& verb, const std::string& unit,
                            const ProgramEnvironment* environment = nullptr);

// "{unit}: {active}, {enabled}{suffix}", asking systemctl twice.
std::string unit_state_line(const std::string& unit);
std::string unit_state_line(const std::string& unit, const std::string& enabled, const std::string& active);

// Local RFC 3339 with a numeric offset and a 3, 6 or 9 digit fraction only
// when the sub-second part is not zero.
std::string now_rfc3339();
std::string rfc3339_local(const struct timespec& when);
std::string format_rfc3339(const std::tm& local, long nanoseconds);

// UTC "%Y%m%dT%H%M%SZ" of whole seconds; before 1970 counts as 0.
std::string utc_stamp();
std::string utc_stamp(std::int64_t unix_seconds);

}  // namespace memwarden
