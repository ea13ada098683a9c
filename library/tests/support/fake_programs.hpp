#pragma once
// Stand-in programs for tests: small shell scripts put first on PATH (or in a
// helper folder) in place of systemctl, pkexec and the suite's helpers.
#include <string>

namespace memwarden::testing {

// Writes an executable "/bin/sh" script with `body` after the "#!" line.
void write_script(const std::string& path, const std::string& body);

}  // namespace memwarden::testing
