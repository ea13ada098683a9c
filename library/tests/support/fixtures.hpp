#pragma once
// Small helpers for tests: a temporary folder removed at the end, file writing,
// environment overrides restored at the end.
#include <optional>
#include <string>
#include <vector>

namespace memwarden::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::string& path, const std::string& content);
void make_dirs(const std::string& path);
std::string read_file(const std::string& path);
// Every path below `root` (folders too), relative to it, sorted.
std::vector<std::string> tree(const std::string& root);

// Sets (or with nullopt unsets) a variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The repository's demo state folder.
std::string demo_state_dir();
std::string source_dir();

}  // namespace memwarden::testing
