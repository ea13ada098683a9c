#pragma once
// A Markdown text as a flat list of start, end and leaf events, parsed as
// CommonMark with the table and strikethrough extensions and nothing else.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memwarden {

enum class MdTag {
    paragraph,
    heading,
    block_quote,
    code_block,
    list,
    item,
    table,
    table_head,
    table_row,
    table_cell,
    emphasis,
    strong,
    strikethrough,
    link,
    image,
    other,
};

enum class MdEventKind {
    start,
    end,
    text,
    code,  // inline code
    html,  // HTML block or inline HTML
    soft_break,
    hard_break,
    rule,
};

struct MdEvent {
    MdEventKind kind = MdEventKind::text;
    MdTag tag = MdTag::other;            // start and end events
    int heading_level = 0;               // heading start
    std::optional<uint64_t> list_start;  // list start: the first number of an ordered list
    std::string text;                    // text, code, html; the destination of a link start
};

using MdEventSink = std::function<void(const MdEvent&)>;

// Hands each event to `events` as the syntax tree is walked.
void for_each_markdown_event(std::string_view text, const MdEventSink& events);

// The same for the text `head` followed by `body`, neither copied.
void for_each_markdown_event(std::string_view head, std::string_view body, const MdEventSink& events);

std::vector<MdEvent> markdown_events(std::string_view text);

}  // namespace memwarden
