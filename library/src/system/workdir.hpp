#pragma once
// Per-user data folder, the writability probe and self-removing temporary
// work folders for the package writer and opener.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace memwarden {

// A user's home folder from the password database, if the user is known.
using HomeLookup = std::function<std::optional<std::string>(const std::string& user)>;

// The per-user data folder of the running process. Never fails.
std::string user_data_dir();

// The same for the given effective user id and password database lookup.
std::string user_data_dir(unsigned effective_uid, const HomeLookup& home_of);

// Creates the folder (and missing parents) and writes and removes a probe
// file in it. A symlink or FIFO in the probe file's place counts as not
// writable.
bool is_writable_dir(const std::string& path);

// Removes `path` and everything below it without following symlinks, holding
// at most two descriptors however deep the tree is. False when anything is
// left.
bool remove_tree(const std::string& path);

// A uniquely named folder, removed with its contents when the record is
// dropped, or by the ending-signal watcher when a signal ends the process
// first (see ending_signals.hpp). Move-only.
class WorkDir {
public:
    explicit WorkDir(std::string path) : path_(std::move(path)) {}
    ~WorkDir();
    WorkDir(WorkDir&& other) noexcept;
    WorkDir& operator=(WorkDir&& other) noexcept;
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The folders tried for a work folder, in order, duplicates included; the
// fourth comes from `data_dir` (the per-user data folder).
std::vector<std::string> work_dir_candidates(const std::string& data_dir);

// A new work folder named `prefix` plus six random letters or digits, mode
// 0700 and guarded against ending signals, in the first candidate (of
// work_dir_candidates(data_dir)) that takes it; or "tempdir: {}" with the
// last candidate's error.
Result<WorkDir> make_work_dir(std::string_view prefix, const std::string& data_dir);

}  // namespace memwarden
