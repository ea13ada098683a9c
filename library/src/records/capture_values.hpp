#pragma once
// The forms a capture folder's values take once loaded. A year of captures of
// one machine mostly repeats the same modules, DMI identity, system facts and
// memory map, and most of its JSON files are never looked at: so equal files
// may share one parsed value, and a JSON file is parsed only when first read.
// Both keep a long timeline's load small, and to a reader each value is just
// the value.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/value_types.hpp"

namespace memwarden {

// An immutable value that several captures may hold at once. Assigning gives
// this holder a value of its own; nobody else's changes.
template <typename T>
class SharedValue {
public:
    SharedValue() : value_(empty()) {}
    explicit SharedValue(T value) : value_(std::make_shared<T>(std::move(value))) {}

    SharedValue& operator=(T value) {
        value_ = std::make_shared<T>(std::move(value));
        return *this;
    }

    const T& get() const { return *value_; }

    // Whether both hold the very same value, not merely equal ones.
    bool same_as(const SharedValue& other) const { return value_ == other.value_; }

private:
    static const std::shared_ptr<const T>& empty() {
        static const std::shared_ptr<const T> value = std::make_shared<T>();
        return value;
    }

    std::shared_ptr<const T> value_;
};

// A JSON file of a capture folder: null when no folder was loaded, otherwise
// always an object (an empty one when the file is missing, unusable, not
// JSON or not an object). Parsed the first time anything reads it, once,
// whichever threads read it first.
class CaptureJson {
public:
    CaptureJson();                     // null
    explicit CaptureJson(Json value);  // already parsed

    // The object `text` holds, parsed when first read; `usable` false stands
    // for a file that could not be used, which reads as an empty object.
    static CaptureJson of_file(std::string text, bool usable);

    CaptureJson& operator=(Json value) { return *this = CaptureJson(std::move(value)); }

    const Json& get() const;

    // The text of_file was given; "" for any other value.
    std::string_view text() const { return source_->text; }

    bool same_as(const CaptureJson& other) const { return source_ == other.source_; }

private:
    struct Source {
        explicit Source(std::string unparsed) : text(std::move(unparsed)) {}
        explicit Source(Json value) : parsed(new Json(std::move(value))) {}
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        ~Source() { delete parsed.load(); }

        std::string text;
        mutable std::atomic<const Json*> parsed{nullptr};
    };

    explicit CaptureJson(std::shared_ptr<const Source> source) : source_(std::move(source)) {}

    std::shared_ptr<const Source> source_;
};

// A few values made lately, each with what it was made from: captures of one
// machine repeat most of their files word for word, and each repeat then
// shares the value made first instead of making and holding its own. Only
// the last few are kept, so a file that differs every time costs a
// comparison or two. An entry holds what it compares against itself (a
// value's own text where it keeps one), so a kept text is held once.
template <typename Entry>
class RecentValues {
public:
    // The kept entry `matches` accepts, else the one `make` gives, now kept;
    // valid until the next call.
    template <typename Matches, typename Make>
    const Entry& get(Matches matches, Make make) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!matches(entries_[i])) continue;
            std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                        entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return entries_.front();
        }
        if (entries_.size() == kKept) entries_.pop_back();
        entries_.insert(entries_.begin(), make());
        return entries_.front();
    }

private:
    // Enough for a machine whose modules go back and forth between a few
    // states.
    static constexpr std::size_t kKept = 4;

    std::vector<Entry> entries_;  // the latest first
};

// A value parsed from a text, kept beside that text for RecentValues.
template <typename Value>
struct ParsedText {
    std::string text;
    Value value;
};

// The text of a read buffer for a value to keep: the buffer itself when it
// is about as large as its text (the buffer is then left empty), a copy
// otherwise, so a buffer grown by a larger file before never stays behind
// as room nobody uses.
std::string take_text(std::string& buffer);

}  // namespace memwarden
