// The checked fast path for everyday JSON against the general parser, for
// whole documents and for the timeline stream. The stream's reference is the
// plain reading: at each start, the lexical extent of a value and a strict
// parse of that slice; on failure, the next "{".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_stream.hpp"
#include "records/schema.hpp"

namespace {

using memwarden::Json;

bool ends_scalar(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '"' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == ',' || c == ':';
}

std::size_t reference_extent(std::string_view text, std::size_t pos) {
    const char first = text[pos];
    if (first == '{' || first == '[' || first == '"') {
        int depth = 0;
        bool in_string = false;
        for (std::size_t i = pos; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    in_string = false;
                    if (depth == 0) return i + 1 - pos;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                if (++depth >= memwarden::kJsonNestingLimit) return 0;
            } else if (c == '}' || c == ']') {
                if (--depth <= 0) return i + 1 - pos;
            }
        }
        return 0;
    }
    if (!(first == '-' || (first >= '0' && first <= '9') || first == 't' || first == 'f' || first == 'n')) return 0;
    std::size_t end = pos;
    while (end < text.size() && !ends_scalar(text[end])) ++end;
    return end - pos;
}

const memwarden::JsonKeyCheck kAnyKey = [](int, const std::string&) { return true; };

std::vector<std::string> reference_stream(std::string_view text) {
    std::vector<std::string> dumps;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            ++pos;
            continue;
        }
        const std::size_t length = reference_extent(text, pos);
        // The key check forces the general parser.
        const auto value =
            length > 0 ? memwarden::parse_json_document(text.substr(pos, length), kAnyKey) : std::nullopt;
        if (value) {
            if (value->is_object()) dumps.push_back(value->dump());
            pos += length;
            continue;
        }
        const std::size_t next = text.find('{', pos + 1);
        if (next == std::string_view::npos) break;
        pos = next;
    }
    return dumps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::optional<Json> fast = memwarden::parse_json_document(text);
    const std::optional<Json> general = memwarden::parse_json_document(text, kAnyKey);
    if (fast.has_value() != general.has_value()) std::abort();
    if (fast && fast->dump() != general->dump()) std::abort();

    std::vector<std::string> stream;
    for (const Json& object : memwarden::parse_json_stream(text)) stream.push_back(object.dump());
    if (stream != reference_stream(text)) std::abort();
    return 0;
}
