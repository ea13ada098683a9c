/*
 * Implements the text helpers on top of one UTF-8 decoder, utf8_sequence, which validation, the
 * lossy decoder and, through decode_at, trimming all share. Trimming reads forward from the start
 * with decode_at and backward from the end with space_before, which finds the character ending at
 * an offset by trying each possible length. split_lines takes its lines from for_each_line. The
 * path helpers work only on the text, never on the file system.
 */
#include "util/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "util/text_slices.hpp"

namespace memwarden {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the bytes
// there do not begin one. `maximal` receives the length of the maximal prefix
// of a valid sequence (at least 1), which is what the lossy decoder replaces.
std::size_t utf8_sequence(std::string_view s, std::size_t& maximal, char32_t* out = nullptr) {
    // Every caller passes a non-empty view, so s[0] is read unchecked.
    const auto b0 = static_cast<unsigned char>(s[0]);
    maximal = 1;
    if (b0 < 0x80) {
        if (out) *out = b0;
        return 1;
    }
    std::size_t need;
    // lo and hi bound only the second byte: E0 needs A0 or more (no overlongs), ED at most 9F (no
    // surrogates), F0 at least 90, F4 at most 8F (nothing past U+10FFFF); leads C0, C1 and F5 up
    // are refused outright.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        // A sequence cut off by the end of the text is invalid, and maximal keeps the bytes that
        // were valid so far.
        if (i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // E2 82 AC: cp goes 2, then 0x82, then 0x20AC, and 3 is returned.
        cp = (cp << 6) | (b & 0x3F);
        // maximal grows only past accepted bytes: for E2 82 41 it stays 2, so the lossy decoder
        // replaces E2 82 once and resumes at 41.
        maximal = i + 1;
    }
    if (out) *out = cp;
    return need + 1;
}

bool decode_at(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& len) {
    std::size_t maximal;
    len = utf8_sequence(s.substr(pos), maximal, &cp);
    return len != 0;
}

// Length of the white-space character ending at `end` (exclusive), or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    // White_Space characters take at most three bytes, and got == len insists the decoded
    // character ends exactly at `end`. For a text ending E3 80 80, lengths 1 and 2 start on
    // continuation bytes and fail, and length 3 gives U+3000.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        char32_t cp;
        std::size_t got;
        if (decode_at(s, end - len, cp, got) && got == len) return is_unicode_space(cp) ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t maximal;
        const std::size_t len = utf8_sequence(text.substr(pos), maximal);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::size_t utf8_cut_before(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    std::size_t cut = offset;
    // For 61 C3 A9 at offset 2, A9 is a continuation byte, so the cut moves back to 1.
    for (int back = 0; back < 3 && cut > 0 && continuation_byte(text[cut]); ++back) --cut;
    return continuation_byte(text[cut]) ? offset : cut;
}

std::size_t first_character(std::string_view text) {
    // An empty text gives 0. Otherwise the lead byte counts even when it is not valid UTF-8, so
    // the result is never 0.
    std::size_t length = std::min<std::size_t>(1, text.size());
    while (length < 4 && length < text.size() && continuation_byte(text[length])) ++length;
    return length;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t maximal;
        const std::size_t len = utf8_sequence(bytes.substr(pos), maximal);
        if (len == 0) {
            // U+FFFD encoded as UTF-8.
            out += "\xEF\xBF\xBD";
            pos += maximal;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        std::size_t len;
        // An invalid byte also ends the trim, so it is kept along with everything after it.
        if (!decode_at(text, pos, cp, len) || !is_unicode_space(cp)) break;
        pos += len;
    }
    return std::string(text.substr(pos));
}

std::string trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t len = space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text, so a prefix longer than the text compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    for_each_line(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// n separators give n + 1 parts, and an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string path_join(std::string_view first, std::string_view second) {
    if (first.empty()) return std::string(second);
    // Sized once: a string grown by appending keeps twice the room it needs,
    // and every loaded event holds its capture folder's path.
    std::string out;
    out.reserve(first.size() + 1 + second.size());
    out += first;
    // first is not empty here, so back() is defined.
    if (out.back() != '/') out += '/';
    out += second;
    return out;
}

std::string path_file_name(std::string_view path) {
    // Trailing separators and "." components name nothing of their own, as
    // in the path comparison: "a/b/." and "a/b/./" are "b".
    while (true) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        // Slashes and "." alternate: "a/b/./" becomes "a/b/." and then "a/b/", and finally "a/b",
        // whose name is "b". "/" is kept whole, and the empty text after its slash comes out as
        // "".
        if (!ends_with(path, "/.")) break;
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return std::string(name);
}

std::string path_parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not UTF-8 is reported as absent, just like an unset one.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string error_text(int errnum) {
    // strerrordesc_np gives null for a number it has no text for, and the number itself is then
    // shown.
    const char* text = strerrordesc_np(errnum);
    return text ? text : "Unknown error " + std::to_string(errnum);
}

}  // namespace memwarden
