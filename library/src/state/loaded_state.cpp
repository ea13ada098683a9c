/*
 * Loads a state folder in two steps. state_source finds and exports the share folder, loads the
 * configuration and picks the state folder. load_state_from then reads the captures and builds the
 * analysis, and load_state runs both. A process-wide counter records each load.
 */
#include "state/loaded_state.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "records/captures.hpp"
#include "system/install.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// Incremented in load_state_from, so two-step loads are counted too. Relaxed order suffices
// because it is only a count.
std::atomic<std::uint64_t> g_loads{0};

// The environment changes only when the value does, so in practice it is
// written once per process (other threads may read it meanwhile).
void export_share(const std::string& share) {
    const auto current = env_var("MEMWARDEN_SHARE");
    // Skips setenv when the value already matches.
    if (current && *current == share) return;
    ::setenv("MEMWARDEN_SHARE", share.c_str(), 1);
}

}  // namespace

LoadedState state_source(const std::optional<std::string>& package_root) {
    LoadedState state;
    state.share = share_dir();
    export_share(state.share);
    state.config = load_config(state.share);
    state.package = package_root.has_value();
    // An opened package's root takes precedence over STATE_DIR.
    state.state_dir = package_root ? *package_root : config_state_dir(state.config);
    return state;
}

LoadedState load_state_from(LoadedState state, const TextMap* live_dmi) {
    g_loads.fetch_add(1, std::memory_order_relaxed);
    LoadCuts cuts;
    state.events = load_captures(state.state_dir, 0, &cuts);
    state.analysis = live_dmi ? build_analysis(state.events, state.state_dir, *live_dmi)
                              : build_analysis(state.events, state.state_dir);
    // The cut counts reported by load_captures are stored on the analysis after it is built.
    state.analysis.cuts = cuts;
    return state;
}

LoadedState load_state(const std::optional<std::string>& package_root, const TextMap* live_dmi) {
    return load_state_from(state_source(package_root), live_dmi);
}

std::uint64_t state_loads() {
    return g_loads.load(std::memory_order_relaxed);
}

}  // namespace memwarden
