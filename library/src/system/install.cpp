/*
 * Finds the suite's share and libexec folders from the running executable's real path, and runs
 * its privileged helpers through pkexec. install_roots maps an installed binary to the fixed /usr
 * or /usr/local roots. Otherwise it looks for a source or build layout beside or above the
 * executable, and falls back to the /usr roots. share_dir and libexec_dir let environment
 * variables override that result, and helper_path, which run_polkit_helper uses, prefers the
 * installed helper over the one in libexec_dir.
 */
#include "system/install.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

const InstallRoots kUsrRoots{"/usr/share/memwarden", "/usr/libexec/memwarden"};
const InstallRoots kUsrLocalRoots{"/usr/local/share/memwarden", "/usr/local/libexec/memwarden"};

// Only the two main binary paths count, or a helper file name anywhere below /usr/libexec/ or
// /usr/local/libexec/: /usr/libexec/memwarden/pkexec-probe counts, /opt/x/pkexec-probe does not.
bool is_installed_suite(const std::string& exe) {
    if (exe == "/usr/local/bin/memwarden" || exe == "/usr/bin/memwarden") return true;
    const std::string name = path_file_name(exe);
    const bool helper = name == "pkexec-probe" || name == "pkexec-recover" || name == "pkexec-snapshot";
    return helper && (starts_with(exe, "/usr/libexec/") || starts_with(exe, "/usr/local/libexec/"));
}

}  // namespace

const char* helper_file_name(HelperKind kind) {
    switch (kind) {
        case HelperKind::Snapshot:
            return "pkexec-snapshot";
        case HelperKind::Probe:
            return "pkexec-probe";
        case HelperKind::Recover:
            return "pkexec-recover";
    }
    // Reached only by a value outside the three enumerators, which then gets the snapshot helper's
    // name.
    return "pkexec-snapshot";
}

std::string canonical_exe() {
    char link[PATH_MAX + 1];
    // readlink adds no terminator, so at most PATH_MAX bytes are read into a buffer one byte
    // larger.
    const ssize_t n = ::readlink("/proc/self/exe", link, PATH_MAX);
    if (n <= 0) return "memwarden";
    link[n] = '\0';
    // Resolves any remaining links and dot parts; the malloc'd result is freed once it is copied.
    char* real = ::realpath(link, nullptr);
    if (real == nullptr) return "memwarden";
    std::string path(real);
    ::free(real);
    return path;
}

InstallRoots install_roots(const std::string& exe_path) {
    const std::string exe = utf8_lossy(exe_path);
    if (is_installed_suite(exe)) return starts_with(exe, "/usr/local/") ? kUsrLocalRoots : kUsrRoots;

    if (exe == "/") return kUsrRoots;
    const std::string dir = path_parent(exe_path);
    // A layout where the executable sits one folder below the templates or the config: share is
    // that parent, kept as dir/.. without normalising, and the helpers are beside the executable.
    if (is_directory(path_join(dir, "../templates")) || path_exists(path_join(dir, "../config/default.conf")))
        return {path_join(dir, ".."), dir};
    if (is_directory(path_join(dir, "templates"))) return {dir, path_join(dir, "libexec")};
    // Climbs from the executable's folder up to /, which is checked last; both files must be in
    // the same folder.
    for (std::string folder = dir;;) {
        if (path_exists(path_join(folder, "templates/ticket.md.tmpl")) &&
            path_exists(path_join(folder, "config/default.conf")))
            return {folder, path_join(folder, "libexec")};
        if (folder.empty() || folder == "/") break;
        folder = path_parent(folder);
    }
    return kUsrRoots;
}

InstallRoots install_roots() {
    return install_roots(canonical_exe());
}

std::string share_dir() {
    if (auto share = env_var("MEMWARDEN_SHARE")) return *share;
    return install_roots().share;
}

std::string libexec_dir() {
    if (auto libexec = env_var("MEMWARDEN_LIBEXEC")) return *libexec;
    return install_roots().libexec;
}

std::string helper_path(HelperKind kind, std::string_view installed_libexec) {
    const char* name = helper_file_name(kind);
    const std::string installed = path_join(installed_libexec, name);
    if (path_exists(installed)) return installed;
    const std::string local = path_join(libexec_dir(), name);
    if (path_exists(local)) return local;
    // When neither exists, the installed path is returned, so run_polkit_helper's missing-helper
    // error names the installed place.
    return installed;
}

Result<HelperOutput> run_polkit_helper(HelperKind kind, std::string_view installed_libexec) {
    const std::string helper = helper_path(kind, installed_libexec);
    if (!path_exists(helper)) return Error{fmt::format("polkit helper missing ({})", helper)};
    auto run = run_program({"pkexec", helper});
    if (!run) return Error{fmt::format("pkexec {}: {}", helper, run.error())};
    return std::move(run).value();
}

}  // namespace memwarden
