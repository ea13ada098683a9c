#include "records/captures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>

#include "records/capture_parse.hpp"
#include "records/folder_bytes.hpp"
#include "records/folder_listing.hpp"
#include "records/folder_readers.hpp"
#include "records/load_budget.hpp"
#include "records/timeline_file.hpp"
#include "util/fd.hpp"
#include "util/text.hpp"
#include "util/text_map.hpp"

namespace memwarden {
namespace {

// The events folder is only ever a base for lookups.
constexpr int kEventsFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Below this many folders a load is over before extra threads would pay.
constexpr std::size_t kFoldersPerReader = 32;

// A load stops trying the folders still to come after this many in a row
// did not fit: once it is full, those of a flood are as large as the ones
// that did not, and each would cost a look for nothing, or, for one whose
// files fit what is left to read but whose values do not fit what is left to
// keep, a read and a parse. A single folder too large is followed by ones
// that fit, which start the counts again.
constexpr std::size_t kUnreadMisfitsInARow = 256;
constexpr std::size_t kParsedMisfitsInARow = 8;
// Or after two in a row read in vain that took this much reading.
constexpr std::size_t kVainReadsInARow = std::size_t{64} << 20;

// Gives `event` its capture and the values of "meta.txt" the line left empty.
void attach_capture(TimelineEvent& event, CapturePtr capture) {
    event.capture = std::move(capture);
    if (event.boot_kind.empty()) event.boot_kind = value_or(event.meta(), "boot_kind", "");
    if (event.hub_stuck.empty()) event.hub_stuck = value_or(event.meta(), "hub_stuck", "");
}

// What became of one folder in its turn.
enum class Turn {
    taken,     // loaded, or plainly not there
    left_out,  // too large for what the load had left: left out on its own
};

// The captures of a load's folders, built on the calling thread in the
// order given (the newest first), each charged to what the load has left to
// keep and to read. A folder that does not fit is left out on its own and
// the older ones are still tried, until nothing more can fit.
class BudgetedCaptures {
public:
    BudgetedCaptures(int events_fd, std::size_t keep_budget)
        : events_fd_(events_fd), keep_left_(keep_budget), reads_left_(kLoadReadBudget) {}

    // What is left to read, for readers ahead of the building.
    const std::atomic<std::size_t>& reads_left() const { return reads_left_; }

    // What a folder may read in its turn.
    std::size_t folder_allowance() const { return std::min(reads_left_.load(), kFolderReadBound); }

    // Whether no folder to come could fit any more.
    bool full() const {
        return keep_left_ < kCaptureCost || unread_misfits_ >= kUnreadMisfitsInARow ||
               parsed_misfits_ >= kParsedMisfitsInARow || (parsed_misfits_ >= 2 && vain_reads_ > kVainReadsInARow);
    }

    // The capture of `folder`, whose lookup found `found` and read it into
    // `bytes` (within the read-ahead allowance), into `out` (null when there
    // is no folder).
    Turn build(Lookup found, const FolderToLoad& folder, FolderBytes& bytes, CapturePtr& out) {
        const std::size_t allowance = folder_allowance();
        if (found == Lookup::read && bytes.over) {
            // Read ahead within less than it holds: read it again, whole, in
            // its turn when its files' sizes say it may fit; else it is left
            // out with not a byte more read.
            if (bytes.allowance >= allowance || reckon_folder(bytes.folder, bytes) > allowance) return left_out(bytes);
            found = look_up(folder, events_fd_, allowance, bytes);
        } else if (found == Lookup::read && bytes.spent > allowance) {
            // Read ahead while more was left: in its turn it does not fit.
            return left_out(bytes);
        }
        parser_.cost = 0;
        CapturePtr capture;
        if (found == Lookup::read && !bytes.over) {
            bytes.allowance = allowance;  // for the summary, read late
            capture = capture_from_bytes(bytes, parser_);
        } else if (found == Lookup::by_path) {
            bytes.allowance = allowance;
            capture = read_capture(*folder.dir, parser_, bytes);
        } else if (found == Lookup::absent) {
            bytes.spent = 0;
        }
        bytes.close_folder();
        // Every byte read in its turn counts, whatever becomes of it.
        reads_left_.store(reads_left_.load() - std::min(reads_left_.load(), bytes.spent));
        const std::size_t bytes_read = bytes.spent;
        bytes.trim_room();
        if (bytes.over || (capture && parser_.cost > keep_left_)) {
            parser_.forget();
            ++parsed_misfits_;
            vain_reads_ += bytes_read;
            return Turn::left_out;
        }
        if (!capture) return Turn::taken;
        unread_misfits_ = parsed_misfits_ = vain_reads_ = 0;
        keep_left_ -= parser_.cost;
        out = std::move(capture);
        return Turn::taken;
    }

private:
    Turn left_out(FolderBytes& bytes) {
        bytes.close_folder();
        bytes.trim_room();
        ++unread_misfits_;
        return Turn::left_out;
    }

    const int events_fd_;
    std::size_t keep_left_;
    std::atomic<std::size_t> reads_left_;
    std::size_t unread_misfits_ = 0;  // in a row
    std::size_t parsed_misfits_ = 0;
    std::size_t vain_reads_ = 0;  // what those read
    CaptureParser parser_;
};

// The captures of `folders` (the newest first), read on up to `workers`
// threads (0: capture_workers, for a load large enough to pay), as many as
// fit `budget`; `taken[n]` tells whether folder n had its turn and was not
// left out. Whatever the number of threads, the captures are the same, and a
// failure is raised for the first folder in order that fails, as reading
// them one by one would raise it.
void load_folders(const std::vector<FolderToLoad>& folders, int events_fd, unsigned workers, std::size_t budget,
                  std::vector<CapturePtr>& captures, std::vector<bool>& taken) {
    captures.assign(folders.size(), nullptr);
    taken.assign(folders.size(), false);
    BudgetedCaptures building(events_fd, budget);
    std::size_t readers = workers;
    if (workers == 0)
        readers = folders.size() < kFoldersPerReader
                      ? 1
                      : std::min<std::size_t>(capture_workers(), folders.size() / kFoldersPerReader);
    if (readers > 1 && folders.size() > 1) {
        FolderReaders reading(folders, events_fd, readers, building.reads_left());
        if (reading.running()) {
            for (std::size_t n = 0; n < folders.size() && !building.full(); ++n)
                taken[n] = reading.take(n, [&](Lookup found, FolderBytes& bytes) {
                    return building.build(found, folders[n], bytes, captures[n]);
                }) == Turn::taken;
            return;
        }
    }
    FolderBytes bytes;
    for (std::size_t n = 0; n < folders.size() && !building.full(); ++n) {
        const Lookup found =
            look_up(folders[n], events_fd, std::min(kReadAheadAllowance, building.folder_allowance()), bytes);
        taken[n] = building.build(found, folders[n], bytes, captures[n]) == Turn::taken;
    }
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
    std::vector<bool> taken;
    load_folders(folders, events_fd.get(), workers, budget, captures, taken);
    for (std::size_t i = 0; i < events.size(); ++i)
        if (const CapturePtr& capture = captures[folder_of[i]]) attach_capture(*events[i], capture);
    if (!cuts) return;
    // A folder not taken is counted only when it is there at all: one look
    // each, nothing read.
    std::size_t newest_left_out = folders.size();
    std::size_t oldest_read = 0;
    cuts->folders_read = 0;
    cuts->folders_left_out = 0;
    for (std::size_t n = 0; n < folders.size(); ++n) {
        if (captures[n]) {
            ++cuts->folders_read;
            oldest_read = n;
        } else if (!taken[n] && folder_exists(folders[n], events_fd.get())) {
            ++cuts->folders_left_out;
            newest_left_out = std::min(newest_left_out, n);
        }
    }
    cuts->folders_left_out_older =
        cuts->folders_read == 0 ? cuts->folders_left_out == 0 : newest_left_out > oldest_read;
}

}  // namespace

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
        cuts->timeline_left_out_older = timeline.left_out_older;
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
        cuts->timeline_left_out_older = timeline.left_out_older;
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
    bytes.allowance = kFolderReadBound;
    if (CapturePtr capture = read_capture(event.dir, parser, bytes);
        capture && !bytes.over && parser.cost <= kLoadBudget)
        attach_capture(event, std::move(capture));
}

}  // namespace memwarden
