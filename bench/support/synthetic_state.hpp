#pragma once
// Synthetic state folders for the benchmarks: a timeline and capture folders
// shaped as the capture units write them, at any length.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "system/workdir.hpp"

namespace memwarden::bench {

enum class Shape {
    // A year of use: ten events per boot, capture folders for each boot's first
    // and last event, a corrupt boot (alert plus an in-band fix) now and then.
    year,
    // The same timeline with every event's capture folder present.
    year_all_captures,
    // No "boot" events at all, one alert per boot of ten events: every alert
    // walks back to the start of the timeline.
    stress,
    // Alert lines alone, none with a boot id and no capture folders: every
    // alert opens a transition whose walk back runs to the start.
    bootless,
};

// "year", "all", "stress" or "bootless"; false for any other name.
bool parse_shape(std::string_view name, Shape& shape);
std::string_view shape_name(Shape shape);

struct SyntheticState {
    std::string dir;                  // the state folder
    std::size_t events = 0;           // timeline lines
    std::size_t alerts = 0;           // events marked as alerts
    std::size_t capture_folders = 0;  // capture folders written
    std::vector<std::string> files;   // every file the loader reads, timeline first
    std::size_t bytes = 0;            // their total size
};

// Writes a state folder of `events` timeline lines into `dir` (created; it
// should not exist yet).
SyntheticState write_synthetic_state(const std::string& dir, Shape shape, std::size_t events);

// Removes a folder tree written by write_synthetic_state (the library's own).
using memwarden::remove_tree;

// The sum of the sizes of `paths`, read whole with plain read(2) calls.
std::size_t read_all_bytes(const std::vector<std::string>& paths);

// The same bytes passed through one buffer of 1 MiB and kept nowhere, as
// `cat` reads them: the floor of a reader that reads a window at a time.
std::size_t stream_all_bytes(const std::vector<std::string>& paths);

// The process's peak resident set size in KiB.
long peak_rss_kib();

}  // namespace memwarden::bench
