#include "report/live_facts.hpp"

#include <ctime>

#include "system/system_facts.hpp"
#include "util/files.hpp"

namespace memwarden {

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
    if (units == UnitStates::Query) {
        for (std::size_t i = 0; i < MONITOR_UNITS.size(); ++i) live.unit_lines[i] = unit_state_line(MONITOR_UNITS[i]);
    }
    live.sleep_hook_installed = is_regular_file(SLEEP_HOOK_PATH);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    live.now_rfc3339 = rfc3339_local(now);
    live.utc_stamp = utc_stamp(static_cast<std::int64_t>(now.tv_sec));
    return live;
}

}  // namespace memwarden
