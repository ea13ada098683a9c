/*
 * Prepends the /bin/sh line, writes through write_file, then sets mode 0755, throwing when chmod
 * fails.
 */
#include "support/fake_programs.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include "support/fixtures.hpp"

namespace memwarden::testing {

void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + path);
}

}  // namespace memwarden::testing
