/*
 * str() hands out one shared static empty string when nothing is held. assign drops the allocation
 * for "" and reuses an existing one otherwise, and copy_from makes its own copy of the other's
 * text.
 */
#include "util/rare_text.hpp"

#include <ostream>

namespace memwarden {

const std::string& RareText::str() const {
    static const std::string kEmpty;
    return text_ ? *text_ : kEmpty;
}

void RareText::assign(std::string text) {
    if (text.empty())
        text_.reset();
    else if (text_)
        *text_ = std::move(text);
    else
        text_ = std::make_unique<std::string>(std::move(text));
}

void RareText::copy_from(const RareText& other) {
    text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
}

std::ostream& operator<<(std::ostream& out, const RareText& text) {
    return out << text.str();
}

}  // namespace memwarden
