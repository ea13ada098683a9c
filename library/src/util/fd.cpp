/*
 * Both writers share one loop that keeps calling write or pwrite until every byte is out, retrying
 * on EINTR. write_all writes at the file position, and write_all_at writes from a given offset.
 */
#include "util/fd.hpp"

#include <cerrno>

namespace memwarden {
namespace {

// One loop for both: no `offset` writes at the file position.
bool write_loop(int fd, const void* data, std::size_t size, off_t* offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = offset ? ::pwrite(fd, bytes, size, *offset) : ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        // Advances write_all_at's own copy of the offset, so the next pwrite continues after the
        // bytes just written.
        if (offset) *offset += n;
    }
    return true;
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
    return write_loop(fd, data, size, nullptr);
}

bool write_all_at(int fd, const void* data, std::size_t size, off_t offset) {
    return write_loop(fd, data, size, &offset);
}

}  // namespace memwarden
