// One budget for all that a load keeps: realistic states stay whole, and a
// package of many folders, pages or timeline fields, each within its own
// budget, keeps only its newest within the whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "records/captures.hpp"
#include "records/json_stream.hpp"
#include "records/load_budget.hpp"
#include "support/fixtures.hpp"
#include "support/synthetic_state.hpp"

namespace memwarden {
namespace {

using testing::TempDir;
using testing::write_file;

// The synthetic shapes at their largest realistic length: years of captures,
// every capture folder present in one of them.
TEST(LoadBudget, RealisticStatesLoadWhole) {
    for (const bench::Shape shape : {bench::Shape::year_all_captures}) {
        TempDir tmp;
        const bench::SyntheticState state = bench::write_synthetic_state(tmp / "state", shape, 24'000);
        LoadCuts cuts;
        const EventList events = load_captures(state.dir, 0, &cuts);
        EXPECT_EQ(events.size(), state.events) << bench::shape_name(shape);
        EXPECT_EQ(cuts, (LoadCuts{state.events, 0, state.capture_folders, 0})) << bench::shape_name(shape);
        // Every event's capture is there, the oldest too.
        EXPECT_FALSE(events.front()->hub().is_null()) << bench::shape_name(shape);
    }
}

// A state folder of boots, each naming a capture folder that holds a kernel
// log of its own: a distinct head, then NUL bytes, which are text and which
// a sparse file holds without writing them.
struct Folders {
    TempDir tmp;
    std::string state = tmp / "state";
    std::string timeline;

    void add(const std::string& folder, std::size_t bytes) {
        timeline += fmt::format(R"({{"ts":"t","event":"boot","boot_id":"b","dir":"/elsewhere/{}"}})", folder) + "\n";
        const std::string path = state + "/events/" + folder + "/dmesg-spd5118.txt";
        write_file(path, fmt::format("[    1.0] spd5118 {}: ", folder));
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
    }

    EventList load(unsigned workers, LoadCuts& cuts) {
        write_file(state + "/timeline.jsonl", timeline);
        return load_captures(state, workers, &cuts);
    }
};

// Just under the budget a load is whole; one folder more, and the oldest is
// left out, said, and read as a folder that is not there. Half a folder lies
// between the two, far beyond what the reckoning of the rest of a folder
// (its record, an empty meta.txt) or of the timeline could move.
TEST(LoadBudget, TheOldestFolderPastTheBudgetIsLeftOut) {
    constexpr std::size_t kFit = 200;
    // Larger than a folder read ahead, so each is read again in its turn.
    const std::size_t size = static_cast<std::size_t>(static_cast<double>(kLoadBudget) / (kFit + 0.5));
    Folders state;
    for (std::size_t n = 0; n <= kFit; ++n) state.add(fmt::format("f{}", n), size);
    const std::string all = state.timeline;
    for (const unsigned workers : {1u, 4u}) {
        LoadCuts cuts;
        state.timeline = all.substr(all.find('\n') + 1);  // f0 is named no more
        EventList events = state.load(workers, cuts);
        EXPECT_EQ(cuts, (LoadCuts{kFit, 0, kFit, 0})) << workers;

        state.timeline = all;
        events = state.load(workers, cuts);
        EXPECT_EQ(cuts, (LoadCuts{kFit + 1, 0, kFit, 1})) << workers;
        ASSERT_EQ(events.size(), kFit + 1);
        // The oldest is the one missing, as a folder that is not there.
        EXPECT_TRUE(events.front()->hub().is_null());
        EXPECT_TRUE(events.front()->dmesg_spd5118().empty());
        EXPECT_TRUE(events[1]->hub().is_object());
        EXPECT_EQ(events.back()->dmesg_spd5118().size(), size);
    }
}

// Newest is the newest event naming a folder: an old folder named again at
// the end is kept, and what is left out is what no recent event names.
// Folders that are not there are not counted among those left out.
TEST(LoadBudget, AFolderNamedAgainLatelyIsNew) {
    constexpr std::size_t kBytes = std::size_t{48} << 20;  // six fill the budget
    Folders state;
    for (std::size_t n = 0; n < 6; ++n) state.add(fmt::format("f{}", n), kBytes);
    state.timeline = R"({"event":"boot","dir":"missing-old"})"
                     "\n" +
                     state.timeline;
    state.timeline += R"({"event":"boot","dir":"f0"})"
                      "\n";
    LoadCuts cuts;
    const EventList events = state.load(0, cuts);
    EXPECT_EQ(cuts, (LoadCuts{8, 0, 5, 1}));
    EXPECT_FALSE(events.back()->dmesg_spd5118().empty());
    EXPECT_FALSE(events[1]->dmesg_spd5118().empty());  // f0, named again
    EXPECT_TRUE(events[2]->dmesg_spd5118().empty());   // f1, the oldest otherwise
    EXPECT_FALSE(events[3]->dmesg_spd5118().empty());
}

// One capture of more pages than the whole budget holds is left out unread,
// and with it every older one: what is read is always the newest. A value
// equal to one kept costs nothing more.
TEST(LoadBudget, PagesAndSharedValues) {
    Folders state;
    state.add("small", 100);
    state.timeline += R"({"event":"boot","dir":"pages"})"
                      "\n";
    for (int page = 0; page < 6; ++page) {
        const std::string path = fmt::format("{}/events/pages/spd-page0-{}.txt", state.state, page);
        write_file(path, "");
        // Sparse: nothing to write, 60 MiB of NUL bytes to read.
        ASSERT_EQ(::truncate(path.c_str(), off_t{60} << 20), 0);
    }
    LoadCuts cuts;
    EventList events = state.load(0, cuts);
    EXPECT_EQ(cuts, (LoadCuts{2, 0, 0, 2}));
    EXPECT_TRUE(events.back()->spd_page0().empty());
    EXPECT_TRUE(events.front()->dmesg_spd5118().empty());

    // Five hundred folders, each holding the same 1 MiB log: one copy kept.
    Folders same;
    for (std::size_t n = 0; n < 500; ++n) {
        same.timeline += fmt::format(R"({{"event":"boot","dir":"s{}"}})", n) + "\n";
        const std::string path = fmt::format("{}/events/s{}/dmesg-spd5118.txt", same.state, n);
        write_file(path, "");
        ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 20), 0);
    }
    events = same.load(0, cuts);
    EXPECT_EQ(cuts, (LoadCuts{500, 0, 500, 0}));
}

// The timeline's share: records whose unknown key holds many values, each
// within every budget of its own, keep only the newest that fit; the captures
// of those still load. A flags field is one string however many commas it
// holds: reckoned by its bytes, the newest record of two million of them
// leaves nothing older out.
TEST(LoadBudget, TimelineFieldsHaveTheirShare) {
    TempDir tmp;
    const std::string state = tmp / "state";
    std::string items;
    for (int n = 0; n < 2'000; ++n) items += n == 0 ? "[]" : ",[]";
    const std::string record = fmt::format(R"({{"event":"boot","dir":"f","x":[{}]}})", items);
    const std::size_t fit = kTimelineLoadShare / json_record_cost(record);
    ASSERT_GT(fit, 10u);
    std::string timeline;
    for (std::size_t n = 0; n < fit + 5; ++n) timeline += record + "\n";
    write_file(state + "/timeline.jsonl", timeline);
    write_file(state + "/events/f/meta.txt", "boot_kind=warm_reboot\n");
    LoadCuts cuts;
    const EventList events = load_captures(state, 0, &cuts);
    EXPECT_EQ(cuts, (LoadCuts{fit, 5, 1, 0}));
    ASSERT_EQ(events.size(), fit);
    EXPECT_EQ(std::string_view(events.back()->boot_kind), "warm_reboot");

    timeline.clear();
    for (int n = 0; n < 43; ++n)
        timeline += R"({"event":"boot","dir":"f"})"
                    "\n";
    timeline += fmt::format(R"({{"event":"boot","dir":"f","flags":"{}"}})", std::string(2'200'000, ',')) + "\n";
    write_file(state + "/timeline.jsonl", timeline);
    const EventList flagged = load_captures(state, 0, &cuts);
    EXPECT_EQ(cuts, (LoadCuts{44, 0, 1, 0}));
    ASSERT_EQ(flagged.size(), 44u);
    EXPECT_EQ(flagged.back()->flags.size(), 2'200'000u);
}

}  // namespace
}  // namespace memwarden

namespace memwarden {
namespace {

// A timeline too large to hold whole is read a window at a time: the same
// records, the same verdict on a byte that is not UTF-8, wherever it stands.
TEST(LoadBudget, ATimelineTooLargeToHoldReadsTheSame) {
    TempDir tmp;
    const std::string path = tmp / "timeline.jsonl";
    const auto write_at = [&](off_t offset, std::string_view text) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
        ::close(fd);
    };
    constexpr off_t kHole = off_t{200} << 20;  // NUL bytes: text, and no record
    write_at(0, "{\"event\":\"boot\",\"ts\":\"first\"}\n{\"event\":\"a\n");
    write_at(kHole, "\n{\"event\":\"boot\",\"ts\":\"last\"}\n");
    std::vector<std::string> stamps;
    LoadCuts cuts;
    for (const TimelineEvent& event : read_timeline(path, &cuts)) stamps.push_back(event.ts);
    EXPECT_EQ(stamps, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(cuts, (LoadCuts{2, 0, 0, 0}));

    // Where one window of the read (1 MiB) ends and the next begins.
    constexpr off_t kSeam = off_t{96} << 20;
    write_at(kSeam, "\xa9");
    EXPECT_TRUE(read_timeline(path, &cuts).empty());
    // A character the seam cuts is whole all the same.
    write_at(kSeam - 1, "\xc3");
    EXPECT_EQ(read_timeline(path).size(), 2u);
}

}  // namespace
}  // namespace memwarden
