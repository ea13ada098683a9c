#pragma once
// Text helpers shared by every reader: one UTF-8 validator, one lossy decoder,
// Unicode trimming, ASCII-only case folding, line splitting and path joining.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memwarden {

// RFC 3629: U+0000 is valid; overlongs, surrogates and code points above
// U+10FFFF are not.
bool is_valid_utf8(std::string_view text);

// One U+FFFD for each maximal invalid subsequence.
std::string utf8_lossy(std::string_view bytes);

// Where to cut `text` at most `offset` bytes in without splitting a character:
// the last offset at or before it where no continuation byte sits, or the
// text's end when `offset` is past it. 0 when the character there starts the
// text; the caller decides what a cut taking nothing means for it. A
// character has at most three continuation bytes, so when more than that lie
// before `offset` the text is not UTF-8 there and `offset` is as good a cut as
// any other.
std::size_t utf8_cut_before(std::string_view text, std::size_t offset);

// Whether `c` is a UTF-8 continuation byte (10xxxxxx): one that goes on a
// character rather than starting one. Counting the bytes that are not counts
// the characters of a valid text.
inline bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length in bytes of the first character of `text`: its lead byte and the
// continuation bytes after it, at most three as in UTF-8, so a cut there never
// splits a character and always takes something (0 only for an empty text).
std::size_t first_character(std::string_view text);

// Unicode White_Space: U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);

// The C locale changes once GTK starts, so case folding is our own.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// Lines split at LF with one CR before it dropped; a final LF gives no empty
// last line. for_each_line (util/text_slices.hpp) gives them without a copy.
std::vector<std::string> split_lines(std::string_view text);
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// "/" between the two unless the first already ends with one; an empty first
// part gives the second alone.
std::string path_join(std::string_view first, std::string_view second);

// The last component of a path read as text, ignoring trailing "/" and "."
// components ("a/b/." is "b"): "" for "/", ".", and paths ending in "..".
std::string path_file_name(std::string_view path);

// The parent of a path as text; "/" stays "/", a bare name gives "".
std::string path_parent(std::string_view path);

// Present and valid UTF-8, also when empty.
std::optional<std::string> env_var(const char* name);

// The system's English description of an errno value (unchanged by setlocale).
std::string error_text(int errnum);

// RE2 pattern text for one Unicode white-space character; RE2's \s is ASCII.
inline constexpr const char* kSpaceClass = "[\\t\\n\\v\\f\\r\\x{85}\\p{Z}]";

}  // namespace memwarden
