#pragma once
// The tolerant reader's walk over a stream of JSON values (the timeline):
// each top-level object that parses is a record, what does not parse is
// skipped, and the walk resynchronises at the next "{", even one nested in
// the broken text, so that a line cut short loses only itself. The walk reads
// its text once, start to end, a window at a time. An object that fails
// sends it back only to the first brace inside it that is not refused at once
// (none, in a broken string of any size), and the containers still open where
// a check stopped answer for the braces that open them, so a chain of objects
// deeper than the nesting limit is read once, not once per brace.
#include <cstddef>
#include <functional>
#include <string_view>

#include "records/json_scan.hpp"
#include "util/text_window.hpp"

namespace memwarden {

// A record the walk found: where it stands, and what its cost needs.
struct FoundRecord {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t marks = 0;  // its "{", "[" and "," outside strings
};

class JsonWalk {
public:
    // Builds the object at `offset`, whose bytes at hand start `at_hand`,
    // when it is small and lies whole among them: its length, or 0 when the
    // walk is to check it instead.
    using QuickBuild = std::function<std::size_t(std::size_t offset, std::string_view at_hand)>;

    JsonWalk(TextSource& text, std::function<void(const FoundRecord&)> found, QuickBuild quick = {})
        : text_(text), found_(std::move(found)), quick_(std::move(quick)) {}

    // Walks the whole text, calling `found` for each record in text order.
    void run();

private:
    void object_at();
    void value_at(char first);
    void scalar_at();
    // The object at `start` as a failed check still holding it open knows
    // it; false when none does.
    bool known(std::size_t start);
    // Whether the brace at `start` can open an object: white space, then a
    // key or the closing brace. Nearly every failed start fails here.
    bool may_open(std::size_t start);
    // Goes on to the first "{" at or after `from`.
    void seek_brace(std::size_t from);
    JsonScan::Status run_scan(JsonScan& scan);
    // Where the walk goes on after `scan` failed.
    void after_failure(const JsonScan& scan);
    void record(const JsonScan& scan);
    void record(std::size_t start, std::size_t length, std::size_t values, std::size_t marks);
    // The object at `start`, whose "{" is at `p` with the bytes up to `end`
    // at hand, found the quick way: past its end, or null for the scan to
    // decide.
    const char* plain_record(const char* p, const char* end, std::size_t start);
    JsonScan& free_scan();
    // The bytes from `offset` on, from the view last given when it holds
    // them: most records are read from one view in several steps.
    std::string_view at_hand(std::size_t offset, std::size_t keep);

    TextSource& text_;
    std::function<void(const FoundRecord&)> found_;
    QuickBuild quick_;
    std::size_t pos_ = 0;
    std::string_view view_;
    std::size_t view_offset_ = 0;
    // A failed check whose containers lie ahead, and room for a check of a
    // start that is not one of them.
    JsonScan held_;
    JsonScan scratch_;
    // The object the quick way just failed on: its check goes straight to
    // the scan rather than the quick way again.
    std::size_t not_plain_ = JsonScan::kNone;
};

}  // namespace memwarden
