#pragma once
// Shared by the report tests: fixed live facts standing in for the running
// system, a way to set the capture fields the timeline builder lacks, and the
// fixture names the tests use unqualified.
#include <memory>
#include <utility>

#include "report/live_facts.hpp"
#include "support/fixtures.hpp"
#include "support/timeline_builder.hpp"

namespace memwarden::testing {

// What both fixed machines below share: a UEFI boot with deep sleep offered,
// and the monitor's units installed and running.
inline LiveFacts monitored_machine() {
    LiveFacts live;
    live.mem_sleep = "s2idle [deep]";
    live.efi = true;
    live.unit_lines = {"memwarden.service: active, enabled",
                       "memwarden-pre-sleep.service: inactive, enabled (oneshot; idle until sleep)",
                       "memwarden-post-sleep.service: inactive, enabled (oneshot; idle until sleep)"};
    live.sleep_hook_installed = true;
    return live;
}

// The system snapshot of such a machine, from its own parts.
inline Json monitored_snapshot(Json dmi, Json cpu, Json os, Json kernel) {
    return Json{
        {"dmi", std::move(dmi)},       {"cpu", std::move(cpu)}, {"os", std::move(os)},
        {"kernel", std::move(kernel)}, {"boot_mode", "UEFI"},   {"mem_sleep", "s2idle [deep]"},
    };
}

// A fixed machine: the same facts on every run, whatever this host is.
inline LiveFacts fixed_live_facts() {
    LiveFacts live = monitored_machine();
    live.memtotal_kb = 65536000;
    live.suspend_success = "7";
    live.cpu_model = "AMD Ryzen 9 7950X 16-Core Processor";
    live.os_pretty_name = "Debian GNU/Linux 12 (bookworm)";
    live.kernel_release = "6.1.0-18-amd64";
    live.dmi = {{"bios_version", "1813"}, {"board_name", "X670E TALON WIFI"}, {"board_vendor", "Halvard Systems Inc."}};
    live.snapshot = monitored_snapshot(
        {{"bios_version", "1813"}, {"board_name", "X670E TALON WIFI"}, {"board_vendor", "Halvard Systems Inc."}},
        {{"model_name", "AMD Ryzen 9 7950X 16-Core Processor"},
         {"family", "25"},
         {"model", "97"},
         {"stepping", "2"},
         {"microcode", "0xa601206"}},
        {{"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"}, {"ID", "debian"}, {"VERSION_ID", "12"}},
        {{"release", "6.1.0-18-amd64"},
         {"machine", "x86_64"},
         {"sysname", "Linux"},
         {"version", "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"}});
    live.now_rfc3339 = "2026-01-29T08:00:00+01:00";
    live.utc_stamp = "20260129T070000Z";
    return live;
}

// The demo state folder's machine as it runs now: the power-loss boot, after
// the in-band clear and before the warm reboot.
inline LiveFacts demo_live_facts() {
    LiveFacts live = monitored_machine();
    live.memtotal_kb = 49270723;
    // Not `= "0"`: GCC 12 at -O3 warns falsely (-Wrestrict) on that one
    // literal replacing the default text.
    live.suspend_success.assign(1, '0');
    live.cpu_model = "AMD Ryzen 7 7750X 8-Core Processor";
    live.os_pretty_name = "Debian GNU/Linux 13 (trixie)";
    live.kernel_release = "6.12.63+deb13-amd64";
    live.dmi = {{"bios_date", "11/28/2025"},
                {"bios_release", "5.32"},
                {"bios_vendor", "Ostrel Firmware, LLC."},
                {"bios_version", "1.62"},
                {"board_name", "X670E HALO FORGE WIFI"},
                {"board_vendor", "Halvard Systems Co., Ltd."},
                {"board_version", "1.0"},
                {"chassis_type", "3"},
                {"chassis_vendor", "Halvard Systems Co., Ltd."},
                {"chassis_version", "Default string"},
                {"product_family", "Default string"},
                {"product_name", "HS-7E21"},
                {"product_sku", "Default string"},
                {"product_version", "1.0"},
                {"sys_vendor", "Halvard Systems Co., Ltd."}};
    Json dmi = Json::object();
    for (const auto& [key, value] : live.dmi) dmi[key] = value;
    live.snapshot = monitored_snapshot(dmi,
                                       {{"model_name", "AMD Ryzen 7 7750X 8-Core Processor"},
                                        {"vendor_id", "AuthenticAMD"},
                                        {"family", "25"},
                                        {"model", "97"},
                                        {"stepping", "2"},
                                        {"microcode", "0xa601209"}},
                                       {{"PRETTY_NAME", "Debian GNU/Linux 13 (trixie)"},
                                        {"NAME", "Debian GNU/Linux"},
                                        {"ID", "debian"},
                                        {"VERSION_ID", "13"}},
                                       {{"sysname", "Linux"},
                                        {"release", "6.12.63+deb13-amd64"},
                                        {"machine", "x86_64"},
                                        {"version", "#1 SMP PREEMPT_DYNAMIC Debian 6.12.63-1 (2025-12-18)"}});
    live.now_rfc3339 = "2026-01-29T08:30:00+01:00";
    live.utc_stamp = "20260129T073000Z";
    return live;
}

// The event of `ev` after `tweak` has set further fields, frozen.
template <class Tweak>
EventPtr with(const Ev& ev, Tweak&& tweak) {
    TimelineEvent event = ev.get();
    std::forward<Tweak>(tweak)(event);
    return std::make_shared<const TimelineEvent>(std::move(event));
}

}  // namespace memwarden::testing

namespace memwarden {

// The fixture names nearly every report test uses, without the namespace.
using testing::Ev;
using testing::fixed_live_facts;
using testing::ghost_dimm;
using testing::good_dimm;
using testing::TempDir;
using testing::timeline;

}  // namespace memwarden
