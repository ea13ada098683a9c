#pragma once
// Ending the process on SIGTERM, SIGINT or SIGHUP at any moment, unpacking
// and packing included, without leaving a work folder or a half-written file
// behind.
//
// A handler only writes the signal's number to a pipe; a watcher thread of
// ours reads it, records the signal (so long tasks can stop between steps)
// and asks the main loop to end, so the ordinary path releases what it holds
// and ends the process by the signal. When the main thread does not get there
// within a short grace (it is busy laying out, loading or packing), the
// watcher removes every guarded folder and file itself and ends the process
// by the signal. A signal that was ignored when the watch started stays
// ignored.
//
// No signal is blocked anywhere: a program started later inherits no blocked
// mask, and exec resets the handlers to their defaults.
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <utility>

namespace memwarden {

// Logout, `kill` and Ctrl-C.
inline constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// How long the watcher leaves the main thread to end the process the ordinary
// way: long enough for a main loop that is free, short enough that a session's
// SIGKILL a few seconds after SIGTERM never finds the folder still there.
inline constexpr std::chrono::milliseconds ENDING_GRACE{400};

// Catches each ending signal that is not ignored now and starts the watcher.
// Once per process (later calls do nothing and return true); call it before
// anything it should clean up exists. False when no pipe or thread could be
// had: the signals then keep the actions they had.
bool start_ending_signal_watch(std::chrono::milliseconds grace = ENDING_GRACE);

// The first ending signal that came since the watch started, or 0.
int ending_signal();

// How the watcher asks the main loop to end: called from the watcher's thread,
// so it must only hand the request over (e.g. queue it on the loop's context).
// Called at once when a signal came before it was set. Empty clears it.
void set_ending_request(std::function<void()> request);

// Runs `make`, which creates the folder `path`, and when it returns true puts
// `path` among the folders removed when the process ends by a signal; the
// watcher never ends the process between the two.
bool make_guarded_folder(const std::string& path, const std::function<bool()>& make);

// Removes `path` with everything in it (remove_tree) and forgets it as a
// guarded folder. An ending signal meanwhile ends the process only once the
// removal is done. False when anything is left.
bool remove_guarded_folder(const std::string& path);

// A guarded file's place among the files removed when the process ends by a
// signal: one per writing, so that two writers of one path each answer for
// their own file only. Released when it goes, or by release(): the file is
// then left where it is, complete or kept by its writer as it stands. Once
// the process has begun to end by a signal, releasing waits for that end, so
// a file is either released whole or removed, never cut off halfway.
class FileGuard {
public:
    FileGuard() = default;
    ~FileGuard() { release(); }
    FileGuard(FileGuard&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
    FileGuard& operator=(FileGuard&& other) noexcept;
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

    // Whether it guards a file its `make` created.
    explicit operator bool() const { return entry_ != nullptr; }
    void release();

    // The watcher's record of the file.
    struct Entry;

private:
    friend FileGuard make_guarded_file(const std::string& path, const std::function<bool()>& make);
    explicit FileGuard(Entry* entry) : entry_(entry) {}
    Entry* entry_ = nullptr;
};

// Runs `make`, which creates (or truncates) the file `path` for writing and
// says whether it did, and guards the file from then on. `make` runs outside
// the watcher's lock, so an open that never returns (a FIFO, a hung network
// mount) cannot keep a signal from ending the process; it should not take
// long all the same, as the watcher ending the process waits a moment for it
// to say. The file is removed by a signal only when `make` said yes: one that
// was already there and that `make` left alone stays. An empty guard when
// `make` said no. For a file that is useless unless written to its end (an
// archive).
FileGuard make_guarded_file(const std::string& path, const std::function<bool()>& make);

// Removes every guarded folder and file (waiting for a removal under way) and
// ends the process by `number`, an ending signal, as its default action
// would. Any thread; never returns.
[[noreturn]] void end_by_signal(int number);

}  // namespace memwarden
