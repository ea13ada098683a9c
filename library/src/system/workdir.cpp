/*
 * Chooses the per-user data folder and creates private, signal-guarded temporary work folders,
 * with a removal that walks any depth on one descriptor. make_work_dir tries the folders from
 * work_dir_candidates in order. It skips spellings that path_key finds equal and folders that
 * is_writable_dir rejects. It then creates prefix plus six random characters with mode 0700
 * through make_guarded_folder. The WorkDir it returns owns that path and hands it to
 * remove_guarded_folder when it is destroyed or replaced.
 */
#include "system/workdir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "system/ending_signals.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

constexpr const char* kDataSuffix = ".local/share/memwarden";
// How many names are tried in one candidate folder, each found already taken, before that folder
// is given up.
constexpr int kNameAttempts = 65536;

// The names in the open folder `fd` but "." and ".."; `fd` stays open.
std::optional<std::vector<std::string>> folder_names(int fd) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used. rewinddir restarts the listing because a dup shares the file offset.
    const int own = ::dup(fd);
    if (own < 0) return std::nullopt;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return std::nullopt;
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<std::string> password_home(const std::string& user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // _SC_GETPW_R_SIZE_MAX may give -1 or 0, hence the 16384 fallback. On ERANGE the buffer
    // doubles up to 1 MiB, and an ERANGE at that size ends the lookup empty.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    while (true) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return utf8_lossy(found->pw_dir);
    }
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with 0777 before the umask. The empty path is the current folder,
// which exists.
bool create_dir_all(const std::string& path) {
    if (path.empty()) return true;
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    // Any failure other than a missing parent, such as EEXIST, counts as success only when a
    // folder is there now.
    if (errno != ENOENT) return is_dir(path);
    const std::string parent = path_parent(path);
    // parent == path stops the recursion at a path that is its own parent. The retry also accepts
    // a folder another process made meanwhile.
    if (parent.empty() || parent == path || !create_dir_all(parent)) return false;
    return ::mkdir(path.c_str(), 0777) == 0 || is_dir(path);
}

// Paths compared component by component: "a/b/" and "a//b" equal "a/b".
std::string path_key(const std::string& path) {
    std::string key = starts_with(path, "/") ? "/" : "";
    bool first = true;
    for (const std::string& part : split(path, '/')) {
        // Empty parts and "." are dropped, except a leading "." of a relative path: "/tmp//x/"
        // gives /tmp/x and "./a/./b" gives ./a/b, while ".." is kept as written.
        if (part.empty() || (part == "." && !(first && key.empty()))) continue;
        if (!first) key += '/';
        key += part;
        first = false;
    }
    return key;
}

std::string random_suffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // thread_local, so each thread seeds its own engine, mixing in the process id.
    thread_local std::mt19937 engine{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    // sizeof counts the terminating NUL, so the last index is 61, covering the 62 letters and
    // digits.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) c = kAlphabet[pick(engine)];
    return suffix;
}

Result<std::string> current_dir() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // getcwd reports ERANGE when the buffer is too short; the buffer doubles up to 1 MiB, and
        // any other error ends the loop at once.
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return Error{error_text(errno)};
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

}  // namespace

std::string user_data_dir(unsigned effective_uid, const HomeLookup& home_of) {
    if (effective_uid != 0) {
        const auto data_home = env_var("XDG_DATA_HOME");
        // XDG_DATA_HOME counts only when it is absolute. A HOME that is empty or / is skipped, and
        // with neither the result is the relative .local/share/memwarden, under the current
        // folder.
        if (data_home && starts_with(*data_home, "/")) return path_join(*data_home, "memwarden");
        const auto home = env_var("HOME");
        if (home && !home->empty() && *home != "/") return path_join(*home, kDataSuffix);
        return kDataSuffix;
    }
    // Root ignores its environment's HOME and XDG_DATA_HOME: under sudo they may
    // still be the user's, and a root-owned folder there would lock them out.
    const auto sudo_user = env_var("SUDO_USER");
    if (sudo_user && *sudo_user != "root") {
        // A SUDO_USER naming root, unknown to the password database, or without a home falls
        // through to /root.
        if (const auto home = home_of(*sudo_user)) return path_join(*home, kDataSuffix);
    }
    return "/root/.local/share/memwarden";
}

std::string user_data_dir() {
    return user_data_dir(::geteuid(), password_home);
}

bool is_writable_dir(const std::string& path) {
    if (!create_dir_all(path)) return false;
    const std::string probe = path_join(path, fmt::format(".memwarden-write-{}", ::getpid()));
    // The name carries the process id, so concurrent runs do not share a probe. O_NOFOLLOW refuses
    // a link at that name, and O_NONBLOCK keeps an existing FIFO from blocking the open.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) return false;  // someone else's FIFO or device: leave it alone
    ::unlink(probe.c_str());
    return true;
}

bool remove_tree(const std::string& path) {
    // A file or link goes with unlink and an empty folder with rmdir, and a path that is already
    // missing counts as removed. Only a non-empty folder is walked.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (::rmdir(path.c_str()) == 0) return true;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // One descriptor at a time, however deep the tree: the names still to
    // visit at each level are kept in memory, and the walk climbs back
    // through "..".
    struct Level {
        std::string name;  // of this folder in its parent
        std::vector<std::string> pending;
    };
    // levels.back() is the folder fd is open on, and each level's pending names are taken from the
    // back.
    std::vector<Level> levels;
    auto names = folder_names(fd);
    if (!names) {
        ::close(fd);
        return false;
    }
    levels.push_back(Level{"", std::move(*names)});
    bool complete = true;
    while (true) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            const std::string name = std::move(level.pending.back());
            level.pending.pop_back();
            // Each name is tried as a file, then as an empty folder, and only then descended into;
            // ENOENT means it is already gone.
            if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) continue;
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            auto inner = child < 0 ? std::nullopt : folder_names(child);
            // A child that cannot be opened or listed is left and marked, so one such entry does
            // not stop the rest from being removed.
            if (!inner) {
                if (child >= 0) ::close(child);
                complete = false;
                continue;
            }
            ::close(fd);
            fd = child;
            levels.push_back(Level{name, std::move(*inner)});
            continue;
        }
        if (levels.size() == 1) break;
        // Climbing through ".." reopens the parent, then the folder just emptied is removed by its
        // name there.
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (parent < 0) return false;
        fd = parent;
        const std::string name = std::move(level.name);
        levels.pop_back();
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) complete = false;
    }
    ::close(fd);
    // The top folder goes by its path. The result is true only when that works and no entry was
    // left, so a name added during the walk makes it false.
    return ::rmdir(path.c_str()) == 0 && complete;
}

WorkDir::~WorkDir() {
    if (!path_.empty()) remove_guarded_folder(path_);
}

WorkDir::WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
    if (this != &other) {
        // The old folder moves into a local WorkDir whose destructor removes it at the end of this
        // block. The self-move check keeps a folder from removing itself.
        WorkDir old(std::move(*this));
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

std::vector<std::string> work_dir_candidates(const std::string& data_dir) {
    std::vector<std::string> candidates;
    const auto tmpdir = env_var("TMPDIR");
    if (tmpdir && !tmpdir->empty()) candidates.push_back(*tmpdir);
    const auto cache = env_var("XDG_CACHE_HOME");
    if (cache && !cache->empty()) candidates.push_back(path_join(*cache, "memwarden"));
    const auto home = env_var("HOME");
    if (home && !home->empty() && *home != "/") candidates.push_back(path_join(*home, ".cache/memwarden"));
    candidates.push_back(path_join(data_dir, "tmp"));
    // The last fallback is TMPDIR when it is set, else /tmp; make_work_dir skips spellings already
    // tried.
    candidates.push_back(tmpdir ? *tmpdir : std::string("/tmp"));
    return candidates;
}

Result<WorkDir> make_work_dir(std::string_view prefix, const std::string& data_dir) {
    std::vector<std::string> tried;
    std::string last_error;
    for (const std::string& candidate : work_dir_candidates(data_dir)) {
        // Equal spellings such as /tmp and /tmp/ are tried once.
        const std::string key = path_key(candidate);
        if (std::find(tried.begin(), tried.end(), key) != tried.end()) continue;
        tried.push_back(key);

        if (!is_writable_dir(candidate)) {
            last_error = fmt::format("not writable: {}", candidate);
            continue;
        }
        std::string base = candidate;
        // A relative candidate is made absolute against the current folder, so the stored path
        // does not depend on the current folder later.
        if (!starts_with(candidate, "/")) {
            const auto cwd = current_dir();
            if (!cwd) {
                last_error = fmt::format("{}: {}", candidate, cwd.error());
                continue;
            }
            base = path_join(cwd.value(), candidate);
        }
        std::string failure = fmt::format("too many temporary files exist at path \"{}\"", base);
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string path = path_join(base, std::string(prefix) + random_suffix());
            // Mode 0700: the folder will hold module serial numbers. Guarded,
            // so that a signal at any later moment removes it.
            int err = 0;
            if (make_guarded_folder(path, [&] {
                    // errno is read inside make, right after mkdir, before any later call can
                    // change it. The folder is guarded only once mkdir has succeeded.
                    err = ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
                    return err == 0;
                }))
                return WorkDir(path);
            // A name that is already taken gets a fresh random one; any other error gives up on
            // this candidate.
            if (err == EEXIST) continue;
            failure = fmt::format("{} at path \"{}\"", error_text(err), path);
            break;
        }
        last_error = fmt::format("{}: {}", candidate, failure);
    }
    // Only the last candidate's failure is reported.
    return Error{fmt::format("tempdir: {}", last_error)};
}

}  // namespace memwarden
