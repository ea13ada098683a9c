#include "support/hostile_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace memwarden::testing {
namespace {

constexpr std::size_t kBlock = 512;
// Deflate looks back this far: text further back cannot be referred to.
constexpr std::size_t kWindow = 32 * 1024;
// A run this long or longer is deflated on its own once and reused; a
// shorter one goes through the running stream like any other text.
constexpr std::size_t kPieceMin = kWindow;

// `run` written out, when it is short.
std::string expanded(const Run& run) {
    std::string out;
    out.reserve(run.text.size() * run.count);
    for (std::size_t n = 0; n < run.count; ++n) out.append(run.text);
    return out;
}

// The last `want` bytes of `run` (fewer when it is shorter).
std::string run_end(const Run& run, std::size_t want) {
    const std::size_t copies = std::min(run.count, want / std::max<std::size_t>(run.text.size(), 1) + 1);
    std::string out = expanded({run.text, copies});
    return out.substr(out.size() - std::min(want, out.size()));
}

// Feeds `input` to `stream` with `flush`, handing each packed piece to `take`.
template <typename Take>
void pump(z_stream& stream, std::string_view input, int flush, Take take) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    std::array<unsigned char, 64 * 1024> buffer;
    do {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        if (::deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        take(std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out));
    } while (stream.avail_out == 0);
    if (stream.avail_in != 0) throw std::runtime_error("deflate left input behind");
}

// A raw deflate stream (no zlib header: gzip adds its own).
void open_raw(z_stream& stream) {
    stream = {};
    if (::deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
}

void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

}  // namespace

std::string tar_header(const std::string& name, char type, std::size_t size, const std::string& link) {
    if (name.size() > 100 || link.size() > 100) throw std::runtime_error("tar name too long: " + name);
    std::string block(kBlock, '\0');
    std::memcpy(&block[0], name.data(), name.size());
    std::memcpy(&block[157], link.data(), link.size());
    std::snprintf(&block[100], 8, "%07o", type == '5' ? 0755u : 0644u);
    std::snprintf(&block[108], 8, "%07o", 0u);
    std::snprintf(&block[116], 8, "%07o", 0u);
    std::snprintf(&block[124], 12, "%011zo", size);
    std::snprintf(&block[136], 12, "%011o", 1767225600u);
    block[156] = type;
    std::memcpy(&block[257], "ustar", 6);
    std::memcpy(&block[263], "00", 2);
    std::memset(&block[148], ' ', 8);
    unsigned sum = 0;
    for (const char c : block) sum += static_cast<unsigned char>(c);
    std::snprintf(&block[148], 8, "%06o", sum);
    block[155] = ' ';
    return block;
}

// One gzip member whose deflate data is a chain of byte-aligned pieces: the
// running stream is flushed to a byte boundary before a reused piece, and
// starts again after it with the piece's end as its window, so it packs what
// follows as well as one long stream would. The trailer's CRC-32 combines
// each piece's own.
class ArchiveSink::Gzip {
public:
    explicit Gzip(const std::string& path) : out_(std::fopen(path.c_str(), "wb"), &std::fclose), path_(path) {
        if (!out_) throw std::runtime_error("cannot write " + path);
        static constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
        write({reinterpret_cast<const char*>(kHeader), sizeof kHeader});
        open_raw(stream_);
    }

    ~Gzip() { ::deflateEnd(&stream_); }

    Gzip(const Gzip&) = delete;
    Gzip& operator=(const Gzip&) = delete;

    void add_bytes(std::string_view bytes) {
        crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        size_ += bytes.size();
        pump(stream_, bytes, Z_NO_FLUSH, [&](std::string_view packed) { write(packed); });
    }

    void add_run(const Run& run) {
        if (run.count == 1 || run.text.size() * run.count < kPieceMin) {
            add_bytes(run.count == 1 ? std::string_view(run.text) : std::string_view(expanded(run)));
            return;
        }
        const Piece& piece = piece_of(run);
        pump(stream_, {}, Z_SYNC_FLUSH, [&](std::string_view packed) { write(packed); });
        write(piece.packed);
        crc_ = ::crc32_combine64(crc_, piece.crc, static_cast<z_off64_t>(piece.size));
        size_ += piece.size;
        const std::string window = run_end(run, kWindow);
        if (::deflateReset(&stream_) != Z_OK ||
            ::deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(window.data()),
                                   static_cast<uInt>(window.size())) != Z_OK)
            throw std::runtime_error("deflate could not start again");
    }

    std::uintmax_t finish() {
        pump(stream_, {}, Z_FINISH, [&](std::string_view packed) { write(packed); });
        std::string trailer;
        put_le32(trailer, static_cast<std::uint32_t>(crc_));
        put_le32(trailer, static_cast<std::uint32_t>(size_));
        write(trailer);
        if (std::fflush(out_.get()) != 0) throw std::runtime_error("cannot write " + path_);
        return written_;
    }

private:
    struct Piece {
        std::string packed;
        uLong crc = 0;
        std::uintmax_t size = 0;
    };

    // `run` deflated on its own, ending on a byte boundary and not as the
    // last block; made once per text and count.
    const Piece& piece_of(const Run& run) {
        auto [at, fresh] = pieces_.try_emplace({run.text, run.count});
        if (!fresh) return at->second;
        Piece& piece = at->second;
        piece.crc = ::crc32(0, nullptr, 0);
        z_stream stream;
        open_raw(stream);
        const std::size_t per_chunk = std::max<std::size_t>(1, 1024 * 1024 / run.text.size());
        const std::string chunk = expanded({run.text, std::min(per_chunk, run.count)});
        const auto take = [&](std::string_view packed) { piece.packed.append(packed); };
        for (std::size_t left = run.count; left > 0;) {
            const std::size_t units = std::min(left, per_chunk);
            const std::string_view part(chunk.data(), units * run.text.size());
            piece.crc = ::crc32(piece.crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size()));
            pump(stream, part, Z_NO_FLUSH, take);
            left -= units;
        }
        pump(stream, {}, Z_SYNC_FLUSH, take);
        ::deflateEnd(&stream);
        piece.size = run.text.size() * run.count;
        return piece;
    }

    void write(std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out_.get()) != bytes.size())
            throw std::runtime_error("cannot write " + path_);
        written_ += bytes.size();
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_;
    std::string path_;
    z_stream stream_{};
    uLong crc_ = ::crc32(0, nullptr, 0);
    std::uintmax_t size_ = 0;
    std::uintmax_t written_ = 0;
    std::map<std::pair<std::string, std::size_t>, Piece> pieces_;
};

ArchiveSink::ArchiveSink(const std::string& path, std::string top)
    : gzip_(std::make_unique<Gzip>(path)), top_(std::move(top)) {}

ArchiveSink::~ArchiveSink() = default;

void ArchiveSink::add_folders(const std::string& full) {
    // Each folder once, before anything in it.
    for (std::size_t slash = full.find('/'); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        std::string folder = full.substr(0, slash + 1);
        if (folders_.insert(folder).second) gzip_->add_bytes(tar_header(folder, '5', 0));
    }
}

void ArchiveSink::file(const std::string& path, const std::vector<Run>& runs) {
    const std::string full = top_ + "/" + path;
    add_folders(full);
    const std::size_t size = runs_size(runs);
    sizes_[path] = size;
    gzip_->add_bytes(tar_header(full, '0', size));
    for (const Run& run : runs) gzip_->add_run(run);
    gzip_->add_bytes(std::string((kBlock - size % kBlock) % kBlock, '\0'));
    largest_ = std::max<std::uintmax_t>(largest_, size);
    unpacked_ += size;
}

void ArchiveSink::link(const std::string& path, const std::string& target) {
    const auto named = sizes_.find(target);
    if (named == sizes_.end()) throw std::runtime_error("a link to a file not written: " + target);
    const std::string full = top_ + "/" + path;
    add_folders(full);
    // GNU tar names a link's target by its entry's name, as written.
    gzip_->add_bytes(tar_header(full, '1', 0, top_ + "/" + target));
    sizes_[path] = named->second;
    unpacked_ += named->second;
}

std::uintmax_t ArchiveSink::finish() {
    gzip_->add_bytes(std::string(2 * kBlock, '\0'));
    return gzip_->finish();
}

}  // namespace memwarden::testing
