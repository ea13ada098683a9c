#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "util/fd.hpp"
#include "package/tar_gz.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

constexpr std::size_t kArchiveReadBuffer = 32 * 1024;

// An entry costs at least one tar block against the unpack cap, whatever it
// holds, so empty files and folders are not free.
constexpr std::uint64_t kEntryCharge = 512;

// A year of captures packs into about 1,300 entries a few folders deep.
constexpr std::size_t kMaxEntries = 100'000;
constexpr std::size_t kMaxDepth = 64;

// Asked before every block: true stops the reading.
using StopCheck = std::function<bool()>;

// The gzip member read with zlib rather than libarchive's filter, so that its
// CRC-32 and length are checked and whatever follows it is seen: libarchive
// stops at the tar end marker and never reads the trailer. Every read of the
// archive, headers and data alike, passes here, so this is where a stop is
// heard.
class GzipSource {
public:
    // `limit` bounds the inflated bytes: the stream ends there for the
    // reader, as if the member ended.
    GzipSource(int fd, const StopCheck& stop, std::uint64_t limit = UINT64_MAX)
        : fd_(fd), stop_(stop), limit_(limit), in_(kArchiveReadBuffer), out_(kArchiveReadBuffer) {
        ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipSource() {
        if (ready_) inflateEnd(&zs_);
    }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    // The failure that ended the stream, if any.
    const std::string& failure() const { return failure_; }

    // Whether the stream failed its CRC-32 or length check: damaged data,
    // whichever reader was asking when it surfaced.
    bool trailer_failed() const { return trailer_failed_; }

    // Whether the stop check ended the stream.
    bool stopped() const { return stopped_; }

    // Bytes inflated so far.
    std::uint64_t inflated() const { return inflated_; }

    // Inflated bytes, or 0 at the end of the member, or -1 on an error.
    ssize_t read(const void** data) {
        if (!ready_) return fail("cannot start decompression");
        if (stopped_ || (stop_ && stop_())) {
            stopped_ = true;
            return fail("stopped");
        }
        while (!member_done_ && inflated_ < limit_) {
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(out_.size(), limit_ - inflated_));
            zs_.next_out = out_.data();
            zs_.avail_out = static_cast<uInt>(room);
            // Z_BUF_ERROR: nothing to do until more input comes.
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                member_done_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                const std::string what = zs_.msg != nullptr ? zs_.msg : "corrupt compressed data";
                trailer_failed_ = what == "incorrect data check" || what == "incorrect length check";
                return fail(what);
            }
            const std::size_t produced = room - zs_.avail_out;
            inflated_ += produced;
            if (produced > 0) {
                *data = out_.data();
                return static_cast<ssize_t>(produced);
            }
            if (!member_done_ && zs_.avail_in == 0) {
                const ssize_t got = read_raw();
                if (got < 0) return -1;
                if (got == 0) return fail("unexpected end of compressed data");
            }
        }
        return 0;
    }

    // Reads the member to its end (its bytes charged through `charge`) and
    // checks that only zero bytes follow it in the file.
    bool finish(const std::function<bool(std::uint64_t)>& charge) {
        while (true) {
            const void* data = nullptr;
            const ssize_t got = read(&data);
            if (got < 0) return false;
            if (got == 0) break;
            if (!charge(static_cast<std::uint64_t>(got))) return false;
        }
        while (true) {
            const auto* rest = zs_.next_in;
            if (std::any_of(rest, rest + zs_.avail_in, [](unsigned char b) { return b != 0; })) {
                fail("data after the end of the compressed stream");
                return false;
            }
            zs_.avail_in = 0;
            const ssize_t got = read_raw();
            if (got < 0) return false;
            if (got == 0) return true;
        }
    }

private:
    ssize_t read_raw() {
        ssize_t got = 0;
        do {
            got = ::read(fd_, in_.data(), in_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) return fail(error_text(errno));
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(got);
        return got;
    }

    ssize_t fail(std::string what) {
        if (failure_.empty()) failure_ = std::move(what);
        return -1;
    }

    int fd_;
    const StopCheck& stop_;
    std::uint64_t limit_;
    std::uint64_t inflated_ = 0;
    z_stream zs_{};
    bool ready_ = false;
    bool member_done_ = false;
    bool trailer_failed_ = false;
    bool stopped_ = false;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
    std::string failure_;
};

la_ssize_t read_gzip(struct archive* a, void* source, const void** data) {
    auto* gzip = static_cast<GzipSource*>(source);
    const ssize_t got = gzip->read(data);
    if (got < 0) archive_set_error(a, EIO, "%s", gzip->failure().c_str());
    return got;
}

struct ArchiveReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;

// A tar reader on the gzip member, or nothing when the stream cannot be
// opened (the reader then holds the error).
bool open_reader(ArchiveReader& a, GzipSource& gzip) {
    a.reset(archive_read_new());
    return archive_read_support_format_tar(a.get()) == ARCHIVE_OK &&
           archive_read_open(a.get(), &gzip, nullptr, read_gzip, nullptr) == ARCHIVE_OK;
}

// The path an entry unpacks to, relative to the target folder; nothing for
// an entry that is skipped (no name, or a ".." component).
std::optional<std::string> unpack_path(struct archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) return std::nullopt;
    return entry_relative_path(raw);
}

// The caps on entries and path depth, held alike by the first look and by
// the unpacking.
class EntryCaps {
public:
    Status count() {
        if (++entries_ > kMaxEntries) {
            return Error{fmt::format("extract: archive holds more than {} entries", kMaxEntries)};
        }
        return Done{};
    }

    static Status depth(const std::string& rel) {
        if (static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/')) >= kMaxDepth) {
            return Error{fmt::format("extract: archive has paths deeper than {} folders", kMaxDepth)};
        }
        return Done{};
    }

private:
    std::size_t entries_ = 0;
};

// The bytes charged against the unpack cap so far.
class CapMeter {
public:
    explicit CapMeter(std::uint64_t cap) : cap_(cap) {}

    bool charge(std::uint64_t bytes) {
        if (bytes > cap_ - used_) return false;
        used_ += bytes;
        return true;
    }

    Error too_big() const { return Error{fmt::format("extract: archive unpacks to more than {} bytes", cap_)}; }

private:
    std::uint64_t cap_;
    std::uint64_t used_ = 0;
};

// Unpacks entries below one folder. Only folders and regular files are made
// (and hard links to files made earlier), so nothing inside the folder can
// ever lead outside it: there is no symbolic link to follow.
class Unpacker {
public:
    Unpacker(struct archive* a, std::string target, std::uint64_t cap)
        : a_(a), target_(std::move(target)), meter_(cap) {}

    Status unpack(struct archive_entry* entry) {
        if (auto counted = caps_.count(); !counted) return counted;
        if (!charge(kEntryCharge)) return too_big();
        const auto rel = unpack_path(entry);
        if (!rel) return Done{};
        if (auto shallow = EntryCaps::depth(*rel); !shallow) return shallow;

        if (const char* link = archive_entry_hardlink(entry)) return hard_link(*rel, link);
        switch (archive_entry_filetype(entry)) {
            case AE_IFDIR:
                return rel->empty() ? Status{Done{}} : make_folders(*rel);
            case AE_IFREG:
                return rel->empty() ? Status{Done{}} : write_file(*rel, entry);
            default:
                return Done{};  // symbolic links, devices, FIFOs, sockets
        }
    }

private:
    std::string full(const std::string& rel) const { return target_ + "/" + rel; }

    static Error extract_error(const std::string& what, int errnum) {
        return Error{fmt::format("extract: {}: {}", what, error_text(errnum))};
    }

    // Every folder of `rel` in turn; an existing folder is fine, anything
    // else in the way is an error.
    Status make_folders(const std::string& rel) {
        std::size_t pos = 0;
        while (pos <= rel.size()) {
            std::size_t slash = rel.find('/', pos);
            if (slash == std::string::npos) slash = rel.size();
            const std::string prefix = rel.substr(0, slash);
            const std::string path = full(prefix);
            if (::mkdir(path.c_str(), 0700) != 0) {
                const int err = errno;
                struct stat st {};
                if (err != EEXIST || ::lstat(path.c_str(), &st) != 0) return extract_error(prefix, err);
                if (!S_ISDIR(st.st_mode)) return extract_error(prefix, ENOTDIR);
            }
            pos = slash + 1;
        }
        return Done{};
    }

    Status make_parent(const std::string& rel) {
        const auto slash = rel.rfind('/');
        if (slash == std::string::npos) return Done{};
        return make_folders(rel.substr(0, slash));
    }

    // Clears the way for a new file: an earlier file of the same name goes,
    // a folder stays and is an error.
    Status clear_place(const std::string& rel) {
        const std::string path = full(rel);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return Done{};
        if (S_ISDIR(st.st_mode)) return extract_error(rel, EISDIR);
        if (::unlink(path.c_str()) != 0) return extract_error(rel, errno);
        files_.erase(rel);
        return Done{};
    }

    Status write_file(const std::string& rel, struct archive_entry* entry) {
        if (auto made = make_parent(rel); !made) return made;
        if (auto cleared = clear_place(rel); !cleared) return cleared;
        FdGuard fd(::open(full(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) return extract_error(rel, errno);
        std::uint64_t end = 0;
        while (true) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int rc = archive_read_data_block(a_, &block, &size, &offset);
            if (rc == ARCHIVE_EOF) break;
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return archive_error();
            if (offset < 0) return Error{fmt::format("extract: {}: bad data offset", rel)};
            const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
            if (block_end > end) {
                if (!charge(block_end - end)) return too_big();
                end = block_end;
            }
            if (auto written = write_at(fd.get(), rel, static_cast<const char*>(block), size, offset); !written) {
                return written;
            }
        }
        // A sparse file may end in a hole.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (size > end) {
                if (!charge(size - end)) return too_big();
                if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return extract_error(rel, errno);
            }
        }
        if (fd.close_now() != 0) return extract_error(rel, errno);
        files_.insert(rel);
        return Done{};
    }

    Status write_at(int fd, const std::string& rel, const char* data, std::size_t size, la_int64_t offset) {
        if (!write_all_at(fd, data, size, static_cast<off_t>(offset))) return extract_error(rel, errno);
        return Done{};
    }

    // Kept only when the target is a file unpacked earlier from this archive.
    // The load reads every name as a whole file, so a link costs what the
    // file it names holds: otherwise a few kilobytes of links to one large
    // log would unpack "small" and take minutes to read.
    Status hard_link(const std::string& rel, const char* raw_target) {
        const auto target = entry_relative_path(raw_target);
        if (!target || target->empty() || rel.empty() || *target == rel || files_.count(*target) == 0) {
            return Done{};
        }
        struct stat st {};
        if (::lstat(full(*target).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Done{};
        if (!charge(static_cast<std::uint64_t>(st.st_size))) return too_big();
        if (auto made = make_parent(rel); !made) return made;
        if (auto cleared = clear_place(rel); !cleared) return cleared;
        if (::link(full(*target).c_str(), full(rel).c_str()) != 0) return extract_error(rel, errno);
        files_.insert(rel);
        return Done{};
    }

public:
    bool charge(std::uint64_t bytes) { return meter_.charge(bytes); }
    Error too_big() const { return meter_.too_big(); }

private:
    Error archive_error() const {
        const char* text = archive_error_string(a_);
        return Error{fmt::format("extract: {}", text != nullptr ? text : "cannot read entry data")};
    }

    struct archive* a_;
    std::string target_;
    CapMeter meter_;
    EntryCaps caps_;
    std::set<std::string> files_;
};

Error tar_error(struct archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return Error{fmt::format("tar: {}", text != nullptr ? text : fallback)};
}

Error stopped_error() {
    return Error{"extract: stopped before the end"};
}

// How far into the tar data the first look goes. Past the entry cap, a
// package of empty entries holds at least 100,001 headers of 512 bytes,
// about 51 MB: the cheap case, caught here. One whose entries carry data
// past this is caught while unpacking, as before, so that a large package
// within the caps is not inflated twice.
constexpr std::int64_t kFirstLookBytes = std::int64_t{64} << 20;
constexpr std::int64_t kTarBlock = 512;

// Whether skipping the entry's data, stored in whole tar blocks after a
// header at `at`, would carry the first look past its mark. A sparse entry
// is taken at its full size, which only ends the look sooner.
bool data_passes_mark(std::int64_t at, struct archive_entry* entry) {
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0) return false;
    const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
    const std::uint64_t stored = (size + kTarBlock - 1) / kTarBlock * kTarBlock;
    return stored > static_cast<std::uint64_t>(kFirstLookBytes - at);
}

// The bytes the unpacking will charge for each entry, as far as the headers
// tell: never more, so that a cap broken here is one the unpacking would
// break too (or fail sooner). A file is charged its size, and a hard link
// the size of the file it names when the unpacking would make it: the
// target is a file made earlier under another name.
class HeaderSizes {
public:
    std::uint64_t charge(const std::string& rel, struct archive_entry* entry) {
        if (rel.empty()) return 0;
        if (const char* link = archive_entry_hardlink(entry)) {
            const auto target = entry_relative_path(link);
            if (!target || *target == rel) return 0;
            const auto named = sizes_.find(*target);
            if (named == sizes_.end()) return 0;
            const std::uint64_t size = named->second;
            sizes_[rel] = size;
            return size;
        }
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG: {
                const bool sized = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0;
                const std::uint64_t size = sized ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
                sizes_[rel] = size;
                return size;
            }
            case AE_IFDIR:
                // The unpacking refuses a folder over a file; no link may name it.
                sizes_.erase(rel);
                return 0;
            default:
                return 0;  // skipped, leaving any file of that name as it was
        }
    }

private:
    std::map<std::string, std::uint64_t> sizes_;
};

// A first look at the headers alone, so that a package over the entry or
// depth cap, or whose headers already add up past the unpack cap (many hard
// links to one large file), is refused before anything is written: the data
// is inflated to reach the next header, never kept, and only up to the mark.
// A stream that fails is no verdict here: the unpacking meets the failure
// where it lies and names it as before.
Status first_look(GzipSource& gzip, std::uint64_t cap) {
    ArchiveReader a;
    EntryCaps caps;
    CapMeter meter(cap);
    HeaderSizes sizes;
    if (open_reader(a, gzip)) {
        while (true) {
            struct archive_entry* entry = nullptr;
            const int rc = archive_read_next_header(a.get(), &entry);
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) break;
            const std::int64_t at = archive_read_header_position(a.get());
            if (at > kFirstLookBytes) break;
            if (auto counted = caps.count(); !counted) return counted;
            if (!meter.charge(kEntryCharge)) return meter.too_big();
            if (const auto rel = unpack_path(entry)) {
                if (auto shallow = EntryCaps::depth(*rel); !shallow) return shallow;
                if (!meter.charge(sizes.charge(*rel, entry))) return meter.too_big();
            }
            // Left unread: the unpacking inflates this data once, for good.
            if (data_passes_mark(at, entry)) break;
        }
    }
    if (gzip.stopped()) return stopped_error();
    return Done{};
}

Status unpack_all(GzipSource& gzip, const std::string& target, std::uint64_t cap) {
    const auto stream_error = [&] { return Error{fmt::format("extract: {}", gzip.failure())}; };
    ArchiveReader a;
    if (!open_reader(a, gzip)) {
        if (gzip.trailer_failed()) return stream_error();
        return tar_error(a.get(), "cannot read the archive");
    }
    Unpacker unpacker(a.get(), target, cap);
    while (true) {
        struct archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            if (gzip.trailer_failed()) return stream_error();
            return tar_error(a.get(), "cannot read the next entry");
        }
        if (auto done = unpacker.unpack(entry); !done) return done;
    }
    // What follows the tar end marker is unpacked too, so it counts against
    // the cap.
    bool over_cap = false;
    const bool finished = gzip.finish([&](std::uint64_t bytes) {
        over_cap = !unpacker.charge(bytes);
        return !over_cap;
    });
    if (over_cap) return unpacker.too_big();
    if (!finished) return stream_error();
    return Done{};
}

}  // namespace

std::optional<std::string> entry_relative_path(std::string_view raw) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t slash = raw.find('/', pos);
        if (slash == std::string_view::npos) slash = raw.size();
        const std::string_view part = raw.substr(pos, slash - pos);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out.append(part);
        }
        pos = slash + 1;
    }
    return out;
}

Status extract_tar_gz(const std::string& archive_path, const std::string& target, std::uint64_t cap,
                      const std::function<bool()>& stop, ExtractStats* stats) {
    FdGuard fd(::open(archive_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return Error{fmt::format("open {}: {}", archive_path, error_text(errno))};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error{fmt::format("open {}: {}", archive_path, error_text(errno))};
    if (!S_ISREG(st.st_mode)) return Error{fmt::format("open {}: not a regular file", archive_path)};

    // The tar reader would take a plain tar too; a package is always gzip.
    unsigned char magic[2] = {0, 0};
    ssize_t got = 0;
    do {
        got = ::pread(fd.get(), magic, sizeof magic, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Error{fmt::format("tar: {}", error_text(errno))};
    if (got != 2 || magic[0] != GZIP_HEADER[0] || magic[1] != GZIP_HEADER[1]) {
        return Error{"tar: not a gzip-compressed archive"};
    }

    {
        // The header that starts at the mark is read whole, and no more.
        GzipSource gzip(fd.get(), stop, kFirstLookBytes + kTarBlock);
        auto within = first_look(gzip, cap);
        if (stats != nullptr) stats->first_look_bytes = gzip.inflated();
        if (!within) return within;
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return Error{fmt::format("tar: {}", error_text(errno))};
    GzipSource gzip(fd.get(), stop);
    auto unpacked = unpack_all(gzip, target, cap);
    // Whatever the reader made of a stop, it is one.
    if (!unpacked && gzip.stopped()) return stopped_error();
    return unpacked;
}

}  // namespace memwarden
