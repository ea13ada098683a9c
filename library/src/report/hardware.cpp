/*
 * Builds a report's hardware details table, the short system summary of one timeline capture, and
 * the one-line summary of a DIMM record. hardware_table overlays the snapshot's DMI texts on the
 * analysis' DMI map. It then fills each row from the first non-empty source, in the order live
 * snapshot, caller-read live value, healthy baseline and a config FALLBACK_ entry, and empties
 * rows that would repeat another row. memory_value builds the memory row from healthy_dimm_summary
 * of each baseline DIMM. captured_system_summary reads an event's captured system object and falls
 * back to its DMI file and meta entries.
 */
#include "report/hardware.hpp"

#include <fmt/format.h>
#include <string.h>

#include <initializer_list>

#include "analysis/format.hpp"
#include "report/details_table.hpp"
#include "util/quote.hpp"
#include "util/json_members.hpp"
#include "util/text_map.hpp"
#include "system/system_facts.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// Returns the first non-empty text, or "" when all are empty or the list is. Every source is built
// before the scan, so {"", "X570", "fallback"} computes all three and gives "X570".
std::string first_nonempty(std::initializer_list<std::string> sources) {
    for (const std::string& source : sources)
        if (!source.empty()) return source;
    return {};
}

// The text member of a snapshot part, "" when missing or not a text.
std::string part_text(const Json& part, std::string_view key) {
    return json_text_or(part, key, "");
}

// Each baseline DIMM with a summary adds it, joined by "; ", and FALLBACK_MEMORY stands in only
// when none does. A non-zero baseline MemTotal is appended even with no module text, so "no
// healthy baseline yet" shows only when all three are missing.
std::string memory_value(const Config& config, const Baseline& baseline) {
    std::vector<std::string> modules;
    for (const DimmRecord& dimm : baseline.dimms)
        if (auto summary = healthy_dimm_summary(dimm)) modules.push_back(std::move(*summary));
    std::string value = join(modules, "; ");
    if (value.empty()) value = value_or(config, "FALLBACK_MEMORY", "");
    if (const std::int64_t kb = value_as_i64(baseline.memtotal_kb); kb != 0)
        value = fmt::format("{} (healthy MemTotal {} kB / {})", value, kb, size_text(kb));
    return value.empty() ? "no healthy baseline yet" : value;
}

}  // namespace

std::string hardware_table(const HardwareInputs& in) {
    const Config& config = in.config;
    const Baseline& baseline = in.baseline;
    const Json& snapshot = in.snapshot;
    const LiveFacts& live = in.live;
    // Snapshot DMI entries replace the analysis' entries key by key, but only non-empty texts do.
    // An empty or non-text snapshot field therefore never hides a known value, and keys that only
    // the snapshot has are added.
    TextMap merged = in.dmi;
    if (const Json* snapshot_dmi = json_member(snapshot, "dmi"); snapshot_dmi && snapshot_dmi->is_object())
        for (const auto& [key, value] : snapshot_dmi->items())
            if (value.is_string() && !value.get_ref<const std::string&>().empty())
                merged[key] = value.get<std::string>();
    const TextMap& base_dmi = baseline.dmi;
    const auto merged_at = [&](const char* key) { return value_or(merged, key, ""); };
    const auto base_at = [&](const char* key) { return value_or(base_dmi, key, ""); };

    // Missing cpu, os or kernel members read through this empty object, so part_text gives "" for
    // each of their fields without null checks. Being static, it outlives the references bound to
    // it.
    static const Json no_part = Json::object();
    const Json* cpu_member = json_member(snapshot, "cpu");
    const Json* os_member = json_member(snapshot, "os");
    const Json* kernel_member = json_member(snapshot, "kernel");
    const Json& cpu = cpu_member ? *cpu_member : no_part;
    const Json& os = os_member ? *os_member : no_part;
    const Json& kernel = kernel_member ? *kernel_member : no_part;

    const std::string vendor =
        first_nonempty({merged_at("board_vendor"), merged_at("sys_vendor"), base_at("board_vendor")});
    std::string sys_vendor = merged_at("sys_vendor");
    // The System vendor row is emptied when it equals the Vendor row, as when board_vendor was
    // missing and sys_vendor took its place, so the name is not listed twice.
    if (sys_vendor == vendor) sys_vendor.clear();

    const std::string board =
        first_nonempty({merged_at("board_name"), base_at("board_name"), value_or(config, "FALLBACK_BOARD", "")});
    const std::string board_version = merged_at("board_version");
    std::string motherboard = board;
    // A placeholder revision, as is_dmi_placeholder judges it, is left off; board "X570" with
    // version "1.0" gives "X570 rev 1.0".
    if (!board_version.empty() && !is_dmi_placeholder(board_version))
        motherboard = fmt::format("{} rev {}", board, board_version);

    // The product name is dropped when the board name contains it, e.g. product "X570-PRO" inside
    // board "PRIME X570-PRO"; with no board name it is kept.
    std::string product = merged_at("product_name");
    // memmem stays linear however the two texts repeat themselves, where
    // find may compare the whole product at every place in the board.
    if (!board.empty() && ::memmem(board.data(), board.size(), product.data(), product.size()) != nullptr)
        product.clear();

    std::string product_version = merged_at("product_version");
    if (product_version == board_version) product_version.clear();

    const std::string chassis_code = merged_at("chassis_type");
    std::string chassis = value_or(chassis_types(), chassis_code, chassis_code);
    // A chassis vendor other than Vendor is put in front; trim removes the blank left when the
    // chassis text itself is empty.
    if (const std::string chassis_vendor = merged_at("chassis_vendor");
        !chassis_vendor.empty() && chassis_vendor != vendor)
        chassis = trim(fmt::format("{} {}", chassis_vendor, chassis));

    const std::string bios =
        first_nonempty({merged_at("bios_version"), base_at("bios_version"), value_or(config, "FALLBACK_BIOS", "")});
    const std::string bios_date = first_nonempty({merged_at("bios_date"), base_at("bios_date")});
    const std::string bios_row = bios_date.empty() ? bios : fmt::format("{} ({})", bios, bios_date);

    std::string boot_mode = part_text(snapshot, "boot_mode");
    if (boot_mode.empty()) boot_mode = live.efi ? "UEFI" : "legacy";

    const std::string cpu_row = first_nonempty(
        {part_text(cpu, "model_name"), in.cpu_model, baseline.cpu, value_or(config, "FALLBACK_CPU", "")});
    std::string cpu_id;
    if (const std::string family = part_text(cpu, "family"); !family.empty())
        cpu_id =
            fmt::format("family {} model {} stepping {}", family, part_text(cpu, "model"), part_text(cpu, "stepping"));

    const std::string os_name_row = first_nonempty({part_text(os, "PRETTY_NAME"), in.os_name, "unknown"});
    std::string os_row = os_name_row;
    if (const std::string version_id = part_text(os, "VERSION_ID"); !version_id.empty())
        os_row = trim(fmt::format("{} ({} {})", os_name_row, part_text(os, "ID"), version_id));

    const std::string release = first_nonempty({part_text(kernel, "release"), in.kernel_release, "unknown"});
    std::string kernel_row = release;
    if (const std::string machine = part_text(kernel, "machine"); !machine.empty())
        kernel_row = fmt::format("{} {}", release, machine);

    std::string sleep_policy = part_text(snapshot, "mem_sleep");
    if (sleep_policy.empty()) sleep_policy = live.mem_sleep;

    return details_table({
        {"Vendor", vendor},
        {"System vendor", sys_vendor},
        {"Motherboard", motherboard},
        {"Board serial", first_nonempty({merged_at("board_serial"), base_at("board_serial")})},
        {"Product", product},
        {"Product family", merged_at("product_family")},
        {"Product version", product_version},
        {"SKU", merged_at("product_sku")},
        {"Chassis", chassis},
        {"BIOS vendor", merged_at("bios_vendor")},
        {"BIOS version", bios_row},
        {"BIOS revision", merged_at("bios_release")},
        {"Firmware boot mode", boot_mode},
        {"CPU", cpu_row},
        {"CPU ID", cpu_id},
        {"CPU microcode", part_text(cpu, "microcode")},
        {"Memory (healthy baseline)", memory_value(config, baseline)},
        {"OS", os_row},
        {"Kernel", kernel_row},
        {"Kernel build", part_text(kernel, "version")},
        {"Sleep policy", sleep_policy},
    });
}

TextMap captured_system_summary(const TimelineEvent& event) {
    const Json& system = event.system();
    TextMap summary;
    summary["ts"] = first_nonempty({event.ts, value_or(event.meta(), "ts", "")});
    summary["event"] = first_nonempty({event.event, value_or(event.meta(), "event", "")});

    // The captured object is read where it lies: a copy would double a long
    // value for each summary.
    const Json* dmi_object = json_member(system, "dmi");
    Json from_dmi_file;
    // When the captured system object has no "dmi", the event's DMI file map is copied into a
    // local object. It lives until the last read below, so the three reads go through one pointer.
    if (dmi_object == nullptr) {
        from_dmi_file = Json::object();
        for (const auto& [key, value] : event.dmi()) from_dmi_file[key] = value;
        dmi_object = &from_dmi_file;
    }
    summary["bios"] = part_text(*dmi_object, "bios_version");
    summary["bios_date"] = part_text(*dmi_object, "bios_date");
    summary["board"] = part_text(*dmi_object, "board_name");

    std::string os;
    if (const Json* os_object = json_member(system, "os")) {
        if (const std::string* pretty = json_nonempty_text(*os_object, "PRETTY_NAME"))
            os = *pretty;
        else
            os = part_text(*os_object, "NAME");
    }
    summary["os"] = os;

    std::string kernel;
    if (const Json* kernel_object = json_member(system, "kernel"))
        if (const std::string* release = json_nonempty_text(*kernel_object, "release")) kernel = *release;
    // An empty or missing kernel release falls back to the meta "uname" entry.
    summary["kernel"] = kernel.empty() ? value_or(event.meta(), "uname", "") : kernel;
    return summary;
}

// Keys are read in this fixed order and absent or empty ones are skipped. So locator "A1", no size
// and manufacturer "M" give the quoted values of "A1" and "M" joined by one blank.
std::optional<std::string> healthy_dimm_summary(const DimmRecord& record) {
    std::vector<std::string> parts;
    for (const char* key : {"locator", "size", "manufacturer", "part"}) {
        const auto it = record.find(key);
        if (it != record.end() && !it->second.empty()) parts.push_back(quote_capture_value(it->second));
    }
    if (parts.empty()) return std::nullopt;
    return join(parts, " ");
}

}  // namespace memwarden
