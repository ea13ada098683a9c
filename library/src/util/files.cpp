#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.hpp"

namespace memwarden {

std::optional<std::string> read_file_bytes(const std::string& path, std::size_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > cap) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (true) {
        if (got == data.size()) {
            // The file may have grown since fstat: probe into a small buffer
            // and read on up to the cap. Growing the string before knowing
            // would leave every small file holding a large spare capacity.
            char probe[4096];
            const ssize_t more = ::read(fd, probe, sizeof probe);
            if (more < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            if (more == 0) break;
            if (static_cast<std::size_t>(more) > cap - data.size()) {
                ::close(fd);
                return std::nullopt;
            }
            data.append(probe, static_cast<std::size_t>(more));
            got = data.size();
            continue;
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
}

std::optional<std::string> read_text_file(const std::string& path, std::size_t cap) {
    auto bytes = read_file_bytes(path, cap);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

std::string read_text_or_empty(const std::string& path, std::size_t cap) {
    auto text = read_text_file(path, cap);
    return text ? std::move(*text) : std::string();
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

}  // namespace memwarden
