// The timeline reader: the stream of JSON values and the events built from it,
// and the same stream handed over a few bytes at a time, as a file read in
// windows is, and in one view, where the walk takes what it can in strides:
// each must give the same records and counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_stream.hpp"
#include "records/schema.hpp"
#include "support/chopped_text.hpp"
#include "support/json_reference.hpp"

namespace {

struct Read {
    std::string objects;
    memwarden::StreamRead counts;
};

template <typename Text>
Read read(Text&& text, std::size_t records, std::size_t cost) {
    std::vector<memwarden::Json> objects;
    Read result;
    result.counts = memwarden::for_each_json_object(
        text, [&](memwarden::Json&& object) { objects.push_back(std::move(object)); }, records, cost);
    result.objects = memwarden::testing::typed(objects);
    for (const memwarden::Json& value : objects) {
        if (auto event = memwarden::timeline_event_from_value(value)) (void)memwarden::is_alert(*event);
    }
    return result;
}

bool same(const Read& a, const Read& b) {
    return a.objects == b.objects && a.counts.read == b.counts.read && a.counts.left_out == b.counts.left_out &&
           a.counts.cost == b.counts.cost && a.counts.left_out_older == b.counts.left_out_older;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte picks the window and a pair of small budgets.
    const unsigned pick = size > 0 ? data[0] : 0;
    const std::size_t piece = 1 + pick % 7;
    const std::size_t records = pick / 7 % 5;
    const std::size_t cost = (pick / 35 + 1) * 500;
    memwarden::testing::ChoppedText chopped(text, piece);
    memwarden::testing::ChoppedText one_view(text, size + 1);
    const Read whole = read(text, memwarden::kTimelineRecordBudget, static_cast<std::size_t>(-1));
    if (!same(whole, read(chopped, memwarden::kTimelineRecordBudget, static_cast<std::size_t>(-1))) ||
        !same(whole, read(one_view, memwarden::kTimelineRecordBudget, static_cast<std::size_t>(-1))))
        std::abort();
    const Read budgeted = read(text, records, cost);
    if (!same(budgeted, read(chopped, records, cost)) || !same(budgeted, read(one_view, records, cost))) std::abort();
    return 0;
}
