// The e820 map of a capture: its clean lines, the end of RAM and the code block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/e820.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (auto line = memwarden::next_clean_line(text, pos)) lines.push_back(std::move(*line));
    (void)memwarden::ram_high_end(lines);
    std::vector<std::string> block;
    memwarden::e820_code_block(block, lines);
    return 0;
}
