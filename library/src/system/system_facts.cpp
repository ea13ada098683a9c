/*
 * Reads facts about the running system from /proc, /sys and /etc files, systemctl and uname, and
 * formats the program's two time stamps. Each reader takes its path or input and turns failure
 * into an empty map, an empty string or "unknown". live_system_snapshot gathers several readers
 * into one JSON object from a SystemPaths, which under() can move below another root. Key=value
 * and cpuinfo texts are parsed line by line into TextMaps, which text_map_json turns into JSON
 * objects of strings.
 */
#include "system/system_facts.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "util/files.hpp"
#include "util/process.hpp"
#include "util/record_count.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"
#include "util/words.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

// A utsname field may fill its whole array with no terminator, so the length stops at the first
// NUL or at the array's size.
std::string field_text(const char* field, std::size_t size) {
    const void* nul = std::memchr(field, '\0', size);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
    return utf8_lossy(std::string_view(field, length));
}

Json text_map_json(const TextMap& map) {
    Json object = Json::object();
    for (const auto& [key, value] : map) object[key] = value;
    return object;
}

}  // namespace

// Each default path starts with "/", which is dropped before joining: under("/tmp/r") gives
// /tmp/r/proc/meminfo.
SystemPaths SystemPaths::under(const std::string& root) {
    SystemPaths paths;
    for (std::string* path : {&paths.meminfo, &paths.cpuinfo, &paths.proc_version, &paths.os_release, &paths.dmi_id,
                              &paths.efi, &paths.mem_sleep, &paths.suspend_success})
        *path = path_join(root, std::string_view(*path).substr(1));
    return paths;
}

// A function-local static built on the first call; a code that is not listed finds nothing.
const TextMap& chassis_types() {
    static const TextMap types{
        {"1", "Other"},     {"2", "Unknown"},      {"3", "Desktop"},     {"4", "Low Profile Desktop"},
        {"5", "Pizza Box"}, {"6", "Mini Tower"},   {"7", "Tower"},       {"8", "Portable"},
        {"9", "Laptop"},    {"10", "Notebook"},    {"11", "Hand Held"},  {"14", "Sub Notebook"},
        {"30", "Tablet"},   {"31", "Convertible"}, {"32", "Detachable"},
    };
    return types;
}

std::string read_trimmed(const std::string& path) {
    return trim(read_text_or_empty(path));
}

TextMap read_kv_file(const std::string& path) {
    const auto text = read_text_file(path);
    return text ? parse_kv_text(*text) : TextMap();
}

TextMap parse_kv_text(std::string_view text) {
    TextMap pairs;
    // The count is taken before any pair is built, so an over-budget text returns an empty map
    // without filling one.
    if (count_pieces_holding_up_to(text, '=', "\n", kKvPairBudget) > kKvPairBudget) return pairs;
    for_each_line(text, [&](std::string_view line) {
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        // Split at the first '=', so A=b=c stores b=c under A and =x stores x under an empty key.
        // Lines without '=' are skipped, and a later key overwrites an earlier one.
        pairs.insert_or_assign(std::string(trim_view(line.substr(0, eq))), std::string(trim_view(line.substr(eq + 1))));
    });
    return pairs;
}

TextMap read_os_release(const std::string& path) {
    TextMap pairs = read_kv_file(path);
    // Any run of double quotes is stripped from each end separately, so ""x" gives x; single
    // quotes are kept.
    for (auto& [key, value] : pairs) {
        std::string_view v = value;  // already trimmed by read_kv_file
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        value = std::string(v);
    }
    return pairs;
}

std::string os_pretty_name(const TextMap& os_release) {
    if (auto it = os_release.find("PRETTY_NAME"); it != os_release.end()) return it->second;
    if (auto it = os_release.find("NAME"); it != os_release.end()) return it->second;
    return {};
}

TextMap read_cpuinfo(const std::string& path) {
    TextMap facts;
    const auto text = read_text_file(path);
    if (!text) return facts;
    // Each line is split at its first colon, and the label is lower-cased and trimmed before whole
    // labels are compared. So "model name<TAB>: X" stores X under model_name, while "model"
    // matches only the model line.
    for (const std::string& line : split_lines(*text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string label = ascii_lower(trim(std::string_view(line).substr(0, colon)));
        for (const CpuinfoKey& known : CPUINFO_KEYS) {
            if (label != known.label) continue;
            // The first processor block wins.
            if (!facts.count(known.key)) facts[known.key] = trim(std::string_view(line).substr(colon + 1));
            break;
        }
    }
    return facts;
}

std::string cpu_model_name(const TextMap& cpuinfo) {
    return value_or(cpuinfo, "model_name", "");
}

std::int64_t meminfo_total_kb(const std::string& path) {
    const auto text = read_text_file(path);
    if (!text) return 0;
    for (const std::string& line : split_lines(*text)) {
        if (!starts_with(line, "MemTotal:")) continue;
        // Skips the 9 characters of "MemTotal:"; in "MemTotal:  16318480 kB" the first word is
        // 16318480. A MemTotal line with no word is passed over, and a word that does not parse
        // gives 0.
        const std::string word = first_word(std::string_view(line).substr(9));
        if (word.empty()) continue;
        return parse_decimal_i64(word).value_or(0);
    }
    return 0;
}

TextMap read_dmi_id(const std::string& folder) {
    TextMap facts;
    for (const char* name : DMI_ID_KEYS) {
        std::string value = read_trimmed(path_join(folder, name));
        // Unreadable and empty files are left out, so the map holds at most the 16 listed keys.
        if (!value.empty()) facts[name] = std::move(value);
    }
    return facts;
}

TextMap read_dmi_id() {
    return read_dmi_id(SystemPaths{}.dmi_id);
}

Uname read_uname(const struct utsname& fields) {
    return Uname{field_text(fields.sysname, sizeof fields.sysname), field_text(fields.release, sizeof fields.release),
                 field_text(fields.version, sizeof fields.version), field_text(fields.machine, sizeof fields.machine)};
}

Uname read_uname() {
    struct utsname fields;
    std::memset(&fields, 0, sizeof fields);
    (void)::uname(&fields);  // a failed call leaves the zeroed fields: four empty texts
    return read_uname(fields);
}

TextMap kernel_facts(const Uname& uname, const std::string& proc_version_path) {
    TextMap facts{
        {"sysname", uname.sysname}, {"release", uname.release}, {"version", uname.version}, {"machine", uname.machine}};
    std::string proc_version = read_trimmed(proc_version_path);
    if (!proc_version.empty()) facts["proc_version"] = std::move(proc_version);
    return facts;
}

std::string read_mem_sleep(const std::string& path) {
    const auto text = read_text_file(path);
    return text ? trim(*text) : std::string("unknown");
}

std::string read_suspend_success(const std::string& path) {
    std::string value = read_trimmed(path);
    return value.empty() ? std::string("unknown") : value;
}

std::string boot_mode(const std::string& efi_path) {
    return is_directory(efi_path) ? "UEFI" : "legacy";
}

// The meminfo and suspend_success paths are not read here; only the six keys below go into the
// object.
SystemSnapshot live_system_snapshot(const SystemPaths& paths, const Uname& uname) {
    SystemSnapshot snapshot = Json::object();
    snapshot["dmi"] = text_map_json(read_dmi_id(paths.dmi_id));
    snapshot["cpu"] = text_map_json(read_cpuinfo(paths.cpuinfo));
    snapshot["os"] = text_map_json(read_os_release(paths.os_release));
    snapshot["kernel"] = text_map_json(kernel_facts(uname, paths.proc_version));
    snapshot["boot_mode"] = boot_mode(paths.efi);
    snapshot["mem_sleep"] = read_mem_sleep(paths.mem_sleep);
    return snapshot;
}

std::string systemctl_query(const std::string& verb, const std::string& unit, const ProgramEnvironment* environment) {
    RunOptions options;
    options.capture_err = false;
    options.environment = environment;
    const auto run = run_program({"systemctl", verb, unit}, options);
    // The exit status is not checked, only the output. is-active prints inactive with a non-zero
    // status, and that state is still returned. Standard error is not captured.
    if (!run || run.value().out.empty()) return "unknown";
    const std::string text = utf8_lossy(run.value().out);
    // Only the first line is kept; with no newline, find gives npos and the whole text is used.
    return trim(std::string_view(text).substr(0, text.find('\n')));
}

std::string unit_state_line(const std::string& unit, const std::string& enabled, const std::string& active) {
    // For x-pre-sleep.service, enabled and inactive, the line reads "x-pre-sleep.service:
    // inactive, enabled (oneshot; idle until sleep)"; any other unit or state gets no suffix.
    const bool sleep_unit = ends_with(unit, "-pre-sleep.service") || ends_with(unit, "-post-sleep.service");
    const char* suffix =
        sleep_unit && enabled == "enabled" && active == "inactive" ? " (oneshot; idle until sleep)" : "";
    return fmt::format("{}: {}, {}{}", unit, active, enabled, suffix);
}

std::string unit_state_line(const std::string& unit) {
    const std::string enabled = systemctl_query("is-enabled", unit);
    const std::string active = systemctl_query("is-active", unit);
    return unit_state_line(unit, enabled, active);
}

std::string format_rfc3339(const std::tm& local, long nanoseconds) {
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // Uses the shortest of 3, 6 or 9 digits that holds the value exactly: 500000000 ns gives .500,
    // 123000 gives .000123, 1500 gives .000001500.
    if (nanoseconds != 0) {
        if (nanoseconds % 1000000 == 0)
            text += fmt::format(".{:03}", nanoseconds / 1000000);
        else if (nanoseconds % 1000 == 0)
            text += fmt::format(".{:06}", nanoseconds / 1000);
        else
            text += fmt::format(".{:09}", nanoseconds);
    }
    // tm_gmtoff is in seconds east of UTC. -19800 gives a magnitude of 19800, which is 5 hours and
    // 30 minutes, written -05:30; leftover seconds are dropped.
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
    return text;
}

std::string rfc3339_local(const struct timespec& when) {
    // localtime_r does not look at TZ again by itself.
    ::tzset();
    std::tm local{};
    const time_t seconds = when.tv_sec;
    // A failed conversion formats the zeroed tm as 1900-01-00T00:00:00+00:00.
    if (::localtime_r(&seconds, &local) == nullptr) local = std::tm{};
    return format_rfc3339(local, when.tv_nsec);
}

std::string now_rfc3339() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return rfc3339_local(now);
}

std::string utc_stamp(std::int64_t unix_seconds) {
    // Negative times are clamped to 0, which gives 19700101T000000Z.
    const time_t seconds = unix_seconds < 0 ? 0 : static_cast<time_t>(unix_seconds);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[64];
    // The stamp is 16 characters, well within the buffer, so strftime's zero return for a short
    // buffer does not arise.
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(buffer, n);
}

std::string utc_stamp() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return utc_stamp(static_cast<std::int64_t>(now.tv_sec));
}

}  // namespace memwarden
