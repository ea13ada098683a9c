#pragma once
// Reading files a state folder or package hands us: capped, regular files only,
// opened so that a FIFO or device behind a name can never block or flood us.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace memwarden {

inline constexpr std::size_t kCaptureFileCap = std::size_t{64} << 20;  // 64 MiB
inline constexpr std::size_t kTimelineCap = std::size_t{1} << 30;      // 1 GiB

// The bytes of a regular file no larger than `cap`; nothing otherwise.
std::optional<std::string> read_file_bytes(const std::string& path, std::size_t cap = kCaptureFileCap);

// As read_file_bytes, and nothing when the bytes are not valid UTF-8.
std::optional<std::string> read_text_file(const std::string& path, std::size_t cap = kCaptureFileCap);

// The UTF-8 text of a file, or "" when it cannot be used.
std::string read_text_or_empty(const std::string& path, std::size_t cap = kCaptureFileCap);

// The same readers for a name inside a folder opened once (openat), so a
// folder read file by file resolves its own path only once. `opened`, when
// given, tells whether the name could be opened at all, as against opened but
// unusable (not a regular file, over the cap, not UTF-8).
std::optional<std::string> read_file_bytes_at(int dir_fd, const char* name, std::size_t cap = kCaptureFileCap,
                                              bool* opened = nullptr);
std::optional<std::string> read_text_file_at(int dir_fd, const char* name, std::size_t cap = kCaptureFileCap,
                                             bool* opened = nullptr);
std::string read_text_or_empty_at(int dir_fd, const char* name, std::size_t cap = kCaptureFileCap);

// read_text_file_at into `out`, whose earlier contents are replaced and whose
// capacity is kept, so a reader of many passing texts reuses one buffer;
// false, with `out` empty, when read_text_file_at would give nothing.
// `refused_size`, when given, gets the size of a regular file refused for
// being over `cap` (more than `cap` for one that grew while read), else 0: a
// reader with less room than the cap can tell such a file from one that is
// unusable anyway. `read_size`, when given, gets the bytes read, also when
// they turned out not to be UTF-8.
bool read_text_into_at(int dir_fd, const char* name, std::string& out, std::size_t cap = kCaptureFileCap,
                       bool* opened = nullptr, std::size_t* refused_size = nullptr, std::size_t* read_size = nullptr);

// A regular file of at most `cap` bytes opened for reading as the readers
// above open one (a FIFO or device behind the name never blocks us): its
// descriptor, and its size in `size`; -1 when it is no such file. For a file
// too large to hold whole, read a window at a time with read_at: it is never
// mapped, since a mapped file that shrinks, or a page that fails to read,
// ends the process with SIGBUS.
int open_capped_file(const std::string& path, std::size_t cap, std::size_t& size);

// Up to `length` bytes at `offset` into `out`, through short reads and
// signals: how many, fewer only where the file ends; -1 on a read error.
long long read_at(int fd, std::size_t offset, char* out, std::size_t length);

// Kinds of a path, symlinks followed.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);

// Whether a name inside an open folder exists, symlinks followed.
bool path_exists_at(int dir_fd, const char* name);

}  // namespace memwarden
