// One budget for all that a load keeps and one for all it reads: realistic
// states stay whole, and a package of many folders, pages or timeline fields,
// each within its own budget, keeps only what fits the whole, newest first,
// an item too large for what is left being left out on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "records/captures.hpp"
#include "records/folder_bytes.hpp"
#include "records/json_stream.hpp"
#include "records/load_budget.hpp"
#include "support/fixtures.hpp"
#include "support/synthetic_state.hpp"
#include "util/record_count.hpp"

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

// A folder too large for what the load has left is left out on its own:
// the older ones that still fit are read, and the cut says that what was
// left out is not all older than what was read.
TEST(LoadBudget, AFolderTooLargeIsLeftOutAlone) {
    const auto add_pages = [](Folders& state, const std::string& folder, int pages, off_t bytes) {
        state.timeline += fmt::format(R"({{"event":"boot","dir":"{}"}})", folder) + "\n";
        for (int page = 0; page < pages; ++page) {
            const std::string path = fmt::format("{}/events/{}/spd-page0-{}.txt", state.state, folder, page);
            write_file(path, folder);
            // Sparse: nothing to write, the rest NUL bytes to read.
            ASSERT_EQ(::truncate(path.c_str(), bytes), 0);
        }
    };
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        // The newest holds more than one folder may read: passed over unread.
        Folders pages;
        pages.add("small", 100);
        add_pages(pages, "pages", 6, off_t{60} << 20);
        LoadCuts cuts;
        EventList events = pages.load(workers, cuts);
        EXPECT_EQ(cuts, (LoadCuts{2, 0, 1, 1, true, false}));
        EXPECT_TRUE(events.back()->spd_page0().empty());
        EXPECT_EQ(events.front()->dmesg_spd5118().size(), 100u);

        // Three folders of 100 MiB: the third does not fit what the first
        // two left, the small one older than it does.
        Folders kept;
        kept.add("small", 100);
        for (const char* folder : {"c", "b", "a"}) add_pages(kept, folder, 2, off_t{50} << 20);
        events = kept.load(workers, cuts);
        EXPECT_EQ(cuts, (LoadCuts{4, 0, 3, 1, true, false}));
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0]->dmesg_spd5118().size(), 100u);
        EXPECT_TRUE(events[1]->spd_page0().empty());
        EXPECT_EQ(events[2]->spd_page0().size(), 2u);
        EXPECT_EQ(events[3]->spd_page0().size(), 2u);
    }
}

// What a load reads counts, whatever becomes of it: a text that is not
// UTF-8 keeps nothing, and one equal to a kept text shares it, yet each is
// read in full, and a hard link puts one file in every folder. 200 folders
// linking one 4 MiB file read 800 MiB; the newest 127 are what the load may
// read, whichever file it is.
TEST(LoadBudget, EveryByteReadCounts) {
    constexpr std::size_t kFolders = 200;
    constexpr off_t kBytes = off_t{4} << 20;
    const std::string meta = "boot_kind=cold_boot\n";
    // Each folder's meta.txt is read too.
    const std::size_t kRead = kLoadReadBudget / (kBytes + meta.size());
    const struct {
        const char* name;
        const char* file;
        const char* head;  // the rest NUL bytes
    } rows[] = {
        {"a page that is not UTF-8", "spd-page0-a.txt", "\xff"},
        {"a kernel log that is not UTF-8", "dmesg-spd5118.txt", "\xff"},
        {"a DIMM summary that is not UTF-8", "dimm-summary.txt", "\xff"},
        {"an equal kernel log", "dmesg-spd5118.txt", "[    1.0] spd5118 0-0051: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Folders state;
        const std::string original = state.tmp / row.file;
        write_file(original, row.head);
        ASSERT_EQ(::truncate(original.c_str(), kBytes), 0);
        for (std::size_t n = 0; n < kFolders; ++n) {
            const std::string folder = fmt::format("f{}", n);
            state.timeline += fmt::format(R"({{"event":"boot","dir":"{}"}})", folder) + "\n";
            write_file(fmt::format("{}/events/{}/meta.txt", state.state, folder), meta);
            ASSERT_EQ(::link(original.c_str(), fmt::format("{}/events/{}/{}", state.state, folder, row.file).c_str()),
                      0);
        }
        for (const unsigned workers : {1u, 4u}) {
            LoadCuts cuts;
            const EventList events = state.load(workers, cuts);
            EXPECT_EQ(cuts, (LoadCuts{kFolders, 0, kRead, kFolders - kRead})) << workers;
            ASSERT_EQ(events.size(), kFolders);
            EXPECT_TRUE(events[kFolders - kRead - 1]->meta().empty()) << workers;
            EXPECT_FALSE(events[kFolders - kRead]->meta().empty()) << workers;
        }
    }
}

// A value equal to one kept costs nothing more to keep: four hundred folders,
// each holding the same 1 MiB log, keep one copy and load whole.
TEST(LoadBudget, EqualValuesAreKeptOnce) {
    Folders same;
    for (std::size_t n = 0; n < 400; ++n) {
        same.timeline += fmt::format(R"({{"event":"boot","dir":"s{}"}})", n) + "\n";
        const std::string path = fmt::format("{}/events/s{}/dmesg-spd5118.txt", same.state, n);
        write_file(path, "");
        ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 20), 0);
    }
    LoadCuts cuts;
    const EventList events = same.load(0, cuts);
    EXPECT_EQ(cuts, (LoadCuts{400, 0, 400, 0}));
    EXPECT_TRUE(events.front()->capture->dmesg_spd5118.same_as(events.back()->capture->dmesg_spd5118));
}

// A JSON text is reckoned by what it makes: a string costs its bytes,
// whatever punctuation it holds, so a long string of commas in one member
// keeps its folder, and every older one, in the load.
TEST(LoadBudget, AStringCostsItsBytes) {
    const struct {
        std::string_view text;
        std::size_t marks;
    } rows[] = {
        {R"({"a":"x,\"{,","b":[1,2]})", 4},
        {R"({"a":"\\","b":{}})", 3},
        {R"(["{[,", "\\\"", {}])", 4},
        {R"({"a":"never closed,,,)", 1},
        {"", 0},
    };
    for (const auto& row : rows) EXPECT_EQ(count_json_marks(row.text), row.marks) << row.text;

    Folders state;
    state.add("old", 100);
    state.timeline += R"({"event":"boot","dir":"commas"})"
                      "\n";
    const std::string commas(std::size_t{4'500'000}, ',');
    write_file(state.state + "/events/commas/hub.json", R"({"note":")" + commas + R"(","hubs":[]})");
    EXPECT_LT(kept_json_cost(R"({"note":")" + commas + "\"}"), commas.size() + 1024);
    LoadCuts cuts;
    const EventList events = state.load(0, cuts);
    EXPECT_EQ(cuts, (LoadCuts{2, 0, 2, 0}));
    EXPECT_EQ(events.back()->hub().value("note", std::string()).size(), commas.size());
    EXPECT_EQ(events.front()->dmesg_spd5118().size(), 100u);
}

// A reader's buffers give back the room a large folder took, and each folder
// is read within the allowance given for it, not one left from before.
TEST(LoadBudget, ReadBuffersGiveTheirRoomBack) {
    TempDir tmp;
    const std::string events = tmp / "events";
    for (const char* folder : {"large", "next"}) {
        const std::string path = fmt::format("{}/{}/dmesg-spd5118.txt", events, folder);
        write_file(path, "");
        ASSERT_EQ(::truncate(path.c_str(), off_t{3} << 20), 0);
    }
    const int events_fd = ::open(events.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(events_fd, 0);
    const std::string large_dir = events + "/large";
    const std::string next_dir = events + "/next";
    FolderBytes bytes;
    ASSERT_EQ(look_up({&large_dir, "large"}, events_fd, std::size_t{8} << 20, bytes), Lookup::read);
    EXPECT_FALSE(bytes.over);
    EXPECT_EQ(bytes.spent, std::size_t{3} << 20);
    EXPECT_GE(bytes.dmesg.text.capacity(), std::size_t{3} << 20);
    bytes.close_folder();
    bytes.trim_room();
    EXPECT_LT(bytes.dmesg.text.capacity(), kReadAheadAllowance);

    ASSERT_EQ(look_up({&next_dir, "next"}, events_fd, kReadAheadAllowance, bytes), Lookup::read);
    EXPECT_TRUE(bytes.over);
    EXPECT_LT(bytes.dmesg.text.capacity(), kReadAheadAllowance);
    bytes.close_folder();
    ::close(events_fd);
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
