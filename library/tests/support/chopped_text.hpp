#pragma once
// A text in memory handed to the stream reader a few bytes at a time, as a
// file read in tiny windows would be, so that every seam of the text (inside
// a string, an escape, a number, a character) is crossed; it may hold any
// bytes, not UTF-8 only.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "util/text_window.hpp"

namespace memwarden::testing {

class ChoppedText final : public TextSource {
public:
    ChoppedText(std::string_view text, std::size_t piece) : text_(text), piece_(std::max<std::size_t>(piece, 1)) {}

    std::string_view from(std::size_t offset, std::size_t) override {
        return text_.substr(std::min(offset, text_.size()), piece_);
    }
    std::optional<std::string_view> bytes(std::size_t offset, std::size_t length) override {
        if (offset > text_.size() || length > text_.size() - offset) return std::nullopt;
        return text_.substr(offset, length);
    }

private:
    std::string_view text_;
    std::size_t piece_;
};

}  // namespace memwarden::testing
