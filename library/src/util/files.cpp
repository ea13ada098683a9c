#include "util/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/text.hpp"

namespace memwarden {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Maps in the room of a large read in one call, not page by page as the
// read reaches it: under a hypervisor every page's fault is a trip out of
// the guest, and a read of many megabytes spent most of its time there.
// Older kernels refuse, and the pages fault in as before.
void populate_room(std::string& data, std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes < (std::size_t{1} << 20)) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data.data());
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Reads what is behind an open descriptor into `data` (its contents replaced)
// when it is a regular file no larger than `cap`; closes the descriptor in
// every case. A fresh string comes out as large as the file, plus one byte.
// `refused`, when given, gets the size of a regular file refused for being
// over the cap (past it, for one that grew while read), else 0.
bool read_open_file(int fd, std::size_t cap, std::string& data, std::size_t* refused = nullptr) {
    if (refused) *refused = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > cap) {
        if (refused && S_ISREG(st.st_mode)) *refused = static_cast<std::size_t>(st.st_size);
        ::close(fd);
        return false;
    }
    // One byte beyond the size fstat gave: a read that stops short of it has
    // met the end where fstat said, so the usual file needs no second read to
    // see the end. A file that claims no size (as the kernel's own files do),
    // or that grew since, is read on to the end, up to the cap.
    const auto expected = static_cast<std::size_t>(st.st_size);
    data.clear();
    data.reserve(expected == 0 ? 0 : expected + 1);
    populate_room(data, expected);
    // Read through a small buffer and appended: that touches the string's
    // memory once, where sizing the string first would zero it all and then
    // have the read write it over again.
    char piece[std::size_t{64} << 10];
    while (true) {
        const std::size_t got = data.size();
        const std::size_t want = got <= expected ? std::min(sizeof piece, expected + 1 - got) : sizeof piece;
        const ssize_t n = ::read(fd, piece, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > cap - got) {
            if (refused) *refused = cap + 1;
            ::close(fd);
            return false;
        }
        data.append(piece, static_cast<std::size_t>(n));
        if (data.size() == expected) break;
    }
    ::close(fd);
    return true;
}

std::optional<std::string> read_open_file(int fd, std::size_t cap) {
    std::string data;
    if (!read_open_file(fd, cap, data)) return std::nullopt;
    return data;
}

// Nearly every file we read is plain ASCII: skip that part a word at a time,
// so the full validator only sees what follows the first byte above 0x7F.
bool is_utf8_text(std::string_view bytes) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if (word & kHighBits) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i == bytes.size() || is_valid_utf8(bytes.substr(i));
}

std::optional<std::string> only_text(std::optional<std::string> bytes) {
    if (!bytes || !is_utf8_text(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::string& path, std::size_t cap) {
    const int fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0) return std::nullopt;
    return read_open_file(fd, cap);
}

std::optional<std::string> read_text_file(const std::string& path, std::size_t cap) {
    return only_text(read_file_bytes(path, cap));
}

std::string read_text_or_empty(const std::string& path, std::size_t cap) {
    auto text = read_text_file(path, cap);
    return text ? std::move(*text) : std::string();
}

std::optional<std::string> read_file_bytes_at(int dir_fd, const char* name, std::size_t cap, bool* opened) {
    const int fd = ::openat(dir_fd, name, kReadFlags);
    if (opened) *opened = fd >= 0;
    if (fd < 0) return std::nullopt;
    return read_open_file(fd, cap);
}

std::optional<std::string> read_text_file_at(int dir_fd, const char* name, std::size_t cap, bool* opened) {
    return only_text(read_file_bytes_at(dir_fd, name, cap, opened));
}

std::string read_text_or_empty_at(int dir_fd, const char* name, std::size_t cap) {
    auto text = read_text_file_at(dir_fd, name, cap);
    return text ? std::move(*text) : std::string();
}

bool read_text_into_at(int dir_fd, const char* name, std::string& out, std::size_t cap, bool* opened,
                       std::size_t* refused_size, std::size_t* read_size) {
    if (refused_size) *refused_size = 0;
    if (read_size) *read_size = 0;
    const int fd = ::openat(dir_fd, name, kReadFlags);
    if (opened) *opened = fd >= 0;
    const bool read = fd >= 0 && read_open_file(fd, cap, out, refused_size);
    if (read && read_size) *read_size = out.size();
    if (!read || !is_utf8_text(out)) {
        out.clear();
        return false;
    }
    return true;
}

int open_capped_file(const std::string& path, std::size_t cap, std::size_t& size) {
    size = 0;
    const int fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > cap) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::size_t>(st.st_size);
    return fd;
}

long long read_at(int fd, std::size_t offset, char* out, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists_at(int dir_fd, const char* name) {
    struct stat st {};
    return *name != '\0' && ::fstatat(dir_fd, name, &st, 0) == 0;
}

}  // namespace memwarden
