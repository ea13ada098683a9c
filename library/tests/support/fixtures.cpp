/*
 * Test helpers on std::filesystem and POSIX calls: TempDir creates a unique folder with mkdtemp
 * and removes it recursively when destroyed, write_file and read_file move whole files in binary
 * mode, and ScopedEnv saves a variable's earlier value so its destructor can restore or unset it.
 */
#include "support/fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace memwarden::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp rewrites the XXXXXX in place, so pattern ends up
    // naming the created folder.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/memwarden-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void make_dirs(const std::string& path) {
    std::filesystem::create_directories(path);
}

void write_file(const std::string& path, const std::string& content) {
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    // Directory iteration order is unspecified, so sorting makes the list comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // old_ stays empty when the variable was unset, which tells the destructor to unset it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string source_dir() {
    return MEMWARDEN_SOURCE_DIR;
}
std::string demo_state_dir() {
    return source_dir() + "/examples/demo-state";
}

}  // namespace memwarden::testing
