#include "json_stream.hpp"

#include <cstddef>

namespace memwarden {
namespace {

// Thrown from the parser callback to abandon a parse; never leaves this file.
struct ParseAbandoned {};

bool is_stream_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// What may follow a number or a literal; anything else ("12x") spoils it.
bool ends_scalar(char c) {
    switch (c) {
        case ' ': case '\n': case '\t': case '\r': case '"':
        case '[': case ']': case '{': case '}': case ',': case ':':
            return true;
        default:
            return false;
    }
}

bool starts_scalar(char c) { return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n'; }

// Length of the text the value at `pos` would span, or 0 when it cannot be
// one whole value. Containers and strings end at their closing character,
// found lexically (escapes and strings respected); whether the slice is
// valid JSON is for the strict parser to say. Giving up at the nesting limit
// keeps a hostile run of brackets from being rescanned to the end of the text
// at every resynchronisation point.
std::size_t value_extent(std::string_view text, std::size_t pos) {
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
                continue;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                if (++depth >= kJsonNestingLimit) return 0;
            } else if (c == '}' || c == ']') {
                if (--depth <= 0) return i + 1 - pos;
            }
        }
        return 0;
    }
    if (!starts_scalar(first)) return 0;
    std::size_t end = pos;
    while (end < text.size() && !ends_scalar(text[end])) ++end;
    return end - pos;
}

}  // namespace

std::optional<Json> parse_json_document(std::string_view text, const JsonKeyCheck& key_check) {
    // The parser would skip a byte-order mark silently; for us it is not
    // white space, so the document is not one JSON value.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // `depth` counts the containers already open around this one.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth + 1 >= kJsonNestingLimit)
            throw ParseAbandoned{};
        if (event == Json::parse_event_t::key && key_check && !key_check(depth, parsed.get_ref<const std::string&>()))
            throw ParseAbandoned{};
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const ParseAbandoned&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void for_each_json_object(std::string_view text, const std::function<void(Json&&)>& visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_stream_space(text[pos])) {
            ++pos;
            continue;
        }
        const std::size_t length = value_extent(text, pos);
        std::optional<Json> value;
        if (length > 0) value = parse_json_document(text.substr(pos, length));
        if (value) {
            if (value->is_object()) visit(std::move(*value));
            pos += length;
            continue;
        }
        // Resume at the next "{" after the failed start, even one nested in
        // the broken text: a line cut short loses only itself.
        const std::size_t next = text.find('{', pos + 1);
        if (next == std::string_view::npos) break;
        pos = next;
    }
}

std::vector<Json> parse_json_stream(std::string_view text) {
    std::vector<Json> objects;
    for_each_json_object(text, [&](Json&& object) { objects.push_back(std::move(object)); });
    return objects;
}

}  // namespace memwarden
