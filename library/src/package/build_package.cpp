/*
 * Builds a support archive. It chooses a writable output folder and stages a folder named after a
 * UTC stamp in a work area. Into that folder it writes the report, copies the state files and the
 * selected capture folders, and writes a manifest, then packs everything as a tar.gz. The
 * overloads with fewer arguments gather the live facts and the user data folder themselves. Only
 * choosing the output folder, making the staging folder, creating the package folder and writing
 * the archive can return an error.
 */
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "package/copy_file.hpp"
#include "package/package.hpp"
#include "package/tar_gz.hpp"
#include "system/system_facts.hpp"
#include "ticket/ticket.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

Result<std::string> choose_output_dir(const std::string& output_dir, const std::string& data_dir) {
    // The requested folder is used as it is when writable; otherwise "packages" under the data
    // folder is used.
    if (is_writable_dir(output_dir)) return output_dir;
    const std::string fallback = path_join(data_dir, "packages");
    // Falling back to the same folder would only retry it, so that case fails with both paths
    // named.
    if (same_path(fallback, output_dir) || !is_writable_dir(fallback)) {
        return Error{fmt::format("cannot write to {} or {}", output_dir, fallback)};
    }
    return fallback;
}

void copy_capture_dirs(const EventList& events, const Analysis& analysis, const std::string& events_dir) {
    for (const std::string& folder : select_capture_dirs(events, analysis)) {
        const std::string destination = path_join(events_dir, path_file_name(folder));
        struct stat st {};
        // lstat also sees a dangling link of that name. The first selected folder keeps the name,
        // and later ones whose last part is the same are skipped.
        if (::lstat(destination.c_str(), &st) == 0) continue;  // a folder of the same name came first
        copy_tree(folder, destination);
    }
}

}  // namespace

std::string package_output_dir(const std::string& state_dir) {
    // The environment variable overrides the default, which is "packages" in the state folder.
    return env_var("MEMWARDEN_PACKAGE_DIR").value_or(path_join(state_dir, "packages"));
}

Result<std::string> build_package(const std::string& share_dir, const std::string& state_dir, const Config& config,
                                  const EventList& events, const Analysis& analysis, const std::string& output_dir,
                                  const LiveFacts& live, const std::string& data_dir) {
    auto chosen = choose_output_dir(output_dir, data_dir);
    if (!chosen) return Error{chosen.error()};
    // A stamp given in the live facts fixes the archive name; an empty stamp means the current
    // time is used.
    const std::string stamp = live.utc_stamp.empty() ? utc_stamp() : live.utc_stamp;
    const std::string base = fmt::format("memwarden-{}", stamp);
    const std::string archive = path_join(chosen.value(), fmt::format("{}.tar.gz", base));

    auto staging = make_work_dir("memwarden-pkg-", data_dir);
    if (!staging) return Error{staging.error()};
    const std::string package_dir = path_join(staging.value().path(), base);
    // Any failure here ends the build, with the errno text in the message.
    if (::mkdir(package_dir.c_str(), 0777) != 0) {
        return Error{fmt::format("create {}: {}", package_dir, error_text(errno))};
    }

    write_report_file(share_dir, config, events, analysis, path_join(package_dir, "report.md"), live, data_dir);
    // State files that are absent from the state folder are skipped.
    for (const char* name : PACKAGE_STATE_FILES) {
        const std::string source = path_join(state_dir, name);
        if (path_exists(source)) copy_file_bytes(source, path_join(package_dir, name));
    }
    const std::string events_dir = path_join(package_dir, "events");
    ::mkdir(events_dir.c_str(), 0777);
    copy_capture_dirs(events, analysis, events_dir);

    const std::string generated = live.now_rfc3339.empty() ? now_rfc3339() : live.now_rfc3339;
    // The manifest records the alert count, the event count, the generation time and the SPD
    // verdict.
    write_text_file(path_join(package_dir, "manifest.json"),
                    manifest_text(analysis.alert_count, events.size(), generated, analysis.spd_now));

    if (auto written = write_tar_gz(archive, package_dir, base); !written) return Error{written.error()};
    return archive;
}

Result<std::string> build_package(const std::string& share_dir, const std::string& state_dir, const Config& config,
                                  const EventList& events, const Analysis& analysis, const std::string& output_dir) {
    return build_package(share_dir, state_dir, config, events, analysis, output_dir, gather_live_facts(),
                         user_data_dir());
}

std::string write_report_file(const std::string& share_dir, const Config& config, const EventList& events,
                              const Analysis& analysis, const std::string& target, const LiveFacts& live,
                              const std::string& data_dir) {
    const std::string text = ticket_report(share_dir, events, analysis, config, live);
    create_parent_dirs(target);
    // When the target cannot be written, the report goes to a stamped file under "reports" in the
    // data folder, and that path is returned.
    if (write_text_file(target, text)) return target;
    const std::string folder = path_join(data_dir, "reports");
    // Passing a file inside the folder makes create_parent_dirs create the "reports" folder
    // itself.
    create_parent_dirs(path_join(folder, "report.md"));
    const std::string fallback = path_join(folder, fmt::format("report-{}.md", utc_stamp()));
    write_text_file(fallback, text);
    return fallback;
}

std::string write_report_file(const std::string& share_dir, const Config& config, const EventList& events,
                              const Analysis& analysis, const std::string& target) {
    return write_report_file(share_dir, config, events, analysis, target, gather_live_facts(), user_data_dir());
}

}  // namespace memwarden
