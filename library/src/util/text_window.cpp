#include "util/text_window.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/files.hpp"

namespace memwarden {

std::unique_ptr<FileText> FileText::open(const std::string& path, std::size_t cap, FileTextReading reading) {
    std::size_t size = 0;
    const int fd = open_capped_file(path, cap, size);
    if (fd < 0) return nullptr;
    reading.window = std::max<std::size_t>(reading.window, 1);
    return std::unique_ptr<FileText>(new FileText(fd, size, std::move(reading)));
}

std::string_view FileText::from(std::size_t offset, std::size_t keep) {
    if (failed_ || offset >= size_) return {};
    if (offset < base_ || offset > base_ + held_) {
        // A look back past what is held, or a jump ahead: the buffer starts
        // afresh, never past the first byte not yet checked.
        base_ = std::min(offset, checked_);
        held_ = 0;
    }
    while (offset >= base_ + held_) {
        if (!read_on(keep)) return {};
    }
    return {buffer_.get() + (offset - base_), base_ + held_ - offset};
}

bool FileText::read_on(std::size_t keep) {
    const std::size_t at = base_ + held_;
    if (at >= size_) return false;
    const std::size_t want = std::min(reading_.window, size_ - at);
    if (held_ + want > capacity_) {
        // Make room: what lies before `keep` goes, and so does what lies
        // more than half the history back, so that what is kept is moved
        // at most once for each byte read; a look back past it reads again.
        std::size_t from = std::clamp(keep, base_, at);
        from = std::max(from, at - std::min(at, reading_.history / 2));
        if (from > base_) {
            std::memmove(buffer_.get(), buffer_.get() + (from - base_), at - from);
            base_ = from;
            held_ = at - from;
        }
    }
    if (held_ + want > capacity_) {
        const std::size_t capacity =
            std::max(held_ + want, std::min(capacity_ * 2, reading_.history + reading_.window));
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (held_ > 0) std::memcpy(grown.get(), buffer_.get(), held_);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    char* const into = buffer_.get() + held_;
    const long long got = read_at(fd_.get(), at, into, want);
    // Short of the size the file had: it shrank (or failed to read) while we
    // read it, and what it holds now is not what it held.
    if (got != static_cast<long long>(want)) {
        failed_ = true;
        return false;
    }
    held_ += want;
    if (at + want > checked_) first_read(into + (checked_ - at), at + want - checked_);
    if (reading_.after_read) reading_.after_read(at + want);
    return !failed_;
}

void FileText::first_read(const char* at, std::size_t size) {
    if (!utf8_.take(std::string_view(at, size))) failed_ = true;
    while (size > 0) {
        const std::size_t n = std::min(size, kStretch - checked_ % kStretch);
        stretch_.add(std::string_view(at, n));
        at += n;
        size -= n;
        checked_ += n;
        if (checked_ % kStretch == 0 || checked_ == size_) {
            hashes_.push_back(stretch_.value());
            stretch_ = ByteHash();
        }
    }
}

void FileText::walked() {
    buffer_.reset();
    capacity_ = 0;
    held_ = 0;
    if (reading_.after_walk) reading_.after_walk();
}

std::optional<std::string_view> FileText::bytes(std::size_t offset, std::size_t length) {
    if (offset > size_ || length > size_ - offset || offset + length > checked_) return std::nullopt;
    // Records are built in text order: the stretches the last one was read
    // from mostly hold the next one too.
    if (offset < verified_ || offset + length > verified_ + record_.size()) {
        const std::size_t first = offset / kStretch;
        const std::size_t last = (offset + length + kStretch - 1) / kStretch;
        if (last > hashes_.size()) return std::nullopt;
        verified_ = first * kStretch;
        record_.resize(std::min(last * kStretch, size_) - verified_);
        const bool whole =
            read_at(fd_.get(), verified_, record_.data(), record_.size()) == static_cast<long long>(record_.size());
        for (std::size_t stretch = first; whole && stretch < last; ++stretch) {
            const std::size_t from = stretch * kStretch - verified_;
            const std::size_t n = std::min(kStretch, record_.size() - from);
            if (ByteHash::of(std::string_view(record_).substr(from, n)) == hashes_[stretch]) continue;
            record_.clear();
            return std::nullopt;
        }
        if (!whole) {
            record_.clear();
            return std::nullopt;
        }
    }
    return std::string_view(record_).substr(offset - verified_, length);
}

}  // namespace memwarden
