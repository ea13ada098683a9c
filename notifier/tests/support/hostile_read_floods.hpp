#pragma once
// State folders that only a bound on what one load reads keeps quick and
// small: one large file under many names through hard links, thousands of
// pages that are not UTF-8, timelines near their cap after the demo's, and
// the demo with one value far longer than any real one. Each file keeps
// within its own cap and budget. Written to any ShapeSink, for the
// end-to-end table of hostile packages and the load benchmark. Through their
// names, boot_page_links (6.25 GiB) and dmesg_links (11.7 GiB) add up past a
// package's 4 GiB unpack cap; the rest keep within it.
#include <string>
#include <string_view>

#include "support/hostile_shapes.hpp"

namespace memwarden::testing {

enum class ReadFlood {
    boot_page_links,         // 128 boots, each folder 100 names of its own 512 KiB page that is not UTF-8
    boot_page_links_64,      // the same with 64 boots: 3.1 GiB, within the package's unpack cap
    invalid_pages,           // one alert whose folder holds 3,000 pages of 512 KiB that are not UTF-8
    dmesg_links,             // 200 alerts, each folder a name of one 60 MiB kernel log
    log_then_page_links_40,  // a newest alert with a 2 MiB kernel log; an older one, 40 names of a
                             // 60 MiB page that is not UTF-8
    log_then_page_links_45,  // the same with 45 names
    demo_comma_flags,        // the demo, then a newest alert whose flags are 2.2 million commas
    demo_comma_hub,          // the demo, a 4.5 MB string of commas in its corrupt boot's hub.json
    demo_valid_pages,        // the demo, then a newest boot whose folder holds 300 MiB of UTF-8 pages
    demo_records_2000,       // the demo, then 2,000 records just under the value budget (400 MB)
    demo_records_5000,       // the same with 5,000 records (1 GB, within the timeline's cap)
    lines_then_demo,         // 75 million {"event":"x"} lines (1 GB), then the demo's timeline
};

inline constexpr ReadFlood kReadFloods[] = {
    ReadFlood::boot_page_links,   ReadFlood::boot_page_links_64,     ReadFlood::invalid_pages,
    ReadFlood::dmesg_links,       ReadFlood::log_then_page_links_40, ReadFlood::log_then_page_links_45,
    ReadFlood::demo_comma_flags,  ReadFlood::demo_comma_hub,         ReadFlood::demo_valid_pages,
    ReadFlood::demo_records_2000, ReadFlood::demo_records_5000,      ReadFlood::lines_then_demo,
};

// "boot-page-links", …, as record_flood_name names them.
std::string_view read_flood_name(ReadFlood flood);
bool parse_read_flood(std::string_view name, ReadFlood& flood);

// Gives `sink` every file of `flood`; the shapes built on the demo take its
// files from the state folder `demo_dir`. Throws std::runtime_error when a
// file cannot be read or written.
void write_read_flood(ReadFlood flood, ShapeSink& sink, const std::string& demo_dir);

}  // namespace memwarden::testing
