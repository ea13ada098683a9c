#pragma once
// The Markdown renderer's decisions: a Markdown text (Analyze, Report) as the
// blocks the report shows.
#include <cstddef>
#include <string_view>
#include <vector>

#include "render/render_blocks.hpp"

namespace memwarden {

// Long texts are parsed piece by piece, each piece's syntax tree dropped
// before the next is parsed; a piece is at least this long.
inline constexpr std::size_t kMarkdownPieceBytes = 64 * 1024;

// The text cut at top-level block boundaries that the parser would also find
// there, into pieces of at least `piece_bytes` (the last may be shorter). The
// whole text is one piece when a cut could change what the parser reads: the
// text may define link references, holds a lone carriage return (a line end
// to the parser), or has a fence or raw-HTML opener that is indented.
std::vector<std::string_view> markdown_pieces(std::string_view text, std::size_t piece_bytes);

// The blocks a Markdown text renders to.
std::vector<RenderBlock> markdown_blocks(std::string_view text, std::size_t piece_bytes = kMarkdownPieceBytes);

}  // namespace memwarden
