#pragma once
// The texts a stream reader walks from start to end: one held whole in
// memory, or a file too large for that, read a window at a time with pread
// into one buffer that slides along it. The walk looks back now and then
// (after an object that fails, to the braces inside it); what it may still
// look back to is kept, within a bound, and anything further back is read
// again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/byte_hash.hpp"
#include "util/fd.hpp"
#include "util/utf8_stream.hpp"

namespace memwarden {

class TextSource {
public:
    virtual ~TextSource() = default;

    // The bytes from `offset` on that are at hand, reading on when there are
    // none: at least one, unless the text ends at `offset` or can no longer be
    // read (usable() then says so). The walk will not soon ask for anything
    // before `keep`, so room may be made there. The view lasts until the next
    // call.
    virtual std::string_view from(std::size_t offset, std::size_t keep) = 0;

    // Whether the text, as far as it was read, is what it should be.
    virtual bool usable() const { return true; }

    // The walk is over: what was held for it may go.
    virtual void walked() {}

    // The `length` bytes at `offset` as they stand now, for a record to be
    // built from; nothing when they cannot be had whole. The view lasts until
    // the next call.
    virtual std::optional<std::string_view> bytes(std::size_t offset, std::size_t length) = 0;

    // Whether bytes() may give other bytes than the walk saw: a file another
    // process can write while we read it.
    virtual bool may_change() const { return false; }
};

// A text in memory, given whole at every call.
class WholeText final : public TextSource {
public:
    explicit WholeText(std::string_view text) : text_(text) {}

    std::string_view from(std::size_t offset, std::size_t) override {
        return text_.substr(std::min(offset, text_.size()));
    }
    std::optional<std::string_view> bytes(std::size_t offset, std::size_t length) override {
        if (offset > text_.size() || length > text_.size() - offset) return std::nullopt;
        return text_.substr(offset, length);
    }

private:
    std::string_view text_;
};

// How a file is read a window at a time. The defaults are the program's; the
// tests make the window tiny, so that every seam of a text is crossed, and
// reach in between reads.
struct FileTextReading {
    std::size_t window = std::size_t{1} << 20;
    // How far back the walk may look without reading again.
    std::size_t history = std::size_t{8} << 20;
    std::function<void(std::size_t read_to)> after_read;  // after each read of the walk
    std::function<void()> after_walk;
};

// A regular file read with pread a window at a time, never mapped: a file
// another process shrinks or rewrites while we read it gives short reads or
// other bytes, not a SIGBUS. It is read up to the size it had when opened, so
// what a writer appends meanwhile is not part of it. Every byte is checked to
// be UTF-8 the first time it is read, and each stretch of kStretch bytes is
// hashed then: a file that is not UTF-8 throughout, or that ends early or
// fails to read, is not usable, and the bytes of a record to be built come
// only from stretches that still hash as they did.
class FileText final : public TextSource {
public:
    static constexpr std::size_t kStretch = std::size_t{64} << 10;

    // Nothing when `path` is not a regular file of at most `cap` bytes.
    static std::unique_ptr<FileText> open(const std::string& path, std::size_t cap, FileTextReading reading = {});

    std::size_t size() const { return size_; }

    std::string_view from(std::size_t offset, std::size_t keep) override;
    bool usable() const override { return !failed_ && checked_ == size_ && utf8_.complete(); }
    void walked() override;
    // Nothing also when a stretch the bytes lie in changed since it was
    // first read: every record with bytes there is then left out.
    std::optional<std::string_view> bytes(std::size_t offset, std::size_t length) override;
    bool may_change() const override { return true; }

private:
    FileText(int fd, std::size_t size, FileTextReading reading) : fd_(fd), size_(size), reading_(std::move(reading)) {}

    // Reads on from the end of what is held; false when nothing more comes.
    bool read_on(std::size_t keep);
    // Checks and hashes the bytes from checked_ on, first read at `at`.
    void first_read(const char* at, std::size_t size);

    FdGuard fd_;
    std::size_t size_;
    FileTextReading reading_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t base_ = 0;     // the file offset of buffer_[0]
    std::size_t held_ = 0;     // bytes held from base_ on
    std::size_t checked_ = 0;  // bytes checked to be UTF-8 from the file's start
    Utf8Stream utf8_;
    ByteHash stretch_;                   // of the stretch being read
    std::vector<std::uint64_t> hashes_;  // of the stretches read whole
    bool failed_ = false;
    // Stretches read again for building, and checked: [verified_, +size).
    std::string record_;
    std::size_t verified_ = 0;
};

}  // namespace memwarden
