/*
 * Tests for turning a state folder into events. read_timeline reads timeline.jsonl whole or not at
 * all and may leave out the oldest records past a budget; load_captures rebases each record's dir
 * onto the state's events folder, reads each capture folder once into a CaptureData shared by
 * every event naming it, and shares equal file values between folders; helpers list page-0 files
 * and find a timeline root. Fixtures build folders holding FIFOs, symlinks, sparse files, bad
 * UTF-8 and floods over the budgets, and check that loading neither blocks nor differs across
 * worker counts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/capture_parse.hpp"
#include "records/captures.hpp"
#include "records/folder_listing.hpp"
#include "records/dimm.hpp"
#include "system/system_facts.hpp"
#include "records/json_stream.hpp"
#include "state/loaded_state.hpp"
#include "support/fixtures.hpp"

namespace memwarden {
namespace {

using testing::make_dirs;
using testing::TempDir;
using testing::write_file;

// One populated module, DIMM_A1; when dmidecode gives one, dimm-summary.txt is not used.
const char* const kDmidecode =
    "Handle 0x0040, DMI type 17, 92 bytes\n"
    "Memory Device\n\tSize: 16 GB\n\tLocator: DIMM_A1\n\tPart Number: KF560C36-16\n";
// The only slot is empty, so dmidecode yields no module and the loader falls back to
// dimm-summary.txt, as event 2 of FallbacksAndEmptyValues shows with DIMM_B2.
const char* const kDmidecodeEmptySlot =
    "Handle 0x0040, DMI type 17, 92 bytes\n"
    "Memory Device\n\tSize: No Module Installed\n\tLocator: DIMM_A1\n";
// The fallback record: pipe-separated key=value fields, with part left empty.
const char* const kSummary = "locator=DIMM_B2|size=8 GB|part=\n";

std::string line(const std::string& dir, const std::string& more = "") {
    return R"({"ts":"t","event":"boot","dir":")" + dir + "\"" + more + "}\n";
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> names;
    for (const auto& [name, text] : pairs) names.push_back(name);
    return names;
}

TEST(LoadCaptures, FullCaptureFolderUnderTheLoadedStateFolder) {
    TempDir tmp;
    const std::string state = tmp / "memwarden-20240501T100000Z";  // a package root loads the same way
    const std::string cap = state + "/events/20240501-boot";
    // The recorded dir is a path from the recording machine; the load keeps only its last
    // component, under this state's events folder.
    write_file(state + "/timeline.jsonl",
               line("/var/log/memwarden/events/20240501-boot", R"(,"boot_kind":"","hub_stuck":"no")"));
    write_file(cap + "/dmidecode-memory.txt", kDmidecode);
    write_file(cap + "/dimm-summary.txt", kSummary);
    // Spaces around "=" are trimmed, giving the hub_stuck key checked below.
    write_file(cap + "/meta.txt", "boot_kind=warm_reboot\nhub_stuck = yes\n");
    write_file(cap + "/dmi-sysfs.txt", "board_name=X670E\n");
    write_file(cap + "/hub.json", R"({"stuck":[]})");
    write_file(cap + "/recover.json", R"({"ok":true})");
    write_file(cap + "/system.json", R"({"kernel":"6.1"})");
    write_file(cap + "/e820.txt", "BIOS-e820: usable\n");
    // Not read: e820.txt exists and takes precedence.
    write_file(cap + "/e820-system-ram.txt", "not this one\n");
    write_file(cap + "/dmesg-spd5118.txt", "spd5118 1-0050: stuck\n");
    // Only lower-case names starting spd-page0- and ending .txt qualify; the upper-case, .bin and
    // .bak names are dropped, and the three left sort in byte order, so -10 comes before -2.
    for (const char* name : {"spd-page0-2.txt", "spd-page0-10.txt", "spd-page0-1.txt", "SPD-PAGE0-3.txt",
                             "spd-page0-4.bin", "spd-page0-5.txt.bak"})
        write_file(cap + "/" + name, std::string("page ") + name);

    // The trailing slash on the state path does not double the separator in e.dir.
    const EventList events = load_captures(state + "/");
    ASSERT_EQ(events.size(), 1u);
    const TimelineEvent& e = *events[0];
    EXPECT_EQ(e.dir, state + "/events/20240501-boot");
    ASSERT_EQ(e.dimms().size(), 1u);
    EXPECT_EQ(e.dimms()[0].at("locator"), "DIMM_A1");  // the summary is never read
    EXPECT_EQ(e.meta(), (TextMap{{"boot_kind", "warm_reboot"}, {"hub_stuck", "yes"}}));
    EXPECT_EQ(e.dmi(), (TextMap{{"board_name", "X670E"}}));
    EXPECT_EQ(e.hub(), Json::parse(R"({"stuck":[]})"));
    EXPECT_EQ(e.recover(), Json::parse(R"({"ok":true})"));
    EXPECT_EQ(e.system(), Json::parse(R"({"kernel":"6.1"})"));
    EXPECT_EQ(e.e820_text(), "BIOS-e820: usable\n");
    EXPECT_EQ(e.dmesg_spd5118(), "spd5118 1-0050: stuck\n");
    EXPECT_EQ(names_of(e.spd_page0()),
              (std::vector<std::string>{"spd-page0-1.txt", "spd-page0-10.txt", "spd-page0-2.txt"}));
    EXPECT_EQ(e.spd_page0()[0].second, "page spd-page0-1.txt");
    EXPECT_EQ(e.boot_kind, "warm_reboot");  // empty recorded value filled from meta.txt
    EXPECT_EQ(e.hub_stuck, "no");           // a recorded value is never replaced
}

TEST(LoadCaptures, FallbacksAndEmptyValues) {
    TempDir tmp;
    const std::string state = tmp.path();
    const std::string ev = state + "/events/";
    write_file(state + "/timeline.jsonl",
               line("") +                                                         // 0: no capture folder at all
                   line("/elsewhere/missing-cap") +                               // 1: folder does not exist
                   line("old/state/events/summary-cap/") +                        // 2: no populated module in dmidecode
                   line("not-utf8-cap") +                                         // 3: unreadable dmidecode text
                   line("ram-only-cap", R"(,"boot_kind":"shutdown_poweroff")") +  // 4: only e820-system-ram.txt
                   line("bad-e820-cap") +                                         // 5: e820.txt not UTF-8
                   line(R"(\u0000)") +  // 6: no folder, not even the events folder
                   line("flood-cap"));  // 7: texts of more records than their budgets
    // An empty slot only: the dimms come from the summary.
    write_file(ev + "summary-cap/dmidecode-memory.txt", kDmidecodeEmptySlot);
    write_file(ev + "summary-cap/dimm-summary.txt", kSummary);
    // Valid dmidecode text with one trailing byte that is not UTF-8 makes the whole text unusable,
    // so the summary is used.
    write_file(ev + "not-utf8-cap/dmidecode-memory.txt", std::string(kDmidecode) + "\xFF");
    write_file(ev + "not-utf8-cap/dimm-summary.txt", kSummary);
    write_file(ev + "ram-only-cap/e820-system-ram.txt", "System RAM\n");
    write_file(ev + "ram-only-cap/meta.txt", "boot_kind=warm_reboot\n");
    write_file(ev + "bad-e820-cap/e820.txt", "\xC0\xAF");
    write_file(ev + "bad-e820-cap/e820-system-ram.txt", "System RAM\n");
    std::string blocks;
    // kDmidecodeBlockBudget + 1 blocks, one past the budget: the dmidecode text is dropped whole
    // and the summary used instead.
    for (std::size_t i = 0; i <= kDmidecodeBlockBudget; ++i) blocks += kDmidecode;
    write_file(ev + "flood-cap/dmidecode-memory.txt", blocks);
    write_file(ev + "flood-cap/dimm-summary.txt", kSummary);
    std::string pairs = "boot_kind=warm_reboot\n";
    // The boot_kind line plus kKvPairBudget more lines make one pair past the budget, so the whole
    // meta map is dropped and boot_kind is not filled from it.
    for (std::size_t i = 0; i < kKvPairBudget; ++i) pairs += "k=v\n";
    write_file(ev + "flood-cap/meta.txt", pairs);

    const EventList events = load_captures(state);
    ASSERT_EQ(events.size(), 8u);

    const TimelineEvent& none = *events[0];
    // An empty dir stays empty and points at no folder, so every JSON value is null.
    EXPECT_EQ(none.dir, "");
    EXPECT_EQ(none.boot_kind, "");
    EXPECT_EQ(none.hub_stuck, "");
    EXPECT_TRUE(none.hub().is_null() && none.recover().is_null() && none.system().is_null());

    const TimelineEvent& missing = *events[1];
    // A folder that does not exist is rebased all the same, but its values stay null and empty; an
    // existing folder without the JSON files gets empty objects instead.
    EXPECT_EQ(missing.dir, ev + "missing-cap");
    EXPECT_TRUE(missing.hub().is_null());
    EXPECT_TRUE(missing.meta().empty() && missing.dimms().empty());

    for (std::size_t i : {2, 3, 7}) {
        EXPECT_EQ(events[i]->dimms().size(), 1u) << i;
        if (!events[i]->dimms().empty()) {
            EXPECT_EQ(events[i]->dimms()[0].at("locator"), "DIMM_B2") << i;
        }
        // A capture folder without the JSON files still gets objects.
        EXPECT_EQ(events[i]->hub(), Json::object()) << i;
        EXPECT_EQ(events[i]->recover(), Json::object()) << i;
        EXPECT_EQ(events[i]->system(), Json::object()) << i;
    }
    EXPECT_EQ(events[2]->dir, ev + "summary-cap");

    EXPECT_EQ(events[4]->e820_text(), "System RAM\n");
    // The recorded boot_kind is kept over meta.txt's warm_reboot.
    EXPECT_EQ(events[4]->boot_kind, "shutdown_poweroff");
    EXPECT_EQ(events[5]->e820_text(), "");  // the first existing file decides

    // The NUL dir leaves everything null or empty, the page list included.
    EXPECT_TRUE(events[6]->hub().is_null() && events[6]->recover().is_null() && events[6]->system().is_null());
    EXPECT_TRUE(events[6]->meta().empty() && events[6]->spd_page0().empty());

    EXPECT_TRUE(events[7]->meta().empty());
    EXPECT_EQ(events[7]->boot_kind, "");
}

// Each entry blocks a plain open or read, never ends, or is the wrong kind: FIFOs, symlinks to
// /dev/zero, a link chain through meta.txt, a dangling link, folders under file names, binary
// bytes in a JSON file and a sparse page file.
TEST(LoadCaptures, HostileCaptureFolderNeverBlocksOrFloods) {
    TempDir tmp;
    const std::string state = tmp.path();
    const std::string cap = state + "/events/cap";
    write_file(state + "/timeline.jsonl", line("cap"));
    make_dirs(cap);
    ASSERT_EQ(::mkfifo((cap + "/dmidecode-memory.txt").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (cap + "/dimm-summary.txt").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (cap + "/meta.txt").c_str()), 0);
    ASSERT_EQ(::symlink("meta.txt", (cap + "/dmi-sysfs.txt").c_str()), 0);
    make_dirs(cap + "/hub.json");
    ASSERT_EQ(::mkfifo((cap + "/system.json").c_str(), 0600), 0);
    write_file(cap + "/recover.json", std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    ASSERT_EQ(::mkfifo((cap + "/e820.txt").c_str(), 0600), 0);
    // e820.txt exists as a FIFO, so this file is never consulted and e820_text stays empty.
    write_file(cap + "/e820-system-ram.txt", "not read: e820.txt exists\n");
    ASSERT_EQ(::symlink("nowhere", (cap + "/dmesg-spd5118.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((cap + "/spd-page0-1.txt").c_str(), 0600), 0);
    make_dirs(cap + "/spd-page0-2.txt");
    write_file(cap + "/spd-page0-3.txt", "x");
    // (64 << 20) + 1 is 67108865 bytes, one past 64 MiB, made sparse by truncate so almost no disk
    // is used; it reads as empty.
    ASSERT_EQ(::truncate((cap + "/spd-page0-3.txt").c_str(), (std::int64_t{64} << 20) + 1), 0);  // sparse

    const EventList events = load_captures(state);
    ASSERT_EQ(events.size(), 1u);
    const TimelineEvent& e = *events[0];
    EXPECT_TRUE(e.dimms().empty());
    EXPECT_TRUE(e.meta().empty());
    EXPECT_TRUE(e.dmi().empty());
    EXPECT_EQ(e.hub(), Json::object());
    EXPECT_EQ(e.recover(), Json::object());
    EXPECT_EQ(e.system(), Json::object());
    EXPECT_EQ(e.e820_text(), "");
    EXPECT_EQ(e.dmesg_spd5118(), "");
    // The kind of a page-0 entry is not looked at; what cannot be read is empty.
    EXPECT_EQ(e.spd_page0(), (std::vector<std::pair<std::string, std::string>>{
                                 {"spd-page0-1.txt", ""}, {"spd-page0-2.txt", ""}, {"spd-page0-3.txt", ""}}));
}

TEST(LoadCaptures, EachFolderIsReadOnceAndShared) {
    TempDir tmp;
    const std::string state = tmp.path();
    const std::string cap = state + "/events/cap";
    // Fifty lines name one folder as "cap", by an absolute path and as "old/cap/"; all rebase to
    // state/events/cap. Even lines record no boot_kind and get warm_reboot from meta.txt, odd ones
    // keep "cold", so per-event fields stay apart while the capture is shared.
    std::string timeline;
    // One folder named many ways, per line its own recorded boot kind or none.
    for (int i = 0; i < 50; ++i)
        timeline += line(i % 3 == 0   ? "cap"
                         : i % 3 == 1 ? "/var/log/memwarden/events/cap"
                                      : "old/cap/",
                         i % 2 == 0 ? "" : R"(,"boot_kind":"cold")");
    // Then one other folder, a missing one twice and no dir twice: events 50 to 54.
    timeline += line("other") + line("missing") + line("missing") + line("") + line("");
    write_file(state + "/timeline.jsonl", timeline);
    write_file(cap + "/meta.txt", "boot_kind=warm_reboot\n");
    write_file(cap + "/hub.json", R"({"stuck":["1-0050"]})");
    // 1 MiB, the size checked through the shared capture below.
    write_file(cap + "/e820.txt", std::string(1 << 20, 'e'));
    write_file(cap + "/spd-page0-1.txt", "page");
    write_file(state + "/events/other/hub.json", R"({"stuck":[]})");

    const EventList events = load_captures(state);
    ASSERT_EQ(events.size(), 55u);
    const CapturePtr& shared = events[0]->capture;
    for (std::size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(events[i]->capture.get(), shared.get()) << i;
        EXPECT_EQ(events[i]->dir, cap) << i;
        EXPECT_EQ(events[i]->boot_kind, i % 2 == 0 ? "warm_reboot" : "cold") << i;
    }
    EXPECT_EQ(shared->hub.get(), Json::parse(R"({"stuck":["1-0050"]})"));
    EXPECT_EQ(shared->e820_text.get().size(), std::size_t{1} << 20);
    EXPECT_EQ(shared->spd_page0.get(), (std::vector<std::pair<std::string, std::string>>{{"spd-page0-1.txt", "page"}}));

    EXPECT_NE(events[50]->capture.get(), shared.get());
    EXPECT_EQ(events[50]->hub(), Json::parse(R"({"stuck":[]})"));
    EXPECT_EQ(events[50]->boot_kind, "");
    for (std::size_t i = 51; i < 55; ++i) {
        // Missing folders and empty dirs all get the single empty_capture(), not a capture of
        // their own.
        EXPECT_EQ(events[i]->capture.get(), empty_capture().get()) << i;
        EXPECT_TRUE(events[i]->hub().is_null() && events[i]->meta().empty()) << i;
    }

    // A copy edited for a test or a builder never changes what others share.
    TimelineEvent copy = *events[1];
    // capture_for_edit gives the copy its own capture, so events[1] keeps the 1 MiB text.
    copy.capture_for_edit().e820_text = "changed";
    EXPECT_EQ(copy.e820_text(), "changed");
    EXPECT_EQ(events[1]->e820_text().size(), std::size_t{1} << 20);
    TimelineEvent fresh;
    // Editing a default event leaves empty_capture() untouched.
    fresh.capture_for_edit().hub = Json::object();
    EXPECT_TRUE(empty_capture()->hub.get().is_null());
}

TEST(LoadCaptures, FoldersWithEqualFilesShareTheirValues) {
    TempDir tmp;
    const std::string state = tmp.path();
    // a, b and d repeat one machine's files; c differs in every one; d comes
    // after c, so a value is found again past a different one.
    write_file(state + "/timeline.jsonl", line("a") + line("b") + line("c") + line("d"));
    for (const char* name : {"a", "b", "c", "d"}) {
        const std::string cap = state + "/events/" + name;
        const bool other = std::string(name) == "c";
        write_file(cap + "/dmidecode-memory.txt", other ? kDmidecodeEmptySlot : kDmidecode);
        if (other) write_file(cap + "/dimm-summary.txt", kSummary);
        // meta.txt differs in every folder by its name line.
        write_file(cap + "/meta.txt", std::string("name=") + name + "\n");
        write_file(cap + "/dmi-sysfs.txt", other ? "board_name=B\n" : "board_name=A\n");
        write_file(cap + "/hub.json", other ? R"({"stuck":["1-0050"]})" : R"({"stuck":[]})");
        write_file(cap + "/system.json", other ? R"({"kernel":"6.2"})" : R"({"kernel":"6.1"})");
        write_file(cap + "/recover.json", other ? R"([])" : R"({"ok":true})");
        write_file(cap + "/e820.txt", other ? "e820 B" : "e820 A");
        write_file(cap + "/dmesg-spd5118.txt", other ? "dmesg B" : "dmesg A");
        // page 51 is equal everywhere, yet c's page list as a whole differs through its 0053 page.
        write_file(cap + "/spd-page0-0-0051.txt", "page 51");
        write_file(cap + "/spd-page0-0-0053.txt", other ? "page 53 B" : "page 53 A");
    }

    const EventList events = load_captures(state, 1);
    ASSERT_EQ(events.size(), 4u);
    const CaptureData& a = *events[0]->capture;
    const CaptureData& c = *events[2]->capture;
    for (std::size_t i : {1, 3}) {
        const CaptureData& same = *events[i]->capture;
        // same_as checks that b and d share a's values field by field, d included though it is
        // read after the different c.
        EXPECT_TRUE(same.dimms.same_as(a.dimms) && same.dmi.same_as(a.dmi) && same.hub.same_as(a.hub) &&
                    same.recover.same_as(a.recover) && same.system.same_as(a.system) &&
                    same.e820_text.same_as(a.e820_text) && same.dmesg_spd5118.same_as(a.dmesg_spd5118) &&
                    same.spd_page0.same_as(a.spd_page0))
            << i;
        EXPECT_EQ(same.meta.at("name"), i == 1 ? "b" : "d");
    }
    EXPECT_FALSE(c.dimms.same_as(a.dimms) || c.dmi.same_as(a.dmi) || c.hub.same_as(a.hub) ||
                 c.recover.same_as(a.recover) || c.system.same_as(a.system) || c.e820_text.same_as(a.e820_text) ||
                 c.dmesg_spd5118.same_as(a.dmesg_spd5118) || c.spd_page0.same_as(a.spd_page0));

    // Shared or not, each reads as its own folder's files.
    EXPECT_EQ(events[3]->dimms()[0].at("locator"), "DIMM_A1");
    EXPECT_EQ(events[2]->dimms()[0].at("locator"), "DIMM_B2");
    EXPECT_EQ(events[3]->hub(), Json::parse(R"({"stuck":[]})"));
    EXPECT_EQ(events[2]->hub(), Json::parse(R"({"stuck":["1-0050"]})"));
    EXPECT_EQ(events[2]->recover(), Json::object());  // not an object
    EXPECT_EQ(events[3]->spd_page0()[1].second, "page 53 A");
    EXPECT_EQ(events[2]->spd_page0()[1].second, "page 53 B");
}

// One reader's buffers serve folder after folder, and a text shared with an
// earlier folder leaves its room in the buffer: a text kept after it must not
// carry that room along.
TEST(LoadCaptures, KeptTextsHoldNoRoomOfAnEarlierLargerFile) {
    // Two 1 MiB folders, then a small one: big-again shares big's texts, and the small texts must
    // be kept with a capacity under 4096 rather than the 1 MiB room of the reused buffer.
    TempDir tmp;
    const std::string state = tmp.path() + "/state";
    const std::string big(std::size_t{1} << 20, 'x');
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"big", big}, {"big-again", big}, {"small", "spd5118 1-0050: stuck\n"}};
    std::string timeline;
    for (const auto& [name, text] : folders) {
        write_file(state + "/events/" + name + "/dmesg-spd5118.txt", text);
        write_file(state + "/events/" + name + "/e820.txt", text);
        timeline += R"({"ts":"t","event":"resume","dir":")" + name + "\"}\n";
    }
    write_file(state + "/timeline.jsonl", timeline);

    const EventList events = load_captures(state, 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]->dmesg_spd5118(), big);
    EXPECT_TRUE(events[1]->capture->dmesg_spd5118.same_as(events[0]->capture->dmesg_spd5118));
    EXPECT_TRUE(events[1]->capture->e820_text.same_as(events[0]->capture->e820_text));
    EXPECT_EQ(events[2]->dmesg_spd5118(), folders[2].second);
    EXPECT_EQ(events[2]->e820_text(), folders[2].second);
    EXPECT_LT(events[2]->dmesg_spd5118().capacity(), 4096u);
    EXPECT_LT(events[2]->e820_text().capacity(), 4096u);
}

TEST(CaptureJson, ParsedOnceWhicheverThreadsReadItFirst) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {R"({"stuck":["1-0050"],"n":[1,2.5,null]})", Json::parse(R"({"stuck":["1-0050"],"n":[1,2.5,null]})")},
        {R"([1,2])", Json::object()},
        {R"({"broken":)", Json::object()},
        {"", Json::object()},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        // The second argument marks the file usable; a non-object, broken or empty text still
        // gives an empty object.
        const CaptureJson json = CaptureJson::of_file(text, true);
        const CaptureJson copy = json;
        std::vector<const Json*> seen(8);
        std::vector<std::thread> threads;
        // Eight threads read alternately from the original and its copy; all get one address, so
        // the copy shares the parsed value and it is parsed once.
        for (std::size_t t = 0; t < seen.size(); ++t)
            threads.emplace_back([&, t] { seen[t] = &(t % 2 == 0 ? json : copy).get(); });
        for (std::thread& thread : threads) thread.join();
        for (const Json* value : seen) EXPECT_EQ(value, seen[0]);
        EXPECT_EQ(*seen[0], want);
    }
    EXPECT_EQ(CaptureJson::of_file(R"({"a":1})", false).get(), Json::object());  // an unusable file
    // A default CaptureJson stands for no file and reads as null, where an unusable file reads as
    // an empty object.
    EXPECT_TRUE(CaptureJson().get().is_null());
}

// A state folder of many capture folders, each holding a random mix of what
// a capture folder can hold: good files, unreadable ones, foreign kinds.
std::string write_random_state(const std::string& state, unsigned seed) {
    std::mt19937 random(seed);
    // pick(n) is in 0..n-1.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> texts = {
        kDmidecode,
        kDmidecodeEmptySlot,
        kSummary,
        "boot_kind=cold\nhub_stuck = yes\nno pair here\n",
        R"({"stuck":["1-0050"],"n":[1,2.5,null,true]})",
        R"([1,2])",
        R"({"broken":)",
        std::string("bad \xff\xfe byte\n"),
        "",
        std::string(70000, 'e'),
    };
    const std::vector<std::string> names = {
        "dmidecode-memory.txt", "dimm-summary.txt",     "meta.txt",        "dmi-sysfs.txt",       "hub.json",
        "recover.json",         "system.json",          "e820.txt",        "e820-system-ram.txt", "dmesg-spd5118.txt",
        "spd-page0-0-0051.txt", "spd-page0-0-0053.txt", "spd-page0-1.txt", "spd-page0-x.bin",     "other.txt"};
    const std::size_t folders = 150;
    for (std::size_t f = 0; f < folders; ++f) {
        const std::string cap = state + "/events/cap" + std::to_string(f);
        make_dirs(cap);
        for (const std::string& name : names) {
            const std::string path = cap + "/" + name;
            // Cases 0 to 4 each come up one time in ten (0 and 1 absent, then a folder, a FIFO, a
            // symlink); half the time a random text is written.
            switch (pick(10)) {
                case 0:
                case 1:
                    break;  // absent
                case 2:
                    make_dirs(path);
                    break;
                case 3:
                    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    break;
                case 4:
                    // The link target is a relative name from the same list, so it may point at
                    // itself, at an absent name or at another odd entry.
                    EXPECT_EQ(::symlink(names[pick(names.size())].c_str(), path.c_str()), 0);
                    break;
                default:
                    write_file(path, texts[pick(texts.size())]);
                    break;
            }
        }
    }
    std::string timeline;
    for (std::size_t i = 0; i < 400; ++i) {
        // f runs to folders + 9, so 10 of the 160 values name no folder.
        const std::size_t f = pick(folders + 10);  // some name no folder
        const std::string name = "cap" + std::to_string(f);
        // One line in six names the folder by an outside absolute path, one records a boot_kind,
        // one adds a trailing slash (or no dir on every seventh i), and the other three name it
        // plainly.
        switch (pick(6)) {
            case 0:
                timeline += line("/elsewhere/events/" + name);
                break;
            case 1:
                timeline += line(name, R"(,"boot_kind":"warm")");
                break;
            case 2:
                timeline += line(i % 7 == 0 ? "" : name + "/");
                break;
            default:
                timeline += line(name);
                break;
        }
    }
    write_file(state + "/timeline.jsonl", timeline);
    return state;
}

// Everything a load gives an event, and which events share one capture.
void expect_same_load(const EventList& got, const EventList& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const TimelineEvent& a = *got[i];
        const TimelineEvent& b = *want[i];
        EXPECT_EQ(a.dir, b.dir) << i;
        EXPECT_EQ(a.boot_kind, b.boot_kind) << i;
        EXPECT_EQ(a.hub_stuck, b.hub_stuck) << i;
        EXPECT_EQ(a.dimms(), b.dimms()) << i;
        EXPECT_EQ(a.meta(), b.meta()) << i;
        EXPECT_EQ(a.dmi(), b.dmi()) << i;
        EXPECT_EQ(a.hub(), b.hub()) << i;
        EXPECT_EQ(a.recover(), b.recover()) << i;
        EXPECT_EQ(a.system(), b.system()) << i;
        EXPECT_EQ(a.e820_text(), b.e820_text()) << i;
        EXPECT_EQ(a.dmesg_spd5118(), b.dmesg_spd5118()) << i;
        EXPECT_EQ(a.spd_page0(), b.spd_page0()) << i;
        // Sharing must match too: for every earlier event, whether the two point at the same
        // capture is the same in both loads.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_EQ(a.capture == got[j]->capture, b.capture == want[j]->capture) << i << " " << j;
    }
}

TEST(LoadCaptures, ReadingOnThreadsGivesTheSameLoad) {
    TempDir tmp;
    const std::string state = write_random_state(tmp.path(), 20261212);
    const EventList one = load_captures(state, 1);
    ASSERT_EQ(one.size(), 400u);
    std::size_t with_capture = 0;
    // Counts events with a real capture and a non-empty meta; above 50 shows the random files are
    // reached.
    for (const EventPtr& event : one) with_capture += event->capture != empty_capture() && !event->meta().empty();
    EXPECT_GT(with_capture, 50u);  // the fixture does reach the folders

    // Parsed when read, the JSON files still read as a plain reading of them.
    for (const EventPtr& event : one) {
        if (event->capture == empty_capture()) continue;
        // read_json_object on the rebased path is the plain reading the lazily parsed values must
        // match.
        EXPECT_EQ(event->hub(), read_json_object(event->dir + "/hub.json")) << event->dir;
        EXPECT_EQ(event->recover(), read_json_object(event->dir + "/recover.json")) << event->dir;
        EXPECT_EQ(event->system(), read_json_object(event->dir + "/system.json")) << event->dir;
    }

    // More folders than the readers keep in flight, so every slot is reused.
    for (unsigned workers : {2u, 3u, 4u, 0u}) {
        SCOPED_TRACE(workers);
        // Each worker count must give exactly the one-worker load, sharing included.
        expect_same_load(load_captures(state, workers), one);
    }
}

TEST(ReadTimeline, WholeFileOrNothing) {
    TempDir tmp;
    const std::string path = tmp / "timeline.jsonl";
    // Of the five objects, the unfinished one and the one named x are not returned; the last
    // line's two objects both are.
    write_file(path, R"({"event":"boot","ts":"1"})"
                     "\n{\"event\":\"broken\",\n"
                     R"({"event":"x","ts":2})"
                     "\n"
                     R"({"event":"suspend-pre","memtotal_kb":"123"} {"event":"resume"})"
                     "\n");
    std::vector<std::string> names;
    for (const TimelineEvent& e : read_timeline(path)) names.push_back(e.event);
    EXPECT_EQ(names, (std::vector<std::string>{"boot", "suspend-pre", "resume"}));

    write_file(path, std::string(R"({"event":"boot"})") + "\n" + "{\"event\":\"b\xE9\"}" + "\n");
    EXPECT_TRUE(read_timeline(path).empty());  // one bad byte spoils the file

    EXPECT_TRUE(read_timeline(tmp / "missing.jsonl").empty());
    // A FIFO and a folder as the timeline both read as no timeline, without blocking on open.
    ASSERT_EQ(::mkfifo((tmp / "fifo.jsonl").c_str(), 0600), 0);
    EXPECT_TRUE(read_timeline(tmp / "fifo.jsonl").empty());
    EXPECT_TRUE(read_timeline(tmp.path()).empty());

    // Without a timeline no capture folder is looked at.
    make_dirs(tmp / "state/events/cap");
    EXPECT_TRUE(load_captures(tmp / "state").empty());
}

// Whatever the reader leaves out of a timeline longer than its budget, every
// load says how many earlier records that was, and those are exactly the ones
// missing from the front: the newest record is always read.
TEST(TimelineLeftOut, EveryLoadCountsTheEarlierRecords) {
    TempDir tmp;
    const std::string state = tmp / "state";
    // Three records past kTimelineRecordBudget.
    const std::size_t records = kTimelineRecordBudget + 3;
    std::string text;
    for (std::size_t n = 0; n < records; ++n) text += R"({"event":"boot","ts":")" + std::to_string(n) + "\"}\n";
    write_file(state + "/timeline.jsonl", text);

    // Prefilled with 9 so that each field must be written by the call.
    LoadCuts read_cuts{9, 9, 9, 9};
    const std::vector<TimelineEvent> read = read_timeline(state + "/timeline.jsonl", &read_cuts);
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read_cuts.timeline_read, read.size());
    EXPECT_EQ(read.size() + read_cuts.timeline_left_out, records);
    // The first kept record's ts equals the left-out count: records 0 to left_out - 1 are the ones
    // missing.
    EXPECT_EQ(read.front().ts, std::to_string(read_cuts.timeline_left_out));
    EXPECT_EQ(read.back().ts, std::to_string(records - 1));

    LoadCuts load_cuts{9, 9, 9, 9};
    const EventList loaded = load_captures(state, 1, &load_cuts);
    // A load reports the same two counts, with its other two fields 0.
    EXPECT_EQ(load_cuts, (LoadCuts{read.size(), read_cuts.timeline_left_out, 0, 0}));
    EXPECT_EQ(loaded.size(), read.size());

    LoadedState source;
    source.state_dir = state;
    const TextMap dmi{{"board_name", "X"}};
    // load_state_from carries the loader's counts into its analysis.
    const LoadedState state_loaded = load_state_from(source, &dmi);
    EXPECT_EQ(state_loaded.analysis.cuts, load_cuts);
    EXPECT_EQ(state_loaded.events.size(), read.size());
    // build_analysis sees only the events: the counts are the loader's to set.
    EXPECT_EQ(build_analysis(loaded, state, dmi).cuts, LoadCuts{});

    // A timeline that cannot be read leaves nothing out.
    LoadCuts none{9, 9, 9, 9};
    EXPECT_TRUE(read_timeline(tmp / "missing.jsonl", &none).empty());
    EXPECT_EQ(none.timeline_left_out, 0u);
    EXPECT_EQ(none.timeline_read, 0u);
    none = {9, 9, 9, 9};
    // A missing state folder resets every field, matching LoadCuts{}.
    EXPECT_TRUE(load_captures(tmp / "missing", 0, &none).empty());
    EXPECT_EQ(none, LoadCuts{});
}

TEST(LoadCaptureDirs, OnlyTheLastComponentIsKept) {
    struct Case {
        const char* recorded;
        const char* rebased;
    } cases[] = {
        {"/var/log/memwarden/events/cap", "/s/events/cap"},
        {"relative/cap/", "/s/events/cap"},
        {"cap", "/s/events/cap"},
        {"/", "/s/events/"},
        {".", "/s/events/"},
        {"a/..", "/s/events/"},
        {"/other/events/E7/.", "/s/events/E7"},
        {"E7/./", "/s/events/E7"},
        {"/.", "/s/events/"},
        {"", ""},
    };
    std::vector<TimelineEvent> events;
    for (const Case& c : cases) events.emplace_back().dir = c.recorded;
    // Traced: trailing slashes and "." components are dropped before the last component is taken;
    // "/", "." and "a/.." leave no component and map to the events folder with a trailing slash;
    // an empty dir stays empty.
    load_capture_dirs(events, "/s/events");
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].dir, cases[i].rebased) << cases[i].recorded;
}

TEST(SpdPage0Files, NamesFilteredPathsSorted) {
    TempDir tmp;
    // Prefix and suffix must match exactly in lower case, an empty middle is allowed, and the name
    // with a byte that is not UTF-8 is left out; results are full paths in sorted order.
    for (const char* name : {"spd-page0-b.txt", "spd-page0-a.txt", "spd-page0-.txt", "Spd-page0-c.txt",
                             "spd-page0-d.TXT", "spd-page0-\xFF.txt", "x-spd-page0-e.txt"})
        write_file(tmp / name, "");
    EXPECT_EQ(spd_page0_files(tmp.path()),
              (std::vector<std::string>{tmp / "spd-page0-.txt", tmp / "spd-page0-a.txt", tmp / "spd-page0-b.txt"}));
    // A missing folder, a file and an empty path all give no pages.
    EXPECT_TRUE(spd_page0_files(tmp / "missing").empty());
    EXPECT_TRUE(spd_page0_files(tmp / "spd-page0-a.txt").empty());
    EXPECT_TRUE(spd_page0_files("").empty());
}

TEST(FindTimelineRoot, DecidesOrAnswersNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> timelines;  // relative paths of "timeline.jsonl" files
        std::vector<std::string> folders;    // further empty folders
        std::optional<std::string> root;     // relative to the folder; "" is the folder itself
    } cases[] = {
        {"folder itself wins", {"timeline.jsonl", "memwarden-x/timeline.jsonl"}, {}, ""},
        {"one subfolder, any name", {"state/timeline.jsonl"}, {"other"}, "state"},
        {"prefixed one preferred", {"memwarden-a/timeline.jsonl", "state/timeline.jsonl"}, {}, "memwarden-a"},
        {"two prefixed", {"memwarden-a/timeline.jsonl", "memwarden-b/timeline.jsonl"}, {}, std::nullopt},
        {"two unprefixed", {"a/timeline.jsonl", "b/timeline.jsonl"}, {}, std::nullopt},
        {"none", {"a/b/timeline.jsonl"}, {"c"}, std::nullopt},
        {"timeline as a folder counts as present", {}, {"timeline.jsonl"}, ""},
    };
    // Order of choice traced by the cases: a timeline.jsonl in the folder itself, file or folder,
    // wins; else among direct subfolders holding one, a single memwarden- prefixed one is
    // preferred, else a single unprefixed one; two of the same rank, or only deeper timelines,
    // give nothing.
    for (const Case& c : cases) {
        TempDir tmp;
        for (const auto& path : c.timelines) write_file(tmp / path, "");
        for (const auto& folder : c.folders) make_dirs(tmp / folder);
        const auto root = find_timeline_root(tmp.path());
        if (!c.root)
            EXPECT_FALSE(root) << c.name;
        else
            EXPECT_EQ(root, c.root->empty() ? tmp.path() : tmp / *c.root) << c.name;
    }
    TempDir tmp;
    // A missing path or a plain file is no root.
    EXPECT_FALSE(find_timeline_root(tmp / "missing"));
    write_file(tmp / "file", "");
    EXPECT_FALSE(find_timeline_root(tmp / "file"));
    // A file named like a package folder is no candidate.
    write_file(tmp / "memwarden-x", "");
    write_file(tmp / "a/timeline.jsonl", "");
    // a is the only subfolder holding a timeline, so it is chosen.
    EXPECT_EQ(find_timeline_root(tmp.path()), tmp / "a");
}

}  // namespace
}  // namespace memwarden
