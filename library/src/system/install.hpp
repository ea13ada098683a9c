#pragma once
// Where the suite's read-only files (share) and privileged helpers (libexec)
// live, and running those helpers through pkexec.
#include <string>
#include <string_view>

#include "util/process.hpp"
#include "util/result.hpp"

namespace memwarden {

struct InstallRoots {
    std::string share;
    std::string libexec;
};

enum class HelperKind { Snapshot = 0, Probe = 1, Recover = 2 };

// "pkexec-snapshot", "pkexec-probe", "pkexec-recover".
const char* helper_file_name(HelperKind kind);

// Where installed helpers live; they win over MEMWARDEN_LIBEXEC.
inline constexpr const char* INSTALLED_LIBEXEC = "/usr/libexec/memwarden";

// The real path of the running executable, or "memwarden" when unknown.
std::string canonical_exe();

// The roots for the running executable; never fails, never cached.
InstallRoots install_roots();

// The roots for an executable at `exe` (as canonical_exe gives it).
InstallRoots install_roots(const std::string& exe);

// MEMWARDEN_SHARE when set (also empty), else the computed share folder.
std::string share_dir();

// MEMWARDEN_LIBEXEC when set (also empty), else the computed libexec folder.
std::string libexec_dir();

// The installed helper when present, else the one in libexec_dir when
// present, else the installed path.
std::string helper_path(HelperKind kind, std::string_view installed_libexec = INSTALLED_LIBEXEC);

// What a helper that ran gave back: exit status (or signal) and both outputs.
using HelperOutput = ProgramOutput;

// Runs the helper through "pkexec" and returns whatever it gave back; fails
// with "polkit helper missing ({})" or "pkexec {}: {}".
Result<HelperOutput> run_polkit_helper(HelperKind kind, std::string_view installed_libexec = INSTALLED_LIBEXEC);

}  // namespace memwarden
