#pragma once
// A text that most records leave empty, held in one pointer: nothing is
// allocated until it is set to something other than "". It reads as a
// `const std::string&` (or a string_view), compares with any text, and
// formats and prints as its text.
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace memwarden {

class RareText {
public:
    RareText() = default;
    RareText(std::string text) { assign(std::move(text)); }
    RareText(const char* text) { assign(text); }
    RareText(const RareText& other) { copy_from(other); }
    RareText(RareText&&) noexcept = default;
    RareText& operator=(const RareText& other) {
        if (this != &other) copy_from(other);
        return *this;
    }
    RareText& operator=(RareText&&) noexcept = default;
    RareText& operator=(std::string text) {
        assign(std::move(text));
        return *this;
    }
    RareText& operator=(const char* text) {
        assign(text);
        return *this;
    }
    ~RareText() = default;

    const std::string& str() const;
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return text_ == nullptr; }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }

    // One for each kind of text, so that none needs a conversion to match.
    friend bool operator==(const RareText& a, const RareText& b) { return a.str() == b.str(); }
    friend bool operator==(const RareText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const RareText& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend bool operator==(const RareText& a, const char* b) { return a.str() == b; }

private:
    void assign(std::string text);
    void copy_from(const RareText& other);

    std::unique_ptr<std::string> text_;
};

std::ostream& operator<<(std::ostream& out, const RareText& text);

}  // namespace memwarden

template <>
struct fmt::formatter<memwarden::RareText> : fmt::formatter<std::string_view> {
    auto format(const memwarden::RareText& text, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(text.str(), ctx);
    }
};
