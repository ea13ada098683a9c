#pragma once
// The forms a capture folder's values take once loaded. A year of captures of
// one machine mostly repeats the same modules, DMI identity, system facts and
// memory map, and most of its JSON files are never looked at: so equal files
// may share one parsed value, and a JSON file is parsed only when first read.
// Both keep a long timeline's load small, and to a reader each value is just
// the value.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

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

}  // namespace memwarden
