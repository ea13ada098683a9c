#pragma once
// The evidence package: one gzip-compressed tar holding the ticket report,
// the state folder's logs, the capture folders that matter for the fault and
// a manifest; and opening such a package (or a plain folder) for viewing.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "system/config.hpp"
#include "report/live_facts.hpp"
#include "system/workdir.hpp"
#include "util/result.hpp"

namespace memwarden {

// How many of the newest events' capture folders are packed when the
// selection finds none.
inline constexpr std::size_t PACKAGE_FALLBACK_CAPTURES = 12;

// The state-folder files copied into a package when they exist, in order.
inline constexpr const char* PACKAGE_STATE_FILES[] = {"timeline.jsonl", "ALERTS.log", "baseline.json", "baseline.txt"};

// A package opened for viewing. Move-only: dropping the record made from an
// archive removes its extraction folder with everything in it.
struct OpenedPackage {
    std::string root;                 // the folder holding "timeline.jsonl"
    std::optional<WorkDir> temp_dir;  // the extraction folder; none for a plain folder
};

// Where a package goes: MEMWARDEN_PACKAGE_DIR when set, else "packages" of
// the state folder. build_package falls back from there to "packages" of the
// per-user data folder, so the whole rule is these two functions.
std::string package_output_dir(const std::string& state_dir);

// Writes "memwarden-{stamp}.tar.gz" into `output_dir` (or, when that is not
// writable, into "packages" of the per-user data folder) and returns its
// path. Errors: "cannot write to {} or {}", "tempdir: {}", "create {}: {}",
// "tar {}: {}".
Result<std::string> build_package(const std::string& share_dir, const std::string& state_dir, const Config& config,
                                  const EventList& events, const Analysis& analysis, const std::string& output_dir);

// The same with the running system's facts and the per-user data folder
// given. An empty `live.utc_stamp` or `live.now_rfc3339` is taken from the
// clock.
Result<std::string> build_package(const std::string& share_dir, const std::string& state_dir, const Config& config,
                                  const EventList& events, const Analysis& analysis, const std::string& output_dir,
                                  const LiveFacts& live, const std::string& data_dir);

// A folder (holding "timeline.jsonl" itself or in its one subfolder) or a
// package archive. Errors: "no timeline.jsonl in {}", "tempdir: {}",
// "open {}: {}", "tar: {}", "extract: {}", "archive has no timeline.jsonl: {}",
// "package not found: {}".
Result<OpenedPackage> open_package(const std::string& path);
Result<OpenedPackage> open_package(const std::string& path, const std::string& data_dir);

// Writes the ticket report to `target` and returns it; when that fails, to
// "reports/report-{stamp}.md" of the per-user data folder, returning that.
std::string write_report_file(const std::string& share_dir, const Config& config, const EventList& events,
                              const Analysis& analysis, const std::string& target);
std::string write_report_file(const std::string& share_dir, const Config& config, const EventList& events,
                              const Analysis& analysis, const std::string& target, const LiveFacts& live,
                              const std::string& data_dir);

// Copies the regular files and folders below `source` into `destination`
// (created with its parents), following symbolic links but never into a
// folder it is already inside. Never fails: what cannot be copied is left out.
void copy_tree(const std::string& source, const std::string& destination);

// The capture folders a package holds, in path order.
std::vector<std::string> select_capture_dirs(const EventList& events, const Analysis& analysis);

// Orders paths component by component, each component by its bytes.
bool path_order_less(const std::string& a, const std::string& b);

// Whether two paths name the same components ("/a/" and "/a" do).
bool same_path(const std::string& a, const std::string& b);

// "manifest.json": six keys, two-blank indent, a final line feed.
std::string manifest_text(std::uint64_t alert_count, std::uint64_t event_count, const std::string& generated,
                          const std::string& spd_now);

}  // namespace memwarden
