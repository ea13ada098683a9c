// The plain-line renderer's decisions (Status and Probe views).
#include <fmt/format.h>

#include "render/markup.hpp"
#include "render/render_blocks.hpp"
#include "util/text.hpp"

namespace memwarden {

std::vector<RenderBlock> plain_text_blocks(std::string_view text) {
    std::vector<RenderBlock> blocks;
    // Unlike the capture readers, every "\n" splits here: a trailing one
    // shows as a last spacer, and a "\r" is kept as part of its line.
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) {
            blocks.emplace_back(SpacerBlock{});
        } else if (e820_style(line)) {
            if (auto code = code_block(line)) blocks.emplace_back(std::move(*code));
        } else if (auto label = label_block(fmt::format("<span font_family=\"monospace\">{}</span>", colorize(line)),
                                            "memwarden-md-pre")) {
            blocks.emplace_back(std::move(*label));
        }
    }
    return blocks;
}

}  // namespace memwarden
