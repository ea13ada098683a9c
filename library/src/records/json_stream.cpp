#include "records/json_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "records/json_resume.hpp"
#include "records/json_strict.hpp"
#include "util/record_count.hpp"

namespace memwarden {
namespace {

using json_detail::kShortestOverBudget;
using json_detail::StrictParser;
using json_detail::value_over_budget;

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

bool starts_scalar(char c) {
    return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

// Length of the scalar (a number or a literal) at `pos`, lexically: up to the
// next delimiter. Whether it is valid JSON is for the strict parser to say.
std::size_t scalar_extent(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && !ends_scalar(text[end])) ++end;
    return end - pos;
}

// Objects up to this size are built as they are parsed; a larger one is
// checked first, so a broken one of any size never becomes a tree.
constexpr std::size_t kBuildWindow = std::size_t{64} << 10;
// So an object built in the window never holds more values than the budget.
static_assert(kBuildWindow < kShortestOverBudget);

// The length of the string, number or literal at the start of `rest`; 0 when
// there is none.
std::size_t leading_scalar(std::string_view rest) {
    std::size_t length = 0;
    return StrictParser<false>(rest).leading(nullptr, length) ? length : 0;
}

enum class Lead {
    Broken,      // no object starts here
    OverBudget,  // a whole object, holding more values than the budget
    Object,      // a whole object, to be visited
};

// The object at `pos` (a "{") and its length; with `Build`, into `object`.
// When there is none, `length` reaches to the last of the starts that follow
// and are known to fail with it, with no other "{" between them (0 when none
// is known). An object larger than the build window is checked, then counted,
// before it is built.
template <bool Build>
Lead leading_object(std::string_view text, std::size_t pos, ObjectResumer& resumer, std::optional<Json>& object,
                    std::size_t& length) {
    const std::string_view rest = text.substr(pos);
    length = 0;
    // Nearly every failed start fails here, at once: what follows an opening
    // brace can only be white space, a key or the closing brace.
    std::size_t i = 1;
    while (i < rest.size() && is_stream_space(rest[i]) && rest[i] != '\f') ++i;
    if (i == rest.size() || (rest[i] != '"' && rest[i] != '}')) return Lead::Broken;
    const auto whole = [&] {
        const std::string_view value = rest.substr(0, length);
        if (value_over_budget(value)) return Lead::OverBudget;
        if constexpr (Build) {
            if (!StrictParser<true>(value).leading(&object.emplace(), length)) return Lead::Broken;
        }
        return Lead::Object;
    };
    switch (resumer.known(pos, length)) {
        case ObjectResumer::Verdict::Broken:
            return Lead::Broken;
        case ObjectResumer::Verdict::Valid:
            return whole();
        case ObjectResumer::Verdict::Unknown:
            break;
    }
    const std::string_view window = rest.substr(0, kBuildWindow);
    if constexpr (Build) {
        if (StrictParser<true>(window).leading(&object.emplace(), length)) return Lead::Object;
    } else {
        if (StrictParser<false>(window).leading(nullptr, length)) return Lead::Object;
    }
    if (!resumer.check(pos, length)) {
        length = 0;
        return Lead::Broken;
    }
    return whole();
}

// The next "{" after `pos`; npos when there is none. Runs of braces are
// common in broken text, so the first few bytes are looked at one by one.
std::size_t next_brace(std::string_view text, std::size_t pos) {
    const std::size_t near = std::min(text.size(), pos + 17);
    for (std::size_t i = pos + 1; i < near; ++i)
        if (text[i] == '{') return i;
    return near == text.size() ? std::string_view::npos : text.find('{', near);
}

// How far a walk goes between two calls of its TextPassed.
constexpr std::size_t kPassPiece = std::size_t{8} << 20;

// `count` over `text` a piece at a time, each piece passed once counted; the
// count stops once it is over `limit`.
template <typename Count>
std::size_t count_in_pieces(std::string_view text, std::size_t limit, const TextPassed& passed, Count count) {
    std::size_t total = 0;
    for (std::size_t from = 0; from < text.size() && total <= limit; from += kPassPiece) {
        total += count(text.substr(from, kPassPiece), limit - std::min(limit, total));
        if (passed) passed(std::min(text.size(), from + kPassPiece));
    }
    return total;
}

// Each value ends where its lexical extent does: for a container or a string
// that is its closing character, which is where the strict parse of a valid
// one ends too (both stop at the nesting limit); for a scalar it is the next
// delimiter. A value is kept when the strict parse of that slice succeeds, so
// a container or a string is kept exactly when a strict parse from its start
// succeeds, and that parse stops at the first error: no failed start is read
// further than its first wrong byte. A start nested in a failed one is
// answered from where that check stopped, so a chain of objects deeper than
// the nesting limit is read once, not once per brace. An object holding more
// values than the budget is passed whole, its inner objects unread.
//
// With `Build`, `found` gets each object (Json&&) and where it stands (its
// offset and length); without, only where it stands, nothing being built.
template <bool Build, typename Found>
void read_stream(std::string_view text, Found&& found, const TextPassed& passed = {}) {
    ObjectResumer resumer(text, leading_scalar);
    std::size_t pos = 0;
    std::size_t next_pass = kPassPiece;
    while (pos < text.size()) {
        if (passed && pos >= next_pass) {
            passed(pos);
            next_pass = pos + kPassPiece;
        }
        const char first = text[pos];
        if (is_stream_space(first)) {
            ++pos;
            continue;
        }
        std::size_t length = 0;
        bool valid = false;
        if (first == '{') {
            std::optional<Json> object;
            const Lead lead = leading_object<Build>(text, pos, resumer, object, length);
            valid = lead != Lead::Broken;
            if (lead == Lead::Object) {
                if constexpr (Build) {
                    found(std::move(*object), pos, length);
                } else {
                    found(pos, length);
                }
            }
            // Passes the starts known to fail with this one.
            if (!valid) pos += length;
        } else if (first == '[' || first == '"') {
            // Not an object: only whether it is one whole value matters.
            valid = StrictParser<false>(text.substr(pos)).leading(nullptr, length);
        } else if (starts_scalar(first)) {
            length = scalar_extent(text, pos);
            valid = StrictParser<false>(text.substr(pos, length)).document(nullptr);
        }
        if (valid) {
            pos += length;
            continue;
        }
        // Resume at the next "{" after the failed start, even one nested in
        // the broken text: a line cut short loses only itself.
        pos = next_brace(text, pos);
    }
}

}  // namespace

std::optional<Json> parse_json_document(std::string_view text, const JsonKeyCheck& key_check) {
    // The parser would skip a byte-order mark silently; for us it is not
    // white space, so the document is not one JSON value.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    // A document of too many values is refused from a count that builds
    // nothing and stops at the first value past the budget; one too short to
    // hold that many goes straight to the parse.
    if (text.size() >= kShortestOverBudget) {
        // A document that fails the count for another reason is no document
        // to the parse either.
        if (!StrictParser<false, true>(text, kJsonValueBudget).document(nullptr)) return std::nullopt;
    }
    // The key check runs inside the strict parser: the general parser's
    // callback form rescans a container's items each time one of them closes,
    // so a document of many small objects in one array took seconds.
    StrictParser<true> parser(text);
    if (key_check) parser.check_keys(&key_check);
    Json value;
    if (!parser.document(&value)) return std::nullopt;
    return value;
}

std::size_t json_record_cost(std::string_view record) {
    // A line's first keys fill the fields of its event; only what stands
    // past them (an unknown key's containers, the pieces of a long list of
    // flags) makes values of its own, at about a tree node each.
    constexpr std::size_t kEvent = 384;
    constexpr std::size_t kFieldMarks = 16;
    constexpr std::size_t kValue = 64;
    const std::size_t marks = count_bytes_of(record, "{[,");
    return kEvent + record.size() + kValue * (marks - std::min(marks, kFieldMarks));
}

// Both budgets are met from the newest record back, so what happened last is
// never what is lost. A text that cannot hold more records than the budget,
// nor cost more, is read in one pass, as it always was: a realistic timeline
// takes that road. Any other is first walked by a pass that builds nothing
// and finds where its records stand; only the newest that fit both budgets
// are then built.
StreamRead for_each_json_object(std::string_view text, const std::function<void(Json&&)>& visit,
                                std::size_t record_budget, std::size_t cost_budget, const TextPassed& passed) {
    StreamRead result;
    // A text larger than the cost budget reckons at more than it, and needs
    // no count to say so: room for the most records there can be will do.
    const bool too_large = text.size() > cost_budget;
    const std::size_t braces =
        too_large ? record_budget
                  : std::min(record_budget + 1,
                             count_in_pieces(text, record_budget, passed, [](std::string_view piece, std::size_t left) {
                                 return count_byte_up_to(piece, '{', left);
                             }));
    if (!too_large && braces <= record_budget) {
        // Each record holds at least one brace, and its marks stand in the text.
        constexpr std::size_t kValue = 64;
        const std::size_t marks =
            count_in_pieces(text, static_cast<std::size_t>(-1), passed,
                            [](std::string_view piece, std::size_t) { return count_bytes_of(piece, "{[,"); });
        const std::size_t bound = braces * json_record_cost({}) + text.size() + kValue * marks;
        if (bound <= cost_budget) {
            read_stream<true>(
                text,
                [&](Json&& object, std::size_t pos, std::size_t length) {
                    ++result.read;
                    result.cost += json_record_cost(text.substr(pos, length));
                    visit(std::move(object));
                },
                passed);
            return result;
        }
    }
    struct Span {
        std::size_t start;
        std::size_t length;
    };
    if (record_budget == 0) {
        read_stream<false>(
            text, [&](std::size_t, std::size_t) { ++result.left_out; }, passed);
        return result;
    }
    if (braces == 0) return result;  // no object can start anywhere
    std::vector<Span> newest(std::min(record_budget, braces));
    std::size_t found = 0;
    read_stream<false>(
        text,
        [&](std::size_t start, std::size_t length) {
            newest[found % newest.size()] = Span{start, length};
            ++found;
        },
        passed);
    // The newest records back to the first that would pass either budget.
    std::size_t first = found;
    while (first > 0 && found - first < newest.size()) {
        const Span span = newest[(first - 1) % newest.size()];
        const std::size_t cost = json_record_cost(text.substr(span.start, span.length));
        if (cost > cost_budget - result.cost) break;
        result.cost += cost;
        --first;
    }
    for (std::size_t n = first; n < found; ++n) {
        const Span span = newest[n % newest.size()];
        Json object;
        std::size_t length = 0;
        // Found whole and within the value budget: this cannot fail.
        if (StrictParser<true>(text.substr(span.start, span.length)).leading(&object, length)) visit(std::move(object));
    }
    result.read = found - first;
    result.left_out = first;
    return result;
}

}  // namespace memwarden
