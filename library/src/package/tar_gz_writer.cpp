#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "package/tar_gz.hpp"
#include "system/ending_signals.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

constexpr std::size_t kOutBuffer = std::size_t{1} << 18;
constexpr std::size_t kReadBuffer = std::size_t{1} << 18;

// One gzip member written to a file descriptor as data arrives. zlib writes
// the header from `header_` (zlib's own default names the OS as Unix).
class GzipSink {
public:
    explicit GzipSink(int fd) : fd_(fd), out_(kOutBuffer) {
        std::memset(&zs_, 0, sizeof zs_);
        std::memset(&header_, 0, sizeof header_);
        header_.os = 255;
        // 15 bits of window, +16 for a gzip wrapper; memory level 8 as usual.
        ready_ = deflateInit2(&zs_, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK &&
                 deflateSetHeader(&zs_, &header_) == Z_OK;
        if (!ready_) error_ = "cannot start the gzip compressor";
    }
    ~GzipSink() { deflateEnd(&zs_); }
    GzipSink(const GzipSink&) = delete;
    GzipSink& operator=(const GzipSink&) = delete;

    bool write(const void* data, std::size_t size) { return pump(data, size, Z_NO_FLUSH); }
    bool finish() { return pump(nullptr, 0, Z_FINISH); }
    const std::string& error() const { return error_; }

private:
    bool pump(const void* data, std::size_t size, int flush) {
        if (!ready_) return false;
        zs_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs_.avail_in = static_cast<uInt>(size);
        while (true) {
            zs_.next_out = out_.data() + used_;
            zs_.avail_out = static_cast<uInt>(out_.size() - used_);
            const int rc = deflate(&zs_, flush);
            used_ = out_.size() - zs_.avail_out;
            if (rc == Z_STREAM_ERROR) {
                error_ = "gzip compression failed";
                return false;
            }
            if (used_ == out_.size() || (flush == Z_FINISH && rc == Z_STREAM_END)) {
                if (!write_all(fd_, out_.data(), used_)) {
                    error_ = error_text(errno);
                    return false;
                }
                used_ = 0;
            }
            if (flush == Z_FINISH) {
                if (rc == Z_STREAM_END) return true;
            } else if (zs_.avail_in == 0 && zs_.avail_out != 0) {
                return true;
            }
        }
    }

    int fd_;
    z_stream zs_;
    gz_header header_;
    std::vector<unsigned char> out_;
    std::size_t used_ = 0;
    bool ready_ = false;
    std::string error_;
};

la_ssize_t to_gzip(struct archive* a, void* client, const void* data, size_t size) {
    auto* sink = static_cast<GzipSink*>(client);
    if (!sink->write(data, size)) {
        archive_set_error(a, EIO, "%s", sink->error().c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(size);
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

class TarWalker {
public:
    TarWalker(struct archive* a) : a_(a), buffer_(kReadBuffer) {}

    // Adds `path` (a folder) under `name`, then everything below it.
    bool add_folder(const std::string& path, const std::string& name, const struct stat& st) {
        if (!add_header(name, st)) return false;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) return fail(fmt::format("{}: {}", path, error_text(errno)));
        std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
        while (true) {
            errno = 0;
            const struct dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) return fail(fmt::format("{}: {}", path, error_text(errno)));
                return true;
            }
            const std::string child = entry->d_name;
            if (child == "." || child == "..") continue;
            if (!add_path(path_join(path, child), name + "/" + child)) return false;
        }
    }

    const std::string& error() const { return error_; }

private:
    bool add_path(const std::string& path, const std::string& name) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(fmt::format("{}: {}", path, error_text(errno)));
        if (S_ISDIR(st.st_mode)) return add_folder(path, name, st);
        if (S_ISREG(st.st_mode)) return add_file(path, name);
        return true;  // the staging folder holds folders and regular files only
    }

    bool add_file(const std::string& path, const std::string& name) {
        const FdGuard guard(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const int fd = guard.get();
        if (fd < 0) return fail(fmt::format("{}: {}", path, error_text(errno)));
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(fmt::format("{}: {}", path, error_text(errno)));
        if (!S_ISREG(st.st_mode)) return true;
        if (!add_header(name, st)) return false;
        auto remaining = static_cast<std::uint64_t>(st.st_size);
        while (remaining > 0) {
            const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(fmt::format("{}: {}", path, error_text(errno)));
            }
            if (n == 0) break;  // shrank since fstat: the writer pads the entry with zeros
            const auto chunk = std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(n));
            if (archive_write_data(a_, buffer_.data(), chunk) < 0) return fail_archive();
            remaining -= chunk;
        }
        if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return fail_archive();
        return true;
    }

    bool add_header(const std::string& name, const struct stat& st) {
        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_copy_pathname(entry.get(), name.c_str());
        archive_entry_copy_stat(entry.get(), &st);
        if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN) return fail_archive();
        return true;
    }

    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool fail_archive() {
        const char* text = archive_error_string(a_);
        return fail(text != nullptr ? text : "write failed");
    }

    struct archive* a_;
    std::vector<char> buffer_;
    std::string error_;
};

}  // namespace

Status write_tar_gz(const std::string& archive_path, const std::string& folder, const std::string& top_name) {
    // Guarded from its creation until it is whole: a process ended by a signal
    // meanwhile leaves no truncated archive that looks like a package. The
    // guard goes on every way out, after the descriptor is closed.
    //
    // O_NONBLOCK: a FIFO at the path would otherwise wait for a reader that
    // may never come; without one the open fails at once (ENXIO), and with one
    // (or a device there) it is refused after fstat. Only a regular file is
    // written, and its writes block again as before.
    int fd = -1;
    int create_errno = 0;
    const FileGuard guard = make_guarded_file(archive_path, [&] {
        fd = ::open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            create_errno = errno;
            return false;
        }
        struct stat st {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (::fstat(fd, &st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            create_errno = errno;
        } else if (!S_ISREG(st.st_mode)) {
            create_errno = -1;
        } else {
            return true;
        }
        ::close(fd);
        fd = -1;
        return false;
    });
    FdGuard file(fd);
    if (!guard) {
        const std::string why = create_errno < 0 ? "not a regular file" : error_text(create_errno);
        return Error{fmt::format("create {}: {}", archive_path, why)};
    }
    auto tar_error = [&](const std::string& text) { return Error{fmt::format("tar {}: {}", archive_path, text)}; };

    std::string failure;
    {
        GzipSink sink(fd);
        std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            failure = fmt::format("{}: {}", folder, error_text(errno));
        } else if (archive_write_set_format_gnutar(a.get()) != ARCHIVE_OK ||
                   archive_write_set_bytes_per_block(a.get(), 0) != ARCHIVE_OK ||
                   archive_write_open2(a.get(), &sink, nullptr, to_gzip, nullptr, nullptr) != ARCHIVE_OK) {
            const char* text = archive_error_string(a.get());
            failure = text != nullptr ? text : "cannot start the tar writer";
        } else {
            TarWalker walker(a.get());
            if (!walker.add_folder(folder, top_name, st)) {
                failure = walker.error();
            } else if (archive_write_close(a.get()) != ARCHIVE_OK) {
                const char* text = archive_error_string(a.get());
                failure = text != nullptr ? text : "cannot end the tar stream";
            } else if (!sink.finish()) {
                // A member without its trailer is a broken file: say so rather
                // than hand out its path.
                failure = sink.error();
            }
        }
    }
    if (file.close_now() != 0 && failure.empty()) failure = error_text(errno);
    // Whole, or failed on its own (a full disk): either way it is no longer
    // the signal's to remove once the guard goes. A failed one stays where it
    // is for the user.
    if (!failure.empty()) return tar_error(failure);
    return Done{};
}

}  // namespace memwarden
