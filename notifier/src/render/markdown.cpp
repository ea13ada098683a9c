// The Markdown renderer's decisions: events in, blocks out. Nothing of a run
// survives the call.
#include "render/markdown.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <optional>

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

class MarkdownRun {
public:
    std::vector<RenderBlock> take() {
        close();
        return std::move(blocks_);
    }

    void handle(const MdEvent& event) {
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
            case MdTag::code_block: {
                const std::string code = code_.value_or(std::string());
                code_.reset();
                if (auto block = code_block(code)) blocks_.emplace_back(std::move(*block));
                break;
            }
            case MdTag::list:
                if (!lists_.empty()) lists_.pop_back();
                break;
            case MdTag::table: {
                std::optional<TableState> table = std::move(table_);
                table_.reset();
                if (table && table->table.cells.rows() > 0) {
                    table->table.cells.shrink_to_fit();
                    blocks_.emplace_back(std::move(table->table));
                }
                break;
            }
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
            *code_ += text;
        } else {
            e820_text(text);
        }
    }

    void inline_code(const std::string& code) {
        if (cell_active()) {
            table_->cell += code;
        } else if (code_) {
            *code_ += code;
        } else {
            pending_ += fmt::format("<span font_family=\"monospace\">{}</span>", escape_markup(code));
        }
    }

    // HTML is shown as text, never interpreted.
    void html(const std::string& html) {
        if (cell_active()) {
            table_->cell += html;
        } else if (code_) {
            *code_ += html;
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
            *code_ += '\n';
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
        const std::string trimmed = trim(text);
        if (trimmed.find("BIOS-e820") != std::string::npos || trimmed.find("[mem 0x") != std::string::npos ||
            trimmed.find("[mem 0X") != std::string::npos) {
            close();
            if (auto block = code_block(trimmed)) blocks_.emplace_back(std::move(*block));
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
            if (auto label = label_block(balance_markup_tags(pending_), open_class()))
                blocks_.emplace_back(std::move(*label));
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
    std::optional<std::string> code_;
    std::optional<TableState> table_;
    bool in_cell_ = false;
    std::vector<std::optional<uint64_t>> lists_;
};

}  // namespace

namespace {

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Leading blanks, a tab counting as enough to make the line indented code.
std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    for (const char c : line) {
        if (c == '\t') return 4;
        if (c != ' ') break;
        ++n;
    }
    return n;
}

struct Fence {
    char mark = 0;
    std::size_t length = 0;
};

// A code fence at the start of `rest`: three or more backticks or tildes;
// backticks only when no backtick follows on the line.
std::optional<Fence> fence_of(std::string_view rest) {
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
    const std::size_t length = rest.find_first_not_of(rest[0]);
    const std::size_t run = length == std::string_view::npos ? rest.size() : length;
    if (run < 3) return std::nullopt;
    if (rest[0] == '`' && rest.find('`', run) != std::string_view::npos) return std::nullopt;
    return Fence{rest[0], run};
}

bool closes(const Fence& open, std::string_view rest) {
    std::size_t run = 0;
    while (run < rest.size() && rest[run] == open.mark) ++run;
    return run >= open.length && blank(rest.substr(run));
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (g_ascii_tolower(text[i]) != prefix[i]) return false;
    return true;
}

bool contains_nocase(std::string_view text, std::string_view needle) {
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (starts_with_nocase(text.substr(i), needle)) return true;
    return false;
}

// The end marker of a raw-HTML block that a blank line does not end (script
// and the like, comments, processing instructions, declarations, CDATA);
// empty when `rest` opens none.
std::string_view html_end_of(std::string_view rest) {
    if (rest.empty() || rest[0] != '<') return {};
    constexpr std::string_view kTags[][2] = {
        {"script", "</script>"}, {"pre", "</pre>"}, {"style", "</style>"}, {"textarea", "</textarea>"}};
    for (const auto& [name, end] : kTags) {
        if (!starts_with_nocase(rest.substr(1), name)) continue;
        const std::string_view after = rest.substr(1 + name.size());
        if (after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == '>' || after[0] == '\r') return end;
    }
    if (rest.substr(0, 4) == "<!--") return "-->";
    if (rest.substr(0, 2) == "<?") return "?>";
    if (rest.substr(0, 9) == "<![CDATA[") return "]]>";
    if (rest.size() > 2 && rest[1] == '!' && g_ascii_isalpha(rest[2])) return ">";
    return {};
}

// A line at the left margin that a list before a blank line could take as
// its next item, or that the parser may read differently at the start of a
// document (a byte order mark).
bool may_continue(std::string_view line) {
    const char c = line[0];
    if (c == '-' || c == '+' || c == '*') return true;
    if (g_ascii_isdigit(c)) return true;
    return static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::vector<std::string_view> markdown_pieces(std::string_view text, std::size_t piece_bytes) {
    const std::vector<std::string_view> whole{text};
    if (text.size() <= piece_bytes) return whole;
    // A link reference may be defined anywhere and used anywhere: such a text
    // is parsed whole.
    if (text.find("]:") != std::string_view::npos) return whole;
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    std::optional<Fence> fence;
    std::string_view html_end;  // of the raw-HTML block open
    bool after_blank = true;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return whole;
        const std::size_t indent = indent_of(line);
        const std::string_view rest = line.substr(std::min(indent, line.size()));
        if (fence) {
            if (indent < 4 && closes(*fence, rest)) fence.reset();
        } else if (!html_end.empty()) {
            if (contains_nocase(line, html_end)) html_end = {};
        } else if (!blank(line)) {
            // Where a fence or an HTML block may be read as something else (a
            // list item's content, a table row, a paragraph's line), the
            // tracking here could go wrong: parse the whole text.
            const std::optional<Fence> opens = indent < 4 ? fence_of(rest) : std::nullopt;
            const std::string_view html = indent < 4 ? html_end_of(rest) : std::string_view();
            if ((opens || !html.empty()) && (indent > 0 || !after_blank)) return whole;
            if (after_blank && indent == 0 && !may_continue(line) && start - piece_start >= piece_bytes) {
                pieces.push_back(text.substr(piece_start, start - piece_start));
                piece_start = start;
            }
            if (opens) {
                fence = opens;
            } else if (!html.empty() && !contains_nocase(line, html)) {
                html_end = html;
            }
        }
        after_blank = blank(line);
        start = next;
    }
    pieces.push_back(text.substr(piece_start));
    return pieces;
}

std::vector<RenderBlock> markdown_blocks(std::string_view text, std::size_t piece_bytes) {
    // One run across the pieces: what a piece leaves pending (an HTML
    // comment, a cut inline tag) joins the next block as it would unsplit.
    MarkdownRun run;
    for (const std::string_view piece : markdown_pieces(text, piece_bytes)) {
        for_each_markdown_event(piece, [&run](const MdEvent& event) { run.handle(event); });
    }
    return run.take();
}

}  // namespace memwarden
