#include "records/captures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <unordered_map>

#include "system/system_facts.hpp"
#include "records/dimm.hpp"
#include "records/json_stream.hpp"
#include "records/load_budget.hpp"
#include "records/timeline_file.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/record_count.hpp"
#include "util/text.hpp"
#include "util/text_map.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

constexpr std::string_view kTimelineName = "timeline.jsonl";

// Entry names of a folder, "." and ".." left out; nothing when it cannot be
// listed. Entries are taken as names only: whatever kind they are.
std::optional<std::vector<std::string>> list_folder(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return names;
}

bool is_page0_name(std::string_view name) {
    return is_valid_utf8(name) && starts_with(name, "spd-page0-") && ends_with(name, ".txt");
}

std::vector<std::string> spd_page0_names(const std::string& folder) {
    std::vector<std::string> names;
    if (auto listing = list_folder(folder)) {
        for (std::string& name : *listing)
            if (is_page0_name(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The events folder is only ever a base for lookups; a capture folder is also
// listed, so it needs reading rights, as opendir would.
constexpr int kEventsFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kCaptureFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// A path holding a NUL byte names no folder: every system call would cut it
// short there and read another one.
bool has_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// Failures to open a folder that mean no folder is there, as stat would say.
// Any other failure (rights, descriptors running out) takes the by-path
// reading, which decides as it always has.
bool is_plainly_absent(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The capture folder at `dir`, read by path; nothing when it is no folder.
CapturePtr capture_by_path(const std::string& dir) {
    if (!is_directory(dir)) return nullptr;
    const auto file = [&](std::string_view name) { return path_join(dir, name); };
    auto capture = std::make_shared<CaptureData>();
    CaptureData& c = *capture;

    if (auto text = read_text_file(file("dmidecode-memory.txt"))) c.dimms = parse_dmidecode_memory(*text);
    if (c.dimms.get().empty()) c.dimms = parse_dimm_summary(read_text_or_empty(file("dimm-summary.txt")));

    c.meta = read_kv_file(file("meta.txt"));
    c.dmi = read_kv_file(file("dmi-sysfs.txt"));

    c.hub = read_json_object(file("hub.json"));
    c.recover = read_json_object(file("recover.json"));
    c.system = read_json_object(file("system.json"));

    std::string e820;
    if (path_exists(file("e820.txt")))
        e820 = read_text_or_empty(file("e820.txt"));
    else if (path_exists(file("e820-system-ram.txt")))
        e820 = read_text_or_empty(file("e820-system-ram.txt"));
    if (!e820_over_line_budget(e820)) c.e820_text = std::move(e820);

    c.dmesg_spd5118 = read_text_or_empty(file("dmesg-spd5118.txt"));

    std::vector<std::pair<std::string, std::string>> pages;
    for (const std::string& name : spd_page0_names(dir)) pages.emplace_back(name, read_text_or_empty(file(name)));
    c.spd_page0 = std::move(pages);
    return capture;
}

// Gives `event` its capture and the values of "meta.txt" the line left empty.
void attach_capture(TimelineEvent& event, CapturePtr capture) {
    event.capture = std::move(capture);
    if (event.boot_kind.empty()) event.boot_kind = value_or(event.meta(), "boot_kind", "");
    if (event.hub_stuck.empty()) event.hub_stuck = value_or(event.meta(), "hub_stuck", "");
}

// Calls `visit` with each entry name of an open folder ("." and ".." left
// out), read straight from the kernel: the names readdir would give, without
// the checks fdopendir makes first. A failing read ends the listing, as it
// ends readdir's; the answer tells whether the listing reached its end.
template <typename Visit>
bool for_each_entry(int folder, Visit visit) {
    alignas(alignof(dirent64)) char buffer[16384];
    while (true) {
        const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
        if (got <= 0) return got == 0;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            unsigned short length;
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            const std::string_view name(buffer + at + offsetof(dirent64, d_name));
            if (name != "." && name != "..") visit(name);
            at += length;
        }
    }
}

// The names a capture folder's listing showed, so a file the folder plainly
// lacks costs no failing open. A listing cut short by a failing read shows
// nothing for sure, and every name is then tried, as if listed.
class FolderNames {
public:
    // Lists `folder`, keeping its "spd-page0-*.txt" names in `pages` from
    // `count` on (earlier strings are reused).
    FolderNames(int folder, std::vector<std::string>& pages, std::size_t& count) {
        count = 0;
        complete_ = for_each_entry(folder, [&](std::string_view name) {
            if (is_page0_name(name)) {
                if (count < pages.size())
                    pages[count].assign(name);
                else
                    pages.emplace_back(name);
                ++count;
                return;
            }
            for (std::size_t i = 0; i < kNames.size(); ++i)
                if (name == kNames[i]) seen_[i] = true;
        });
    }

    // Whether `name` (one of kNames) may be opened: listed, or the listing
    // was cut short.
    bool may_hold(std::string_view name) const {
        for (std::size_t i = 0; i < kNames.size(); ++i)
            if (name == kNames[i]) return seen_[i] || !complete_;
        return true;
    }

private:
    static constexpr std::array<std::string_view, 10> kNames = {
        "dmidecode-memory.txt", "dimm-summary.txt", "meta.txt", "dmi-sysfs.txt",       "hub.json",
        "recover.json",         "system.json",      "e820.txt", "e820-system-ram.txt", "dmesg-spd5118.txt",
    };
    std::array<bool, kNames.size()> seen_{};
    bool complete_ = false;
};

// One file of a capture folder as read: its text ("" unless usable).
struct FileRead {
    std::string text;
    bool usable = false;  // a regular UTF-8 file within the cap
    bool opened = false;
};

// What a capture folder may be read ahead of its turn: a realistic one's
// files come to a few dozen kilobytes. A larger one is read again in its
// turn, within what the load has left, so the folders read ahead never hold
// more than this each, however large they are.
constexpr std::size_t kReadAheadAllowance = std::size_t{1} << 20;

// The bytes of one capture folder, read and not yet parsed. Reading touches
// only these buffers, which one reader refills folder after folder, so they
// keep their room; a text a capture keeps is moved out of them.
struct FolderBytes {
    int folder = -1;              // still open: the summary is read late, when needed
    bool summary_listed = false;  // "dimm-summary.txt" may be there
    // What reading may take, reckoned as the texts would be kept; a folder
    // holding more is `over`, and what was read of it is not the whole.
    std::size_t allowance = kReadAheadAllowance;
    std::size_t spent = 0;
    bool over = false;
    FileRead dmidecode, meta, dmi, hub, recover, system;
    FileRead e820;  // "e820.txt", or "e820-system-ram.txt" when there is none
    FileRead dmesg;
    std::size_t pages = 0;  // the first `pages` of each are this folder's, sorted
    std::vector<std::string> page_names;
    std::vector<std::string> page_texts;

    FolderBytes() = default;
    FolderBytes(const FolderBytes&) = delete;
    FolderBytes& operator=(const FolderBytes&) = delete;
    ~FolderBytes() { close_folder(); }

    void close_folder() {
        if (folder >= 0) ::close(folder);
        folder = -1;
    }

    // Lets go of the buffers' room, after a read larger than the read-ahead
    // allowance.
    void drop_room() {
        for (FileRead* file : {&dmidecode, &meta, &dmi, &hub, &recover, &system, &e820, &dmesg})
            std::string().swap(file->text);
        std::vector<std::string>().swap(page_names);
        std::vector<std::string>().swap(page_texts);
        pages = 0;
    }

    // The largest text that still fits the allowance beside `overhead`;
    // nothing when not even the overhead does.
    std::optional<std::size_t> room(std::size_t overhead) const {
        if (over || allowance - spent < overhead) return std::nullopt;
        return std::min(kCaptureFileCap, allowance - spent - overhead);
    }

    // Whether a read within `cap` that refused a file of `refused` bytes
    // found the folder over its allowance: the file itself is within its cap.
    static bool past_allowance(std::size_t refused, std::size_t cap) {
        return refused > 0 && refused <= kCaptureFileCap && cap < kCaptureFileCap;
    }
};

// read_text_into_at for a name the listing may hold, within the folder's
// allowance; an unlisted name reads as one that cannot be opened, and so does
// any once the folder is over its allowance.
void read_at(int folder, const FolderNames& names, const char* name, FileRead& out, FolderBytes& bytes) {
    const std::optional<std::size_t> cap = bytes.room(kept_text_cost({}));
    if (cap && names.may_hold(name)) {
        std::size_t refused = 0;
        out.usable = read_text_into_at(folder, name, out.text, *cap, &out.opened, &refused);
        if (out.usable) bytes.spent += kept_text_cost(out.text);
        if (!FolderBytes::past_allowance(refused, *cap)) return;
        bytes.over = true;
    }
    out.text.clear();
    out.usable = out.opened = false;
}

// Reads the open capture folder `folder` (taken over) into `out`: the one
// listing first, then every file by its bare name. Only system calls and the
// buffers of `out`: this may run on any thread.
void read_folder(int folder, FolderBytes& out) {
    out.close_folder();
    out.folder = folder;
    out.spent = 0;
    out.over = false;
    const FolderNames names(folder, out.page_names, out.pages);
    out.summary_listed = names.may_hold("dimm-summary.txt");

    read_at(folder, names, "dmidecode-memory.txt", out.dmidecode, out);
    read_at(folder, names, "meta.txt", out.meta, out);
    read_at(folder, names, "dmi-sysfs.txt", out.dmi, out);
    read_at(folder, names, "hub.json", out.hub, out);
    read_at(folder, names, "recover.json", out.recover, out);
    read_at(folder, names, "system.json", out.system, out);

    // "e820.txt" counts once it exists, also when it cannot be read; its
    // existence is asked separately only when opening it failed.
    read_at(folder, names, "e820.txt", out.e820, out);
    if (!out.over && !out.e820.opened && !(names.may_hold("e820.txt") && path_exists_at(folder, "e820.txt")))
        read_at(folder, names, "e820-system-ram.txt", out.e820, out);

    read_at(folder, names, "dmesg-spd5118.txt", out.dmesg, out);

    std::sort(out.page_names.begin(), out.page_names.begin() + static_cast<std::ptrdiff_t>(out.pages));
    if (out.page_texts.size() < out.pages) out.page_texts.resize(out.pages);
    for (std::size_t i = 0; i < out.pages && !out.over; ++i) {
        const std::string& name = out.page_names[i];
        std::string& text = out.page_texts[i];
        const std::optional<std::size_t> cap = out.room(kept_page_cost(name, {}));
        std::size_t refused = 0;
        if (cap) read_text_into_at(folder, name.c_str(), text, *cap, nullptr, &refused);  // "" when unusable
        if (!cap || FolderBytes::past_allowance(refused, *cap))
            out.over = true;
        else
            out.spent += kept_page_cost(name, text);
    }
}

// What reading the open folder `folder` would spend at the most, from the
// sizes its entries claim, so a folder plainly over what a load has left is
// passed over without a byte of it read. Lists the folder again from its
// start, in `scratch`'s page names.
std::size_t reckon_folder(int folder, FolderBytes& scratch) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return 0;  // the read decides
    const FolderNames names(folder, scratch.page_names, scratch.pages);
    // A name that is there, and what its text would cost: nothing when it is
    // no regular file within the cap, as reading it would find.
    const auto entry = [&](const char* name, std::size_t& cost) {
        struct stat st {};
        if (!names.may_hold(name) || ::fstatat(folder, name, &st, 0) != 0) return false;
        const auto size = static_cast<std::size_t>(st.st_size);
        cost = S_ISREG(st.st_mode) && size <= kCaptureFileCap ? size : 0;
        return true;
    };
    std::size_t total = 0;
    std::size_t cost = 0;
    for (const char* name : {"dmidecode-memory.txt", "meta.txt", "dmi-sysfs.txt", "hub.json", "recover.json",
                             "system.json", "dmesg-spd5118.txt"})
        if (entry(name, cost)) total += kept_text_cost({}) + cost;
    if (entry("e820.txt", cost) || entry("e820-system-ram.txt", cost)) total += kept_text_cost({}) + cost;
    for (std::size_t i = 0; i < scratch.pages; ++i) {
        const std::string& name = scratch.page_names[i];
        total += kept_page_cost(name, {}) + (entry(name.c_str(), cost) ? cost : 0);
    }
    return total;
}

// What the thread building a load's captures keeps from one to the next.
struct CaptureParser {
    std::size_t cost = 0;  // of the values made for the capture being built
    std::string scratch;   // the one text read while building: the summary
    RecentValues<ParsedText<SharedValue<std::vector<DimmRecord>>>> dmidecode, summary;
    RecentValues<ParsedText<SharedValue<TextMap>>> dmi;
    RecentValues<CaptureJson> hub, recover, system;
    RecentValues<SharedValue<std::string>> e820, dmesg;
    RecentValues<SharedValue<std::vector<std::pair<std::string, std::string>>>> pages;
};

// The value `parse` makes of the text in `buffer`, or the equal one made
// lately; a new one keeps the buffer's text as its key, and `cost` what
// keeping it costs.
template <typename Value, typename Parse, typename Cost>
Value parsed_of(RecentValues<ParsedText<Value>>& recent, std::string& buffer, std::size_t& cost, Parse parse,
                Cost cost_of) {
    return recent
        .get([&](const ParsedText<Value>& kept) { return kept.text == buffer; },
             [&] {
                 Value value(parse(buffer));
                 // The text is kept too while the load goes on, as the key
                 // of its value: a text larger than any real one is reckoned
                 // as kept.
                 constexpr std::size_t kLargestUnreckoned = std::size_t{256} << 10;
                 cost += cost_of(value.get()) + (buffer.size() > kLargestUnreckoned ? buffer.size() : 0);
                 return ParsedText<Value>{take_text(buffer), std::move(value)};
             })
        .value;
}

CaptureJson json_of(RecentValues<CaptureJson>& recent, FileRead& file, std::size_t& cost) {
    if (!file.usable) return CaptureJson::of_file({}, false);
    return recent.get([&](const CaptureJson& kept) { return kept.text() == file.text; },
                      [&] {
                          cost += kept_json_cost(file.text);
                          return CaptureJson::of_file(take_text(file.text), true);
                      });
}

SharedValue<std::string> text_of(RecentValues<SharedValue<std::string>>& recent, std::string& text, std::size_t& cost) {
    return recent.get([&](const SharedValue<std::string>& kept) { return kept.get() == text; },
                      [&] {
                          cost += kept_text_cost(text);
                          return SharedValue<std::string>(take_text(text));
                      });
}

// The pages compare as a whole: each page's name and text, in order.
SharedValue<std::vector<std::pair<std::string, std::string>>> pages_of(
    RecentValues<SharedValue<std::vector<std::pair<std::string, std::string>>>>& recent, FolderBytes& in,
    std::size_t& cost) {
    using Pages = std::vector<std::pair<std::string, std::string>>;
    const auto same_pages = [&](const SharedValue<Pages>& kept) {
        const Pages& pages = kept.get();
        if (pages.size() != in.pages) return false;
        for (std::size_t i = 0; i < in.pages; ++i)
            if (pages[i].first != in.page_names[i] || pages[i].second != in.page_texts[i]) return false;
        return true;
    };
    return recent.get(same_pages, [&] {
        Pages pages;
        pages.reserve(in.pages);
        for (std::size_t i = 0; i < in.pages; ++i) {
            cost += kept_page_cost(in.page_names[i], in.page_texts[i]);
            pages.emplace_back(in.page_names[i], take_text(in.page_texts[i]));
        }
        return SharedValue<Pages>(std::move(pages));
    });
}

// The capture read_folder read into `in` (within its allowance), its folder
// closed after the one late read; what its new values cost is added to
// `parser.cost`. A text a new value keeps is moved out of `in`, not copied.
CapturePtr capture_from_bytes(FolderBytes& in, CaptureParser& parser) {
    const FdGuard folder(std::exchange(in.folder, -1));
    auto capture = std::make_shared<CaptureData>();
    CaptureData& c = *capture;
    std::size_t& cost = parser.cost;
    cost += kCaptureCost;

    const auto dimms_cost = [](const std::vector<DimmRecord>& dimms) { return kept_dimms_cost(dimms); };
    if (in.dmidecode.usable)
        c.dimms = parsed_of(
            parser.dmidecode, in.dmidecode.text, cost,
            [](const std::string& text) { return SharedValue(parse_dmidecode_memory(text)); }, dimms_cost);
    if (c.dimms.get().empty()) {
        if (in.summary_listed)
            read_text_into_at(folder.get(), "dimm-summary.txt", parser.scratch);  // empty when unusable
        else
            parser.scratch.clear();
        c.dimms = parsed_of(
            parser.summary, parser.scratch, cost,
            [](const std::string& text) { return SharedValue(parse_dimm_summary(text)); }, dimms_cost);
    }

    c.meta = parse_kv_text(in.meta.text);
    cost += kept_map_cost(c.meta);
    c.dmi = parsed_of(
        parser.dmi, in.dmi.text, cost, [](const std::string& text) { return SharedValue(parse_kv_text(text)); },
        [](const TextMap& map) { return kept_map_cost(map); });
    c.hub = json_of(parser.hub, in.hub, cost);
    c.recover = json_of(parser.recover, in.recover, cost);
    c.system = json_of(parser.system, in.system, cost);
    // A table of more lines than any firmware writes is unusable, as an
    // over-cap file is, and the analysis asks the kernel log instead.
    if (e820_over_line_budget(in.e820.text)) in.e820.text.clear();
    c.e820_text = text_of(parser.e820, in.e820.text, cost);
    c.dmesg_spd5118 = text_of(parser.dmesg, in.dmesg.text, cost);
    c.spd_page0 = pages_of(parser.pages, in, cost);
    return capture;
}

// The capture folder `dir` names, opened by its whole path and read within
// `bytes.allowance`; nothing when no folder is there. `bytes.over` tells a
// folder holding more than that.
CapturePtr read_capture(const std::string& dir, CaptureParser& parser, FolderBytes& bytes) {
    bytes.over = false;
    if (dir.empty() || has_nul(dir)) return nullptr;
    const int folder = ::open(dir.c_str(), kCaptureFolderFlags);
    if (folder >= 0) {
        read_folder(folder, bytes);
        if (bytes.over) {
            bytes.close_folder();
            return nullptr;
        }
        return capture_from_bytes(bytes, parser);
    }
    if (is_plainly_absent(errno)) return nullptr;
    // Opening failed for another reason: the reading by path decides, as it
    // always has, and what it kept is reckoned once read.
    CapturePtr capture = capture_by_path(dir);
    if (capture) parser.cost += kept_capture_cost(*capture);
    return capture;
}

// A capture folder as load_capture_dirs found it named: its path, and the
// bare name it is looked up by inside the events folder.
struct FolderToLoad {
    const std::string* dir;  // an event's, which outlives the load
    std::string name;
};

// What looking a folder up by its bare name found.
enum class Lookup {
    read,     // opened and read into the FolderBytes
    absent,   // plainly no folder there
    by_path,  // left to the reading by its whole path
};

// The lookup of one folder by its bare name where it can be, reading it into
// `bytes` (within its allowance) when found. Only system calls and the
// buffers of `bytes`.
Lookup look_up(const FolderToLoad& folder, int events_fd, FolderBytes& bytes) {
    bytes.over = false;
    if (folder.dir->empty() || events_fd < 0 || folder.name.empty() || has_nul(folder.name)) return Lookup::by_path;
    const int fd = ::openat(events_fd, folder.name.c_str(), kCaptureFolderFlags);
    if (fd >= 0) {
        read_folder(fd, bytes);
        return Lookup::read;
    }
    return is_plainly_absent(errno) ? Lookup::absent : Lookup::by_path;
}

// Whether the folder is there at all, for the count of those a load leaves
// out: one look each, nothing read.
bool folder_exists(const FolderToLoad& folder, int events_fd) {
    if (folder.dir->empty()) return false;
    if (events_fd < 0 || folder.name.empty() || has_nul(folder.name))
        return !has_nul(*folder.dir) && is_directory(*folder.dir);
    struct stat st {};
    return ::fstatat(events_fd, folder.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The captures of a load's folders, built on the calling thread in the
// order given (the newest first), each charged to what the load has left.
class BudgetedCaptures {
public:
    BudgetedCaptures(int events_fd, std::size_t budget) : events_fd_(events_fd), left_(budget) {}

    // The capture of `folder`, whose lookup found `found` and read it into
    // `bytes`, into `out` (null when there is no folder); false, with
    // nothing kept, when it does not fit what is left.
    bool build(Lookup found, const FolderToLoad& folder, FolderBytes& bytes, CapturePtr& out) {
        bool reread = false;
        if (found == Lookup::read && bytes.over && bytes.allowance < left_ &&
            reckon_folder(bytes.folder, bytes) <= left_) {
            // Read ahead within less than is left, and it may fit: read it
            // again, whole.
            bytes.allowance = left_;
            found = look_up(folder, events_fd_, bytes);
            reread = true;
        }
        parser_.cost = 0;
        CapturePtr capture;
        if (found == Lookup::read && !bytes.over) {
            capture = capture_from_bytes(bytes, parser_);
        } else if (found == Lookup::by_path) {
            bytes.allowance = left_;
            capture = read_capture(*folder.dir, parser_, bytes);
            reread = true;
        }
        bytes.close_folder();
        if (reread) bytes.drop_room();
        if (bytes.over || parser_.cost > left_) return false;
        left_ -= parser_.cost;
        out = std::move(capture);
        return true;
    }

private:
    const int events_fd_;
    std::size_t left_;
    CaptureParser parser_;
};

// Below this many folders a load is over before extra threads would pay.
constexpr std::size_t kFoldersPerReader = 32;
// Folders read ahead of the parsing, per reading thread: enough to keep the
// readers busy, few enough that the buffers stay small.
constexpr std::size_t kSlotsPerReader = 8;

// Folders being read on other threads, ahead of the calling thread, which
// builds them in order. Every capture is built, and so allocated, on the
// calling thread alone: the readers only fill byte buffers they reuse, each
// within the read-ahead allowance, so no thread holds memory of the load once
// it is done. A slot holds one folder at a time; its state is 2n while it
// waits for folder n to be read, 2n+1 once it is, and kStopped when the
// readers must leave.
class FolderReaders {
public:
    FolderReaders(const std::vector<FolderToLoad>& folders, int events_fd, std::size_t readers)
        : folders_(folders), events_fd_(events_fd), slots_(readers * kSlotsPerReader) {
        for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].state.store(2 * i);
        for (std::size_t t = 0; t < readers; ++t) {
            try {
                threads_.emplace_back([this] { read_ahead(); });
            } catch (...) {
                break;  // fewer readers still read every folder
            }
        }
    }

    ~FolderReaders() {
        stop_.store(true);
        for (Slot& slot : slots_) {
            slot.state.fetch_or(kStopped);
            slot.state.notify_all();
        }
        for (std::thread& thread : threads_) thread.join();
    }

    FolderReaders(const FolderReaders&) = delete;
    FolderReaders& operator=(const FolderReaders&) = delete;

    bool running() const { return !threads_.empty(); }

    // `use` of folder `n`'s lookup and bytes, once it is read; `n` counts up
    // from 0 by one. A reader's failure is raised here, in the folder's turn.
    template <typename Use>
    bool take(std::size_t n, Use use) {
        Slot& slot = slots_[n % slots_.size()];
        wait_for(slot.state, 2 * n + 1);
        if (slot.failure) std::rethrow_exception(std::exchange(slot.failure, nullptr));
        const bool result = use(slot.found, slot.bytes);
        slot.bytes.close_folder();
        slot.state.store(2 * (n + slots_.size()));
        slot.state.notify_all();
        return result;
    }

private:
    static constexpr std::size_t kStopped = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

    struct Slot {
        std::atomic<std::size_t> state{0};
        Lookup found = Lookup::absent;
        FolderBytes bytes;
        std::exception_ptr failure;
    };

    // Waits until `state` is `target`; false when the readers must stop first.
    bool wait_for(std::atomic<std::size_t>& state, std::size_t target) const {
        while (true) {
            const std::size_t now = state.load();
            if (now == target) return true;
            if (stop_.load()) return false;
            state.wait(now);
        }
    }

    void read_ahead() {
        while (true) {
            const std::size_t n = next_.fetch_add(1);
            if (n >= folders_.size()) return;
            Slot& slot = slots_[n % slots_.size()];
            if (!wait_for(slot.state, 2 * n)) return;
            try {
                slot.bytes.allowance = kReadAheadAllowance;
                slot.found = look_up(folders_[n], events_fd_, slot.bytes);
            } catch (...) {
                slot.failure = std::current_exception();
            }
            slot.state.store(2 * n + 1);
            slot.state.notify_all();
        }
    }

    const std::vector<FolderToLoad>& folders_;
    const int events_fd_;
    std::vector<Slot> slots_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The captures of `folders` (the newest first), read on up to `workers`
// threads (0: capture_workers, for a load large enough to pay), as many as
// fit `budget`; returns how many folders were taken in turn before the first
// that did not fit (all of them when every one did). Whatever the number of
// threads, the captures are the same, and a failure is raised for the first
// folder in order that fails, as reading them one by one would raise it.
std::size_t load_folders(const std::vector<FolderToLoad>& folders, int events_fd, unsigned workers, std::size_t budget,
                         std::vector<CapturePtr>& captures) {
    captures.assign(folders.size(), nullptr);
    BudgetedCaptures building(events_fd, budget);
    std::size_t readers = workers;
    if (workers == 0)
        readers = folders.size() < kFoldersPerReader
                      ? 1
                      : std::min<std::size_t>(capture_workers(), folders.size() / kFoldersPerReader);
    if (readers > 1 && folders.size() > 1) {
        FolderReaders reading(folders, events_fd, readers);
        if (reading.running()) {
            for (std::size_t n = 0; n < folders.size(); ++n) {
                const bool fits = reading.take(n, [&](Lookup found, FolderBytes& bytes) {
                    return building.build(found, folders[n], bytes, captures[n]);
                });
                if (!fits) return n;
            }
            return folders.size();
        }
    }
    FolderBytes bytes;
    for (std::size_t n = 0; n < folders.size(); ++n) {
        const Lookup found = look_up(folders[n], events_fd, bytes);
        if (!building.build(found, folders[n], bytes, captures[n])) return n;
    }
    return folders.size();
}

// load_capture_dirs over the events `events` points to, keeping what fits
// `budget`; the folders' part of `cuts` is set when given.
void load_capture_dirs_of(const std::vector<TimelineEvent*>& events, const std::string& events_dir, unsigned workers,
                          std::size_t budget, LoadCuts* cuts) {
    // Most capture folders are looked up by their bare name inside the one
    // events folder: opening that once spares resolving its path per event.
    const FdGuard events_fd(has_nul(events_dir) ? -1 : ::open(events_dir.c_str(), kEventsFolderFlags));
    // Each folder is read once, whatever number of events name it; a folder
    // that is not there is remembered too. They are read from the newest
    // event back, so what the budget leaves out is the oldest.
    std::vector<FolderToLoad> folders;
    std::vector<std::size_t> folder_of(events.size());
    std::unordered_map<std::string_view, std::size_t> known;
    for (std::size_t i = events.size(); i-- > 0;) {
        TimelineEvent& event = *events[i];
        // The capture may come from another machine or state folder: only the
        // folder's own name is kept, and it is looked up under ours.
        std::string name;
        if (!event.dir.empty()) {
            name = path_file_name(event.dir);
            event.dir = path_join(events_dir, name);
        }
        auto [at, fresh] = known.try_emplace(event.dir, folders.size());
        if (fresh) folders.push_back({&event.dir, std::move(name)});
        folder_of[i] = at->second;
    }

    std::vector<CapturePtr> captures;
    const std::size_t taken = load_folders(folders, events_fd.get(), workers, budget, captures);
    for (std::size_t i = 0; i < events.size(); ++i)
        if (const CapturePtr& capture = captures[folder_of[i]]) attach_capture(*events[i], capture);
    if (!cuts) return;
    cuts->folders_read = static_cast<std::size_t>(
        std::count_if(captures.begin(), captures.end(), [](const CapturePtr& capture) { return capture != nullptr; }));
    cuts->folders_left_out = static_cast<std::size_t>(
        std::count_if(folders.begin() + static_cast<std::ptrdiff_t>(taken), folders.end(),
                      [&](const FolderToLoad& folder) { return folder_exists(folder, events_fd.get()); }));
}

}  // namespace

bool is_e820_table_line(std::string_view line) {
    return !trim_view(line).empty() && line.front() != '#';
}

bool e820_over_line_budget(std::string_view text) {
    // Counting its lines is enough whenever they are few; only a text of more
    // lines than the budget is walked, until its table lines pass it.
    if (count_lines_up_to(text, kE820LineBudget) <= kE820LineBudget) return false;
    std::size_t lines = 0;
    for_each_line_while(text, [&](std::string_view line) {
        if (is_e820_table_line(line)) ++lines;
        return lines <= kE820LineBudget;
    });
    return lines > kE820LineBudget;
}

unsigned capture_workers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxCaptureWorkers);
}

EventList load_captures(const std::string& state_dir, unsigned workers, LoadCuts* cuts) {
    // Each event is made in its own shared record at once, and filled there:
    // a year's events, moved through a list of their own first, would be
    // megabytes of fresh memory touched and let go on every load. Every
    // record is made writable, so filling it through a pointer without const
    // is sound until the list is handed out.
    EventList events;
    const StreamRead timeline = for_each_timeline_event(
        path_join(state_dir, kTimelineName), kTimelineLoadShare, [&](std::size_t lines) { events.reserve(lines); },
        [&](TimelineEvent&& event) { events.push_back(std::make_shared<TimelineEvent>(std::move(event))); });
    if (cuts) {
        *cuts = LoadCuts{};
        cuts->timeline_read = timeline.read;
        cuts->timeline_left_out = timeline.left_out;
    }
    std::vector<TimelineEvent*> editable;
    editable.reserve(events.size());
    for (const EventPtr& event : events) editable.push_back(const_cast<TimelineEvent*>(event.get()));
    load_capture_dirs_of(editable, path_join(state_dir, "events"), workers, kLoadBudget - timeline.cost, cuts);
    return events;
}

std::vector<TimelineEvent> read_timeline(const std::string& path, LoadCuts* cuts) {
    std::vector<TimelineEvent> events;
    const StreamRead timeline = for_each_timeline_event(
        path, kTimelineLoadShare, [&](std::size_t lines) { events.reserve(lines); },
        [&](TimelineEvent&& event) { events.push_back(std::move(event)); });
    if (cuts) {
        cuts->timeline_read = timeline.read;
        cuts->timeline_left_out = timeline.left_out;
    }
    return events;
}

void load_capture_dirs(std::vector<TimelineEvent>& events, const std::string& events_dir, unsigned workers,
                       LoadCuts* cuts) {
    std::vector<TimelineEvent*> editable;
    editable.reserve(events.size());
    for (TimelineEvent& event : events) editable.push_back(&event);
    load_capture_dirs_of(editable, events_dir, workers, kLoadBudget, cuts);
}

void load_capture_files(TimelineEvent& event) {
    CaptureParser parser;
    FolderBytes bytes;
    bytes.allowance = kLoadBudget;
    if (CapturePtr capture = read_capture(event.dir, parser, bytes); capture && parser.cost <= kLoadBudget)
        attach_capture(event, std::move(capture));
}

std::vector<std::string> spd_page0_files(const std::string& folder) {
    std::vector<std::string> paths;
    for (const std::string& name : spd_page0_names(folder)) paths.push_back(path_join(folder, name));
    return paths;
}

std::optional<std::string> find_timeline_root(const std::string& folder) {
    if (path_exists(path_join(folder, kTimelineName))) return folder;
    const auto listing = list_folder(folder);
    if (!listing) return std::nullopt;
    std::vector<std::string> candidates;
    std::vector<std::string> packaged;  // named like a package's top folder
    for (const std::string& name : *listing) {
        const std::string path = path_join(folder, name);
        if (!is_directory(path) || !path_exists(path_join(path, kTimelineName))) continue;
        candidates.push_back(path);
        if (is_valid_utf8(name) && starts_with(name, "memwarden-")) packaged.push_back(path);
    }
    if (candidates.size() == 1) return candidates.front();
    if (packaged.size() == 1) return packaged.front();
    return std::nullopt;
}

}  // namespace memwarden
