#pragma once
// The Markdown renderer's decisions: a Markdown text (Analyze, Report) as the
// blocks the report shows.
#include <string_view>
#include <vector>

#include "render/render_blocks.hpp"

namespace memwarden {

// The blocks a Markdown text renders to.
std::vector<RenderBlock> markdown_blocks(std::string_view text);

}  // namespace memwarden
