#include "report/live_facts.hpp"

#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include "system/system_facts.hpp"
#include "util/files.hpp"

namespace memwarden {
namespace {

// Each query waits on a systemctl process of its own, so the six run side by
// side and take about as long as the slowest; the lines are the same as when
// asked one after another.
std::array<std::string, MONITOR_UNITS.size()> unit_lines(const ProgramEnvironment* environment) {
    std::array<std::string, 2 * MONITOR_UNITS.size()> answers;  // is-enabled, is-active per unit
    const auto query = [&answers, environment](std::size_t i) {
        answers[i] = systemctl_query(i % 2 == 0 ? "is-enabled" : "is-active", MONITOR_UNITS[i / 2], environment);
    };
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < answers.size(); ++i) {
        try {
            workers.emplace_back(query, i);
        } catch (const std::system_error&) {
            query(i);  // no thread to spare: ask here
        }
    }
    query(0);
    for (std::thread& worker : workers) worker.join();

    std::array<std::string, MONITOR_UNITS.size()> lines;
    for (std::size_t u = 0; u < lines.size(); ++u)
        lines[u] = unit_state_line(MONITOR_UNITS[u], answers[2 * u], answers[2 * u + 1]);
    return lines;
}

}  // namespace

std::array<std::string, MONITOR_UNITS.size()> query_unit_lines(const ProgramEnvironment& environment) {
    return unit_lines(&environment);
}

LiveFacts gather_live_facts(UnitStates units) {
    const SystemPaths paths;
    LiveFacts live;
    live.memtotal_kb = meminfo_total_kb(paths.meminfo);
    live.suspend_success = read_suspend_success(paths.suspend_success);
    live.mem_sleep = read_mem_sleep(paths.mem_sleep);
    live.cpu_model = cpu_model_name(read_cpuinfo(paths.cpuinfo));
    live.os_pretty_name = os_pretty_name(read_os_release(paths.os_release));
    const Uname uname = read_uname();
    live.kernel_release = uname.release;
    live.dmi = read_dmi_id(paths.dmi_id);
    live.snapshot = live_system_snapshot(paths, uname);
    live.efi = is_directory(paths.efi);
    if (units == UnitStates::Query) live.unit_lines = unit_lines(nullptr);
    live.sleep_hook_installed = is_regular_file(SLEEP_HOOK_PATH);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    live.now_rfc3339 = rfc3339_local(now);
    live.utc_stamp = utc_stamp(static_cast<std::int64_t>(now.tv_sec));
    return live;
}

}  // namespace memwarden
