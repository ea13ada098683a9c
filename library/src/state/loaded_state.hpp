#pragma once
// One load of a state folder, as every view, the Fix button and the Package
// action take it. Nothing is cached: each call reads the folder afresh, so a
// change on disk always shows on the next click.
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/analysis.hpp"
#include "system/config.hpp"

namespace memwarden {

// What one load of a state folder gives.
struct LoadedState {
    std::string share;
    Config config;
    std::string state_dir;
    bool package = false;  // `state_dir` is the root of an opened package
    EventList events;
    Analysis analysis;
};

// share_dir (exported as MEMWARDEN_SHARE), load_config, the state folder
// (`package_root`, else config_state_dir), load_captures, build_analysis.
// `live_dmi` stands in for reading the running system's DMI identity again
// when the caller already has it.
LoadedState load_state(const std::optional<std::string>& package_root, const TextMap* live_dmi = nullptr);

// The same in two steps. The first reads (and writes) the environment, so it
// belongs on the thread that owns it; the second only reads files, and may
// run on another thread while that one goes on.
LoadedState state_source(const std::optional<std::string>& package_root);
LoadedState load_state_from(LoadedState source, const TextMap* live_dmi = nullptr);

// How many times load_state has run in this process: lets the window's tests
// see that one click loads the folder once.
std::uint64_t state_loads();

}  // namespace memwarden
