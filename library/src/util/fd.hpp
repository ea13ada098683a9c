#pragma once
// File descriptors: one owner that closes, and one loop that writes all bytes
// through short writes and signals.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace memwarden {

// A file descriptor closed when the guard goes; -1 owns nothing.
class FdGuard {
public:
    explicit FdGuard(int fd = -1) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

    int get() const { return fd_; }

    // Closes now and returns close's result: a failed close can mean lost data.
    int close_now() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Writes every byte, retrying short writes and EINTR; false with errno set on
// the first other failure.
bool write_all(int fd, const void* data, std::size_t size);

// The same with pwrite from `offset` on, for files written out of order.
bool write_all_at(int fd, const void* data, std::size_t size, off_t offset);

}  // namespace memwarden
