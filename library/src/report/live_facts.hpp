#pragma once
// Everything the reports read from the running system, gathered in one place
// so that a report is a pure function of the loaded records and these values.
// The window gathers them on each click; tests hand in fixed values.
#include <array>
#include <cstdint>
#include <string>

#include "records/schema.hpp"
#include "util/process.hpp"

namespace memwarden {

// The suite's units whose state the Status text lists, in that order.
inline constexpr std::array<const char*, 3> MONITOR_UNITS{
    "memwarden.service",
    "memwarden-pre-sleep.service",
    "memwarden-post-sleep.service",
};

// The suite's sleep hook; only its presence is looked at.
inline constexpr const char* SLEEP_HOOK_PATH = "/usr/lib/systemd/system-sleep/memwarden";

struct LiveFacts {
    std::int64_t memtotal_kb = 0;             // MemTotal in kB, 0 when unknown
    std::string suspend_success = "unknown";  // kernel suspend counter text
    std::string mem_sleep = "unknown";        // "/sys/power/mem_sleep" text
    std::string cpu_model;                    // processor model name, "" when unknown
    std::string os_pretty_name;               // "" when unknown
    std::string kernel_release;               // uname release, "" when unknown
    TextMap dmi;                              // the DMI id files (build_analysis's live_dmi)
    Json snapshot = Json::object();           // live_system_snapshot
    bool efi = false;                         // "/sys/firmware/efi" is a directory
    // unit_state_line of each of MONITOR_UNITS, in that order; only gathered
    // when asked for (it runs systemctl twice per unit).
    std::array<std::string, 3> unit_lines;
    bool sleep_hook_installed = false;  // SLEEP_HOOK_PATH is a regular file
    std::string now_rfc3339;            // local time of the gathering
    std::string utc_stamp;              // UTC file-name stamp of the same moment
};

enum class UnitStates { Skip, Query };

// Reads the running system. With UnitStates::Skip the unit lines stay empty
// and systemctl is not run.
LiveFacts gather_live_facts(UnitStates units = UnitStates::Skip);

// The unit lines alone, systemctl started with `environment`: the one slow
// part of the facts, which another thread may ask while this one goes on.
std::array<std::string, MONITOR_UNITS.size()> query_unit_lines(const ProgramEnvironment& environment);

}  // namespace memwarden
