#pragma once
// Counting the records of a text before parsing it, for readers that refuse a
// text of more records than any real one holds: a pass at memchr and memmem
// speed that stops as soon as the count passes the limit, so a text of a great
// many records costs about a read, and a realistic one next to nothing.
#include <cstddef>
#include <string_view>

// The readers that count walk their lines with for_each_line_while.
#include "util/text_slices.hpp"

namespace memwarden {

// Each count below is exact up to `limit` and is `limit + 1` for any greater
// number, so `count > limit` asks whether the text is over its budget.

// Non-overlapping occurrences of `needle` (not empty) in `text`.
std::size_t count_occurrences_up_to(std::string_view text, std::string_view needle, std::size_t limit);

// Pieces of `text` holding `byte`, the pieces being what lies between
// `separators` (any of them; one or two bytes, say "\n" or "|\n").
std::size_t count_pieces_holding_up_to(std::string_view text, char byte, std::string_view separators,
                                       std::size_t limit);

// Occurrences of `byte` in `text`, eight bytes at a time: it costs less than
// reading the text in.
std::size_t count_byte_up_to(std::string_view text, char byte, std::size_t limit);

// Occurrences of any of `bytes` in `text`, each byte counted as above; no
// limit, for a text already within its cap.
std::size_t count_bytes_of(std::string_view text, std::string_view bytes);

// The values a JSON text would make past its outermost: its "{", "[" and ","
// that stand outside strings (a string costs its bytes, whatever punctuation
// it holds). Reckons any text, valid or not: a string left open runs to the
// end.
std::size_t count_json_marks(std::string_view text);

// The lines for_each_line would visit.
std::size_t count_lines_up_to(std::string_view text, std::size_t limit);

}  // namespace memwarden
