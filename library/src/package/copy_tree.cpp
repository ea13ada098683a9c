/*
 * Copies files and folder trees for the package writer. copy_tree makes the destination, then
 * copy_folder walks the source with stat, so symbolic links are followed. It recurses into
 * folders, hands regular files to copy_file_bytes and passes over anything else. A set of (device,
 * inode) pairs holds the folders of the current descent, so a link back to an ancestor is skipped
 * rather than looping, and the walk ignores every copy failure.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "package/package.hpp"
#include "package/copy_file.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

bool make_dir_all(const std::string& path) {
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    struct stat st {};
    // An existing name counts only when stat, following links, finds a folder there; a file of
    // that name makes this false.
    if (errno == EEXIST) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    const std::string parent = path_parent(path);
    // parent == path ends the recursion at a path that is its own parent, such as the root.
    if (parent.empty() || parent == path || !make_dir_all(parent)) return false;
    // The second test also accepts a folder that appeared between the two mkdir calls.
    return ::mkdir(path.c_str(), 0777) == 0 || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

using FolderId = std::pair<dev_t, ino_t>;

// `inside` holds the folders of the current descent: a symbolic link back to
// one of them would recurse for ever.
void copy_folder(const std::string& source, const std::string& destination, std::set<FolderId>& inside) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    const FolderId id{st.st_dev, st.st_ino};
    // The id is erased on the way out, so only the current descent is held: a folder reached by
    // two separate links is copied twice, while a link to an ancestor is skipped.
    if (!inside.insert(id).second) return;
    make_dir_all(destination);
    if (DIR* dir = ::opendir(source.c_str())) {
        std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
        while (const struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string from = path_join(source, name);
            const std::string to = path_join(destination, name);
            struct stat child {};
            // A dangling link fails stat and is left out.
            if (::stat(from.c_str(), &child) != 0) continue;
            if (S_ISDIR(child.st_mode)) {
                copy_folder(from, to, inside);
            } else if (S_ISREG(child.st_mode)) {
                copy_file_bytes(from, to);
            }
        }
    }
    inside.erase(id);
}

}  // namespace

bool copy_file_bytes(const std::string& from, const std::string& to) {
    const FdGuard in_guard(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const int in = in_guard.get();
    if (in < 0) return false;
    struct stat st {};
    // Only regular files: a FIFO or device in a capture folder must not hang
    // or flood the package.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The input is closed by its guard, but the output is closed by hand so that a failing close
    // makes the copy false.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return false;
    bool ok = true;
    std::vector<char> buffer(std::size_t{1} << 17);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) ok = false;
    }
    if (::close(out) != 0) ok = false;
    return ok;
}

bool write_text_file(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, text.data(), text.size());
    return ::close(fd) == 0 && written;
}

bool create_parent_dirs(const std::string& path) {
    const std::string parent = path_parent(path);
    return parent.empty() || make_dir_all(parent);
}

void copy_tree(const std::string& source, const std::string& destination) {
    std::set<FolderId> inside;
    make_dir_all(destination);
    copy_folder(source, destination, inside);
}

}  // namespace memwarden
