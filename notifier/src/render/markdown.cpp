// The Markdown renderer's decisions: events in, blocks out. Nothing of a run
// survives the call.
#include "render/markdown.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "render/markdown_events.hpp"
#include "render/markup.hpp"
#include "util/text.hpp"

namespace memwarden {

namespace {

enum class BlockKind { none, heading, paragraph, list_item };

struct TableState {
    TableBlock table;                // the rows done
    std::vector<std::string> cells;  // of the current row
    std::string cell;                // text of the current cell
    bool in_header = false;
};

struct CodeState {
    CodeBlock block;   // the lines done
    std::string text;  // of the part parsed now
};

class MarkdownRun {
public:
    std::vector<RenderBlock> take() {
        flush_held();
        close();
        // Grown by doubling, the list may hold twice what a long report needs
        // for as long as the report is shown.
        blocks_.shrink_to_fit();
        return std::move(blocks_);
    }

    // A piece that `resumes` goes on with the table or code block cut at the
    // end of the piece before; one `cut_at_end` stops inside its last block.
    void begin_piece(bool resumes, bool cut_at_end) {
        resume_ = resumes;
        cut_at_end_ = cut_at_end;
    }

    void handle(const MdEvent& event) {
        // The header and delimiter rows a resumed table repeats are not its
        // rows again.
        if (skip_head_) {
            if (event.kind == MdEventKind::end && event.tag == MdTag::table_head) skip_head_ = false;
            return;
        }
        const bool resume = std::exchange(resume_, false);
        if (resume && event.kind == MdEventKind::start && resume_held(event.tag)) return;
        flush_held();
        switch (event.kind) {
            case MdEventKind::start:
                start(event);
                break;
            case MdEventKind::end:
                end(event.tag);
                break;
            case MdEventKind::text:
                text(event.text);
                break;
            case MdEventKind::code:
                inline_code(event.text);
                break;
            case MdEventKind::html:
                html(event.text);
                break;
            case MdEventKind::soft_break:
                line_break(" ");
                break;
            case MdEventKind::hard_break:
                line_break("\n");
                break;
            case MdEventKind::rule:
                close();
                blocks_.emplace_back(rule_block());
                break;
        }
    }

private:
    void start(const MdEvent& event) {
        switch (event.tag) {
            case MdTag::paragraph:
                // Paragraphs inside a list item add to the item's label.
                if (open_ == BlockKind::none) open_ = BlockKind::paragraph;
                break;
            case MdTag::heading:
                close_keeping();
                heading_class_ = event.heading_level == 1   ? "memwarden-md-h1"
                                 : event.heading_level == 2 ? "memwarden-md-h2"
                                                            : "memwarden-md-h3";
                open_ = BlockKind::heading;
                break;
            case MdTag::code_block:
                close();
                code_.emplace();
                break;
            case MdTag::list:
                close_list_parent();
                lists_.push_back(event.list_start);
                break;
            case MdTag::item: {
                std::string marker = "• ";
                if (!lists_.empty() && lists_.back()) {
                    marker = fmt::format("{}. ", *lists_.back());
                    ++*lists_.back();
                }
                close_keeping();
                pending_ += escape_markup(marker);
                open_ = BlockKind::list_item;
                break;
            }
            case MdTag::table:
                close();
                table_.emplace();
                break;
            case MdTag::table_head:
                if (table_) table_->in_header = true;
                break;
            case MdTag::table_row:
                if (table_) table_->cells.clear();
                break;
            case MdTag::table_cell:
                in_cell_ = true;
                if (table_) table_->cell.clear();
                break;
            case MdTag::emphasis:
                pending_ += "<i>";
                break;
            case MdTag::strong:
                pending_ += "<b>";
                break;
            case MdTag::strikethrough:
                pending_ += "<s>";
                break;
            case MdTag::link:
                pending_ += fmt::format("<a href=\"{}\">", escape_markup(event.text));
                break;
            default:
                break;
        }
    }

    void end(MdTag tag) {
        switch (tag) {
            case MdTag::paragraph:
            case MdTag::block_quote:
                close_paragraph();
                break;
            case MdTag::heading:
            case MdTag::item:
                close();
                break;
            case MdTag::code_block:
                if (code_) {
                    append_code_lines(code_->block, code_->text);
                    code_->text.clear();
                    held_ = std::move(*code_);
                    code_.reset();
                    if (!cut_at_end_) flush_held();
                }
                break;
            case MdTag::list:
                if (!lists_.empty()) lists_.pop_back();
                break;
            case MdTag::table:
                if (table_) {
                    held_ = std::move(*table_);
                    table_.reset();
                    if (!cut_at_end_) flush_held();
                }
                break;
            case MdTag::table_head:
                if (table_) {
                    if (!table_->cells.empty()) add_row(true);
                    table_->in_header = false;
                }
                break;
            case MdTag::table_row:
                if (table_) {
                    add_row(table_->in_header);
                }
                break;
            case MdTag::table_cell:
                if (table_) {
                    table_->cells.push_back(trim(table_->cell));
                    table_->cell.clear();
                }
                in_cell_ = false;
                break;
            case MdTag::emphasis:
                pending_ += "</i>";
                break;
            case MdTag::strong:
                pending_ += "</b>";
                break;
            case MdTag::strikethrough:
                pending_ += "</s>";
                break;
            case MdTag::link:
                pending_ += "</a>";
                break;
            default:
                break;
        }
    }

    void add_row(bool header) {
        table_->table.cells.add_row(header);
        for (const std::string& cell : table_->cells) table_->table.cells.add_cell(cell);
        table_->cells.clear();
    }

    bool cell_active() const { return table_ && in_cell_; }

    void text(const std::string& text) {
        if (cell_active()) {
            table_->cell += text;
        } else if (code_) {
            code_->text += text;
        } else {
            e820_text(text);
        }
    }

    void inline_code(const std::string& code) {
        if (cell_active()) {
            table_->cell += code;
        } else if (code_) {
            code_->text += code;
        } else {
            pending_ += fmt::format("<span font_family=\"monospace\">{}</span>", escape_markup(code));
        }
    }

    // HTML is shown as text, never interpreted.
    void html(const std::string& html) {
        if (cell_active()) {
            table_->cell += html;
        } else if (code_) {
            code_->text += html;
        } else {
            pending_ += escape_markup(html);
        }
    }

    // `markup` is what a break adds to a label: a blank for a soft break, a
    // line feed for a hard one.
    void line_break(const char* markup) {
        const bool hard = markup[0] == '\n';
        if (cell_active()) {
            table_->cell += ' ';
        } else if (code_) {
            code_->text += '\n';
        } else if (hard || open_ != BlockKind::none) {
            pending_ += markup;
        }
    }

    // Dumped kernel lines ("BIOS-e820: [mem ...] usable") leave the running
    // text and become coloured code boxes, one per entry.
    void e820_text(const std::string& text) {
        static constexpr std::string_view kMarker = "BIOS-e820:";
        const std::size_t first = text.find(kMarker);
        if (first != std::string::npos) {
            const std::string prefix = trim_end(std::string_view(text).substr(0, first));
            std::vector<std::string> pieces;
            std::string_view rest = std::string_view(text).substr(first + kMarker.size());
            while (true) {
                const std::size_t next = rest.find(kMarker);
                const std::string part = trim(rest.substr(0, next));
                if (!part.empty()) pieces.push_back(fmt::format("BIOS-e820: {}", part));
                if (next == std::string_view::npos) break;
                rest = rest.substr(next + kMarker.size());
            }
            if (!pieces.empty()) {
                if (!prefix.empty()) {
                    if (open_ == BlockKind::none) open_ = BlockKind::paragraph;
                    pending_ += colorize(prefix);
                }
                close();
                for (const std::string& piece : pieces) {
                    if (auto block = code_block(piece)) blocks_.emplace_back(std::move(*block));
                }
                return;
            }
        }
        // The markers neither start nor end with a blank: the text holds one
        // when its trimmed form does.
        if (text.find("BIOS-e820") != std::string::npos || text.find("[mem 0x") != std::string::npos ||
            text.find("[mem 0X") != std::string::npos) {
            close();
            if (auto block = code_block(trim(text))) blocks_.emplace_back(std::move(*block));
            return;
        }
        pending_ += colorize(text);
    }

    const char* open_class() const {
        switch (open_) {
            case BlockKind::heading:
                return heading_class_.c_str();
            case BlockKind::paragraph:
                return "memwarden-md-p";
            case BlockKind::list_item:
                return "memwarden-md-li";
            case BlockKind::none:
                break;
        }
        return "";
    }

    void close() {
        if (open_ != BlockKind::none) {
            // An inline tag cut by a block boundary is closed here and its
            // stray end dropped from the next label, so neither label fails
            // to parse.
            for (LabelBlock& label : label_blocks(balance_markup_tags(pending_), open_class()))
                blocks_.emplace_back(std::move(label));
        }
        pending_.clear();
        open_ = BlockKind::none;
    }

    // With no block open, what is pending (an HTML comment, an inline tag)
    // stands before what the next block adds.
    void close_keeping() {
        if (open_ != BlockKind::none) close();
    }

    void close_paragraph() {
        if (open_ == BlockKind::paragraph) close();
    }

    void close_list_parent() {
        if (open_ == BlockKind::paragraph || open_ == BlockKind::list_item) close();
    }

    std::vector<RenderBlock> blocks_;
    std::string pending_;
    BlockKind open_ = BlockKind::none;
    std::string heading_class_;
    // A table or code block ended by the end of a piece, held until it is
    // known whether the next piece goes on with it.
    bool resume_held(MdTag tag) {
        if (tag == MdTag::table && std::holds_alternative<TableState>(held_)) {
            table_ = std::move(std::get<TableState>(held_));
            skip_head_ = true;
        } else if (tag == MdTag::code_block && std::holds_alternative<CodeState>(held_)) {
            code_ = std::move(std::get<CodeState>(held_));
        } else {
            return false;
        }
        held_ = std::monostate();
        return true;
    }

    void flush_held() {
        if (auto* table = std::get_if<TableState>(&held_); table && table->table.cells.rows() > 0) {
            table->table.cells.shrink_to_fit();
            blocks_.emplace_back(std::move(table->table));
        } else if (auto* code = std::get_if<CodeState>(&held_); code && !code->block.lines.empty()) {
            blocks_.emplace_back(std::move(code->block));
        }
        held_ = std::monostate();
    }

    std::optional<CodeState> code_;
    std::optional<TableState> table_;
    std::variant<std::monostate, TableState, CodeState> held_;
    bool resume_ = false;
    bool cut_at_end_ = false;
    bool skip_head_ = false;
    bool in_cell_ = false;
    std::vector<std::optional<uint64_t>> lists_;
};

}  // namespace
std::vector<RenderBlock> markdown_blocks(std::string_view text, std::size_t piece_bytes) {
    // One run across the pieces: what a piece leaves pending (an HTML
    // comment, a cut inline tag) joins the next block as it would unsplit.
    MarkdownRun run;
    const std::vector<MarkdownPiece> pieces = markdown_parts(text, piece_bytes, true);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        run.begin_piece(!pieces[i].head.empty(), i + 1 < pieces.size() && !pieces[i + 1].head.empty());
        for_each_markdown_event(pieces[i].head, pieces[i].body, [&run](const MdEvent& event) { run.handle(event); });
    }
    return run.take();
}

}  // namespace memwarden
