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

// Runs `make`, which creates the file `path`, and when it returns true puts
// `path` among the files removed when the process ends by a signal, until
// release_guarded_file; the watcher never ends the process between the two.
// For a file that is useless unless written to its end (an archive).
bool make_guarded_file(const std::string& path, const std::function<bool()>& make);

// Forgets `path` as a guarded file and leaves it where it is: it is complete,
// or its writer chose to keep it as it stands. Once the process has begun to
// end by a signal this waits for that end, so a file is either released whole
// or removed, never cut off halfway.
void release_guarded_file(const std::string& path);

// Removes every guarded folder and file (waiting for a removal under way) and
// ends the process by `number`, an ending signal, as its default action
// would. Any thread; never returns.
[[noreturn]] void end_by_signal(int number);

}  // namespace memwarden
