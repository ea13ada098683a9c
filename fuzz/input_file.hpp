#pragma once
// The readers that take a path get the fuzzer's bytes through a file of this
// process's own.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace memwarden::fuzz {

// A folder private to this process, made on first use.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string pattern = "/tmp/memwarden-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return dir;
}

// Writes `size` bytes to `name` in the scratch folder and gives its path.
inline std::string write_input(const char* name, const uint8_t* data, size_t size) {
    const std::string path = scratch_dir() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

}  // namespace memwarden::fuzz
