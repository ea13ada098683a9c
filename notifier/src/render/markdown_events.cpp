/*
 * Parses a Markdown text with cmark-gfm, with the table and strikethrough extensions attached, and
 * walks the tree it builds, turning each node into a flat event for a sink. Containers give a
 * start event on enter and an end event on exit; leaves give one event on enter, and a code block
 * gives start, text and end. Two MdEvent objects are reused across the whole walk, so a sink's
 * reference holds only during its call and what it keeps must be copied. The parser, the tree and
 * the iterator are freed when the call returns.
 */
#include "render/markdown_events.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace memwarden {

namespace {

// These deleters let unique_ptr free each cmark object on every way out of the walk, a throwing
// sink included.
struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// One event is filled for each leaf in turn: its text keeps the room it
// grew to, so a long table's cells cost no allocation each.
const MdEvent& leaf(MdEvent& event, MdEventKind kind, cmark_node* node = nullptr) {
    event.kind = kind;
    // Breaks and rules pass no node, and nodes without a literal give a null one: both leave the
    // text empty.
    const char* literal = node ? cmark_node_get_literal(node) : nullptr;
    event.text.assign(literal ? literal : "");
    return event;
}

// Extension nodes have no fixed type value: they are told apart by their
// type string, and a table's header row ("table_header") stands for the
// table head.
MdTag extension_tag(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    // A node with no type string is skipped like any other unknown node.
    if (name == nullptr) return MdTag::other;
    if (std::strcmp(name, "table") == 0) return MdTag::table;
    if (std::strcmp(name, "table_header") == 0) return MdTag::table_head;
    if (std::strcmp(name, "table_row") == 0) return MdTag::table_row;
    if (std::strcmp(name, "table_cell") == 0) return MdTag::table_cell;
    if (std::strcmp(name, "strikethrough") == 0) return MdTag::strikethrough;
    return MdTag::other;
}

MdTag container_tag(cmark_node* node) {
    // Types without a case here go to extension_tag; document and custom nodes map to other so the
    // walk skips them.
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            return MdTag::paragraph;
        case CMARK_NODE_HEADING:
            return MdTag::heading;
        case CMARK_NODE_BLOCK_QUOTE:
            return MdTag::block_quote;
        case CMARK_NODE_LIST:
            return MdTag::list;
        case CMARK_NODE_ITEM:
            return MdTag::item;
        case CMARK_NODE_EMPH:
            return MdTag::emphasis;
        case CMARK_NODE_STRONG:
            return MdTag::strong;
        case CMARK_NODE_LINK:
            return MdTag::link;
        case CMARK_NODE_IMAGE:
            return MdTag::image;
        case CMARK_NODE_DOCUMENT:
        case CMARK_NODE_CUSTOM_BLOCK:
        case CMARK_NODE_CUSTOM_INLINE:
            return MdTag::other;
        default:
            return extension_tag(node);
    }
}

// Leaves arrive once (enter only); each maps to its own event, a code block
// to start, text and end.
bool add_leaf(cmark_node* node, MdEvent& event, const MdEventSink& events) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_CODE_BLOCK: {
            // A fresh event, so the start carries no heading level, list start or text left over
            // from an earlier container; the end is copied from it.
            MdEvent start;
            start.kind = MdEventKind::start;
            start.tag = MdTag::code_block;
            events(start);
            events(leaf(event, MdEventKind::text, node));
            MdEvent end = start;
            end.kind = MdEventKind::end;
            events(end);
            return true;
        }
        case CMARK_NODE_TEXT:
            events(leaf(event, MdEventKind::text, node));
            return true;
        case CMARK_NODE_CODE:
            events(leaf(event, MdEventKind::code, node));
            return true;
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE:
            events(leaf(event, MdEventKind::html, node));
            return true;
        case CMARK_NODE_SOFTBREAK:
            events(leaf(event, MdEventKind::soft_break));
            return true;
        case CMARK_NODE_LINEBREAK:
            events(leaf(event, MdEventKind::hard_break));
            return true;
        case CMARK_NODE_THEMATIC_BREAK:
            events(leaf(event, MdEventKind::rule));
            return true;
        // False tells the caller the node is a container, mapped by container_tag instead.
        default:
            return false;
    }
}

}  // namespace

void for_each_markdown_event(std::string_view text, const MdEventSink& events) {
    // A single text is the same walk with an empty head, which is not fed.
    for_each_markdown_event({}, text, events);
}

void for_each_markdown_event(std::string_view head, std::string_view body, const MdEventSink& events) {
    static std::once_flag registered;
    // call_once makes the extension registration happen once, even with calls from several
    // threads.
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8));
    // An extension that is not found is left out, and its syntax is then read as plain CommonMark.
    for (const char* name : {"table", "strikethrough"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    // The head is fed before the body, so the parser reads them as one text: a repeated table
    // header or fence opens the block the body goes on with.
    for (const std::string_view text : {head, body})
        if (!text.empty()) cmark_parser_feed(parser.get(), text.data(), text.size());
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    // One text event per run of text, however the parser split it.
    cmark_consolidate_text_nodes(document.get());

    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
    MdEvent leaf_event;
    MdEvent event;
    for (cmark_event_type ev = cmark_iter_next(iter.get()); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(iter.get())) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        // Leaves come only on enter; on exit, or when add_leaf declines, the node is treated as a
        // container.
        if (ev == CMARK_EVENT_ENTER && add_leaf(node, leaf_event, events)) continue;
        const MdTag tag = container_tag(node);
        // Skipping both enter and exit of an unmapped node keeps start and end events paired.
        if (tag == MdTag::other) continue;
        event.kind = ev == CMARK_EVENT_ENTER ? MdEventKind::start : MdEventKind::end;
        event.tag = tag;
        // Cleared on every container event, so an end event, or a start of another tag, carries no
        // values from the start before it.
        event.heading_level = 0;
        event.list_start.reset();
        event.text.clear();
        if (event.kind == MdEventKind::start) {
            if (tag == MdTag::heading) event.heading_level = cmark_node_get_heading_level(node);
            if (tag == MdTag::list && cmark_node_get_list_type(node) == CMARK_ORDERED_LIST)
                event.list_start = static_cast<uint64_t>(std::max(0, cmark_node_get_list_start(node)));
            if (tag == MdTag::link) {
                const char* url = cmark_node_get_url(node);
                // A link with no destination gets empty text.
                event.text = url ? url : "";
            }
        }
        events(event);
    }
}

std::vector<MdEvent> markdown_events(std::string_view text) {
    std::vector<MdEvent> events;
    // Each event is copied, since the walk refills the same two objects.
    for_each_markdown_event(text, [&](const MdEvent& event) { events.push_back(event); });
    return events;
}

}  // namespace memwarden
