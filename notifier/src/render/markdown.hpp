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

// A piece of a text to parse on its own. A piece that goes on with a block
// cut at the end of the piece before (a long table or fenced code block)
// starts with that block's opening lines again: the table's header and
// delimiter rows, or the opening fence.
struct MarkdownPiece {
    std::string_view head;  // empty unless the piece goes on with a cut block
    std::string_view body;  // the pieces' bodies make up the text
};

// The text cut at top-level block boundaries that the parser would also find
// there, into pieces of at least `piece_bytes` (the last may be shorter); with
// `cut_blocks`, also between the body rows of a table and the lines of a
// fenced code block. The whole text is one piece when a cut could change what
// the parser reads: the text may define link references, holds a lone
// carriage return (a line end to the parser), or has a fence or raw-HTML
// opener that is indented.
std::vector<MarkdownPiece> markdown_parts(std::string_view text, std::size_t piece_bytes, bool cut_blocks);

// The bodies of the top-level pieces.
std::vector<std::string_view> markdown_pieces(std::string_view text, std::size_t piece_bytes);

// The blocks a Markdown text renders to.
std::vector<RenderBlock> markdown_blocks(std::string_view text, std::size_t piece_bytes = kMarkdownPieceBytes);

}  // namespace memwarden
