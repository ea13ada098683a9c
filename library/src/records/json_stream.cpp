#include "records/json_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "records/json_strict.hpp"
#include "records/json_walk.hpp"
#include "util/record_count.hpp"
#include "util/utf8_stream.hpp"

namespace memwarden {
namespace {

using json_detail::kShortestOverBudget;
using json_detail::StrictParser;
using json_detail::value_over_budget;

// Objects up to this size are built as they are parsed when the whole text
// is read in one pass; a larger one is checked first, so a broken one of any
// size never becomes a tree.
constexpr std::size_t kBuildWindow = std::size_t{64} << 10;
// So an object built in the window never holds more values than the budget.
static_assert(kBuildWindow < kShortestOverBudget);

// The cost of the smallest record there is, "{}": when less than that is
// left of the budget, nothing older can be read.
const std::size_t kLeastCost = json_record_cost(2, 1);

// A text that cannot hold more records than the budget, nor cost more, is
// read in one pass that builds each record as it finds it: a realistic
// timeline takes that road. Each record holds a brace, and its marks, and
// more, stand in the text.
bool fits_whole(std::string_view text, std::size_t record_budget, std::size_t cost_budget) {
    if (text.size() > cost_budget) return false;
    const std::size_t braces = count_byte_up_to(text, '{', record_budget);
    if (braces > record_budget) return false;
    constexpr std::size_t kValue = 64;
    return braces * json_record_cost(0, 0) + text.size() + kValue * count_bytes_of(text, "{[,") <= cost_budget;
}

// A record located by the walk, small enough that millions of them pass
// through the ring at little cost. A text read a window at a time is a file
// within its cap, far shorter than a length or a count of marks that this
// cannot hold.
struct Located {
    std::size_t offset;
    std::uint32_t length;
    std::uint32_t marks;

    std::size_t cost() const { return json_record_cost(length, marks); }
};

// The newest records located, in a ring of a fixed capacity.
class NewestRecords {
public:
    explicit NewestRecords(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    void push(const Located& record) {
        if (ring_.size() < capacity_) {
            ring_.push_back(record);
        } else {
            ring_[next_] = record;
        }
        // No division for each of millions of records.
        if (++next_ == capacity_) next_ = 0;
        ++found_;
    }
    std::size_t found() const { return found_; }
    std::size_t held() const { return ring_.size(); }
    // By its number among all found, while it is still held.
    const Located& at(std::size_t number) const { return ring_[number % capacity_]; }

private:
    std::size_t capacity_;
    std::size_t found_ = 0;
    std::size_t next_ = 0;  // where the next one goes
    std::vector<Located> ring_;
};

// Whether `bytes`, read again to be built, hold a record the walk could have
// found there: UTF-8, and within the budget of values.
bool still_a_record(std::string_view bytes) {
    Utf8Stream utf8;
    return utf8.take(bytes) && utf8.complete() && !value_over_budget(bytes);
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

std::size_t json_record_cost(std::size_t length, std::size_t marks) {
    // A line's first keys fill the fields of its event; only what stands
    // past them (an unknown key's containers and their items) makes values
    // of its own, at about a tree node each.
    constexpr std::size_t kEvent = 384;
    constexpr std::size_t kFieldMarks = 16;
    constexpr std::size_t kValue = 64;
    return kEvent + length + kValue * (marks - std::min(marks, kFieldMarks));
}

std::size_t json_record_cost(std::string_view record) {
    return json_record_cost(record.size(), count_json_marks(record));
}

StreamRead for_each_json_object(std::string_view text, const std::function<void(Json&&)>& visit,
                                std::size_t record_budget, std::size_t cost_budget) {
    WholeText whole(text);
    if (!fits_whole(text, record_budget, cost_budget))
        return for_each_json_object(whole, visit, record_budget, cost_budget);
    StreamRead result;
    const auto build = [&](std::string_view bytes, std::size_t cost) {
        Json object;
        std::size_t length = 0;
        // Found whole and within the value budget: this cannot fail.
        if (!StrictParser<true>(bytes).leading(&object, length)) return;
        ++result.read;
        result.cost += cost;
        visit(std::move(object));
    };
    JsonWalk walk(
        whole,
        [&](const FoundRecord& found) {
            build(text.substr(found.offset, found.length), json_record_cost(found.length, found.marks));
        },
        [&](std::size_t offset, std::string_view at_hand) -> std::size_t {
            Json object;
            std::size_t length = 0;
            if (!StrictParser<true>(at_hand.substr(0, kBuildWindow)).leading(&object, length)) return 0;
            ++result.read;
            result.cost += json_record_cost(text.substr(offset, length));
            visit(std::move(object));
            return length;
        });
    walk.run();
    return result;
}

// Both budgets are met from the newest record back, so what happened last is
// never what is lost: the walk locates every record, keeping the newest in a
// ring, and only those chosen are built, each from its bytes read again.
StreamRead for_each_json_object(TextSource& text, const std::function<void(Json&&)>& visit, std::size_t record_budget,
                                std::size_t cost_budget, const std::function<void(std::size_t)>& building) {
    NewestRecords newest(std::min(record_budget, static_cast<std::size_t>(-1) / 8) * 4);
    JsonWalk walk(text, [&](const FoundRecord& found) {
        if (found.length > UINT32_MAX || found.marks > UINT32_MAX) return;
        newest.push(
            Located{found.offset, static_cast<std::uint32_t>(found.length), static_cast<std::uint32_t>(found.marks)});
    });
    walk.run();
    text.walked();
    if (!text.usable()) return {};

    // From the newest back: a record that does not fit what is left is left
    // out on its own, and the older ones that fit are still read.
    const std::size_t found = newest.found();
    std::vector<std::size_t> chosen;
    std::size_t left = cost_budget;
    for (std::size_t back = 0; back < newest.held() && chosen.size() < record_budget && left >= kLeastCost; ++back) {
        const std::size_t number = found - 1 - back;
        const std::size_t cost = newest.at(number).cost();
        if (cost > left) continue;
        chosen.push_back(number);
        left -= cost;
    }
    if (building) building(chosen.size());

    StreamRead result;
    std::size_t oldest_read = found;
    for (auto number = chosen.rbegin(); number != chosen.rend(); ++number) {
        const Located& record = newest.at(*number);
        const std::optional<std::string_view> bytes = text.bytes(record.offset, record.length);
        if (!bytes || (text.may_change() && !still_a_record(*bytes))) continue;
        Json object;
        std::size_t length = 0;
        if (!StrictParser<true>(*bytes).leading(&object, length) || length != record.length) continue;
        ++result.read;
        result.cost += record.cost();
        oldest_read = std::min(oldest_read, *number);
        visit(std::move(object));
    }
    result.left_out = found - result.read;
    // The records read are the newest ones exactly when the oldest of them
    // is as far back as their count.
    result.left_out_older = result.read == 0 || oldest_read == found - result.read;
    return result;
}

}  // namespace memwarden
