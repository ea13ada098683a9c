#include "records/json_walk.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace memwarden {
namespace {

bool is_stream_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// What may follow a number or a literal; anything else ("12x") spoils it.
bool ends_scalar(char c) {
    switch (c) {
        case ' ':
        case '\n':
        case '\t':
        case '\r':
        case '"':
        case '[':
        case ']':
        case '{':
        case '}':
        case ',':
        case ':':
            return true;
        default:
            return false;
    }
}

// Whether the brace at `brace` cannot open an object, with the byte that says
// so at hand: after white space comes neither a key nor the closing brace.
bool fails_at_once(const char* brace, const char* end) {
    const char* p = brace + 1;
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p != end && *p != '"' && *p != '}';
}

// The first "{" from `p` on, or `end`; the first few bytes one by one, as
// braces come in runs in broken text.
const char* next_brace(const char* p, const char* end) {
    for (const char* near = p + std::min<std::ptrdiff_t>(end - p, 16); p != near; ++p)
        if (*p == '{') return p;
    const void* hit = std::memchr(p, '{', static_cast<std::size_t>(end - p));
    return hit ? static_cast<const char*>(hit) : end;
}

bool starts_scalar(char c) {
    return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

}  // namespace

void JsonWalk::run() {
    while (true) {
        const std::string_view view = at_hand(pos_, pos_);
        if (view.empty()) return;
        // White space, and braces that fail at once with what follows them
        // at hand, pass here without a step each: runs of them are common
        // in broken text.
        const char* p = view.data();
        const char* const end = p + view.size();
        bool seeking = false;
        // Records that lie whole in the view and hold only what records
        // mostly do are found here too, one after another: a timeline of
        // millions of small ones costs little more than reading it. A held
        // check still to be answered takes the longer road.
        const bool plain = !quick_ && held_.open() == 0;
        while (p != end) {
            if (is_stream_space(*p)) {
                ++p;
                continue;
            }
            if (*p != '{') break;
            if (!fails_at_once(p, end)) {
                const std::size_t start = pos_ + static_cast<std::size_t>(p - view.data());
                const char* const close = plain ? plain_record(p, end, start) : nullptr;
                if (close == nullptr) {
                    not_plain_ = plain ? start : JsonScan::kNone;
                    break;
                }
                p = close;
                continue;
            }
            p = next_brace(p + 1, end);
            if (p == end) seeking = true;
        }
        pos_ += static_cast<std::size_t>(p - view.data());
        if (seeking) {
            seek_brace(pos_);
            continue;
        }
        if (p == end) continue;
        const char first = *p;
        if (first == '{') {
            object_at();
        } else if (first == '[' || first == '"') {
            value_at(first);
        } else if (starts_scalar(first)) {
            scalar_at();
        } else {
            seek_brace(pos_ + 1);
        }
    }
}

std::string_view JsonWalk::at_hand(std::size_t offset, std::size_t keep) {
    if (offset < view_offset_ || offset - view_offset_ >= view_.size()) {
        view_ = text_.from(offset, keep);
        view_offset_ = offset;
        return view_;
    }
    return view_.substr(offset - view_offset_);
}

JsonScan& JsonWalk::free_scan() {
    // The held check answers only for starts still ahead.
    while (held_.open() > 0 && held_.frame(0).start < pos_) held_.drop_outermost();
    return held_.open() == 0 ? held_ : scratch_;
}

void JsonWalk::object_at() {
    const std::size_t start = pos_;
    if (!may_open(start)) {
        seek_brace(start + 1);
        return;
    }
    if (known(start)) return;
    if (quick_) {
        if (const std::size_t length = quick_(start, at_hand(start, start))) {
            pos_ = start + length;
            return;
        }
    }
    if (start != not_plain_) {
        const std::string_view view = at_hand(start, start);
        if (const char* close = plain_record(view.data(), view.data() + view.size(), start)) {
            pos_ = start + static_cast<std::size_t>(close - view.data());
            return;
        }
    }
    JsonScan& scan = free_scan();
    scan.start(start, '{');
    if (run_scan(scan) == JsonScan::Status::Closed) {
        record(scan);
        pos_ = scan.at();
        return;
    }
    after_failure(scan);
}

void JsonWalk::value_at(char first) {
    // Not an object: only whether it is one whole value matters, unless the
    // check went past the nesting limit and on to an object inside it.
    const std::size_t start = pos_;
    JsonScan& scan = free_scan();
    scan.start(start, first);
    if (run_scan(scan) == JsonScan::Status::Closed) {
        if (scan.closed_start() != start) record(scan);
        pos_ = scan.at();
        return;
    }
    after_failure(scan);
}

bool JsonWalk::known(std::size_t start) {
    free_scan();
    if (held_.open() == 0 || held_.frame(0).start != start) return false;
    // A check that stopped at a wrong byte or at the end of the text stops
    // there for every container it held open. One that stopped at the
    // nesting limit goes on from there for the next of them, one level less
    // deep.
    if (held_.too_deep() && run_scan(held_) == JsonScan::Status::Closed) {
        record(held_);
        pos_ = held_.at();
        return true;
    }
    after_failure(held_);
    return true;
}

JsonScan::Status JsonWalk::run_scan(JsonScan& scan) {
    while (true) {
        // What the walk may come back to: the first brace to try should the
        // value fail, or where the check stands.
        const std::size_t first = scan.open() > 0 ? scan.frame(0).first_brace : scan.string_first_brace();
        const std::string_view view = at_hand(scan.at(), std::min(first, scan.at()));
        if (view.empty()) return scan.finish();
        const JsonScan::Status status = scan.run(view.data(), view.size());
        if (status != JsonScan::Status::More) return status;
    }
}

void JsonWalk::after_failure(const JsonScan& scan) {
    // Every brace the check passed before its first brace to try fails at
    // once, and so does the walk from each of them: it goes on there, or
    // where the check stopped when there is none.
    const std::size_t first = scan.open() > 0 ? scan.frame(0).first_brace : scan.string_first_brace();
    if (first != JsonScan::kNone) {
        pos_ = first;
    } else {
        seek_brace(scan.at());
    }
}

void JsonWalk::record(const JsonScan& scan) {
    record(scan.closed_start(), scan.at() - scan.closed_start(), scan.closed_values(), scan.closed_marks());
}

void JsonWalk::record(std::size_t start, std::size_t length, std::size_t values, std::size_t marks) {
    // An object holding more values than the budget is passed whole, its
    // inner objects unread.
    if (values > kJsonValueBudget) return;
    found_(FoundRecord{start, length, marks});
}

const char* JsonWalk::plain_record(const char* p, const char* end, std::size_t start) {
    std::size_t values = 0;
    std::size_t marks = 0;
    const char* const close = plain_object_end(p, end, values, marks);
    if (close != nullptr) record(start, static_cast<std::size_t>(close - p), values, marks);
    return close;
}

bool JsonWalk::may_open(std::size_t start) {
    for (std::size_t at = start + 1;;) {
        const std::string_view view = at_hand(at, start);
        if (view.empty()) return false;
        for (const char c : view) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c == '"' || c == '}';
        }
        at += view.size();
    }
}

void JsonWalk::seek_brace(std::size_t from) {
    for (pos_ = from;;) {
        const std::string_view view = at_hand(pos_, pos_);
        if (view.empty()) return;
        const char* const brace = next_brace(view.data(), view.data() + view.size());
        pos_ += static_cast<std::size_t>(brace - view.data());
        if (brace != view.data() + view.size()) return;
    }
}

void JsonWalk::scalar_at() {
    // Lexically the scalar runs to the next delimiter, and it counts when
    // that stretch is one number or literal, as a document: a NUL after the
    // token ends the text there, whatever follows it.
    const char first = at_hand(pos_, pos_)[0];
    const bool number = first == '-' || (first >= '0' && first <= '9');
    const char* const word = first == 't' ? "true" : first == 'f' ? "false" : "null";
    const std::size_t word_length = std::strlen(word);
    NumberScan scan;
    std::size_t matched = 0;
    enum class Verdict { Taking, Valid, Invalid } verdict = Verdict::Taking;
    const auto whole = [&] { return number ? scan.complete() && !scan.overflows() : matched == word_length; };
    std::size_t at = pos_;
    while (true) {
        const std::string_view view = at_hand(at, at);
        if (view.empty()) break;
        std::size_t stop = 0;
        while (stop < view.size() && !ends_scalar(view[stop])) ++stop;
        const std::string_view piece = view.substr(0, stop);
        std::size_t taken = piece.size();
        if (verdict == Verdict::Taking && number) {
            taken = scan.take(piece.data(), piece.size());
        } else if (verdict == Verdict::Taking) {
            taken = 0;
            while (taken < piece.size() && matched < word_length && piece[taken] == word[matched]) {
                ++taken;
                ++matched;
            }
        }
        if (verdict == Verdict::Taking && taken < piece.size()) {
            verdict = piece[taken] == '\0' && whole() ? Verdict::Valid : Verdict::Invalid;
        }
        at += stop;
        if (stop < view.size()) break;
    }
    if (verdict == Verdict::Taking) verdict = whole() ? Verdict::Valid : Verdict::Invalid;
    if (verdict == Verdict::Valid) {
        pos_ = at;
    } else {
        // The stretch holds no brace.
        seek_brace(at);
    }
}

}  // namespace memwarden
