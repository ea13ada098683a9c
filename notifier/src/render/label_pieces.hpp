#pragma once
// How much text one label may lay out, and how a longer text is cut: into
// pieces shown one under the other, or short with a mark of what was left
// out. Laying a label out costs more than linear time in its text, so no
// label is ever given more than these bounds; no real report comes near them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace memwarden {

// The most text one label lays out, in bytes. Markup is counted outside its
// tags with its entities as written, so a label shows no more than this.
inline constexpr std::size_t kLabelTextBytes = 4096;

// The longest run without a blank one label lays out, in bytes. Wrapping a
// run that has no place to break costs far more than linear time in its
// length, and no real report has a word this long.
inline constexpr std::size_t kUnbrokenBytes = 512;

// The most text a table cell shows, in bytes; the rest is left out with a
// mark saying how much.
inline constexpr std::size_t kCellTextBytes = 1024;

// The length of the first piece of a text at most `limit` bytes long with no
// run of more than kUnbrokenBytes without a blank: the whole text when it
// fits; cut where a run grows too long; else after the last blank of the
// piece's second half or, with none there, at the last character boundary.
// A text that is not UTF-8 is cut at any byte where a character could start.
// At least one whole character when the text is not empty, so a limit under
// four bytes may be passed by the rest of that character.
std::size_t text_piece_length(std::string_view text, std::size_t limit);

// The text cut into consecutive pieces of text_piece_length.
std::vector<std::string_view> text_pieces(std::string_view text, std::size_t limit);

// The text as it is when it fits in `limit` bytes; else its first piece and
// " … (N more characters)".
std::string cut_with_mark(std::string_view text, std::size_t limit);

// Balanced Pango markup cut into pieces of at most `limit` bytes of text
// each (markup bytes outside tags: an entity counts whole and is never cut),
// and no run of more than kUnbrokenBytes without a blank.
// Tags open at a cut are closed at the piece's end and opened again at the
// next piece's start, so each piece parses and looks as its part of the
// whole did.
std::vector<std::string> markup_pieces(std::string_view markup, std::size_t limit);

}  // namespace memwarden
