#include "support/hostile_read_floods.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

namespace memwarden::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

constexpr std::array<NamedFlood<ReadFlood>, std::size(kReadFloods)> kNames = {{
    {ReadFlood::boot_page_links, "boot-page-links"},
    {ReadFlood::boot_page_links_64, "boot-page-links-64"},
    {ReadFlood::invalid_pages, "invalid-pages"},
    {ReadFlood::dmesg_links, "dmesg-links"},
    {ReadFlood::log_then_page_links_40, "log-then-page-links-40"},
    {ReadFlood::log_then_page_links_45, "log-then-page-links-45"},
    {ReadFlood::demo_comma_flags, "demo-comma-flags"},
    {ReadFlood::demo_comma_hub, "demo-comma-hub"},
    {ReadFlood::demo_valid_pages, "demo-valid-pages"},
    {ReadFlood::demo_records_2000, "demo-records-2000"},
    {ReadFlood::demo_records_5000, "demo-records-5000"},
    {ReadFlood::lines_then_demo, "lines-then-demo"},
}};

// The parts one after the other. GCC 12 at -O3 warns falsely (-Wrestrict)
// on a literal added to a temporary string.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) out.append(part);
    return out;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string page_name(std::size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "spd-page0-%05zu.txt", n);
    return name;
}

// A page's title and the "0000:" line the reports quote, numbered so that no
// two pages of a shape are equal.
std::string page_head(std::size_t n) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "# SPD5118 hub 0-0051: page 0, dump %zu\n"
                  "0000: 30 10 12 02 04 00 20 00 00 00 00 00 65 01 %02zx %02zx  0..... .....e...\n",
                  n, n >> 8 & 0xff, n & 0xff);
    return head;
}

// A page of about `bytes` whose one byte that is not UTF-8 ends it: a
// reader learns the page is unusable only once it has read all of it.
std::vector<Run> invalid_page(std::size_t n, std::size_t bytes) {
    const std::string head = page_head(n);
    const std::string tail = "\xff\n";
    return {{head}, {"x\n", (bytes - head.size() - tail.size()) / 2}, {tail}};
}

// A page of about `bytes`, UTF-8 throughout. Lines of one character after
// the head: deflate packs a stretch at its best only when it repeats within
// a few bytes, and real dump lines pack about three times worse.
std::vector<Run> valid_page(std::size_t n, std::size_t bytes) {
    const std::string head = page_head(n);
    return {{head}, {"x\n", (bytes - head.size()) / 2}};
}

// A kernel log of about `bytes`, its first line numbered `n`.
std::vector<Run> kernel_log(std::size_t n, std::size_t bytes) {
    const std::string head = joined({"[    3.912406] spd5118 0-0051: capture ", std::to_string(n), "\n"});
    // Lines of one character: gzip packs them at its best ratio.
    return {{head}, {"x\n", (bytes - head.size()) / 2}};
}

// The timeline line of one alert of boot "b0" naming the capture folder `dir`.
std::string resume_line(std::size_t n, std::string_view dir) {
    return timeline_head(n, "resume", true, "b0") + "spd_changed" + timeline_tail(dir);
}

// `folders` boots, each folder `names` names of one page of its own.
void boot_page_links(ShapeSink& sink, std::size_t folders, std::size_t names, std::size_t page_bytes) {
    own_folder_timeline(sink, folders, false);
    for (std::size_t n = 0; n < folders; ++n) {
        const std::string page = capture_file(n, page_name(0));
        sink.file(page, invalid_page(n, page_bytes));
        for (std::size_t k = 1; k < names; ++k) sink.link(capture_file(n, page_name(k)), page);
    }
}

void invalid_pages(ShapeSink& sink, std::size_t pages, std::size_t page_bytes) {
    sink.file("timeline.jsonl", {{resume_line(0, "pages")}});
    for (std::size_t n = 0; n < pages; ++n)
        sink.file(joined({"events/pages/", page_name(n)}), invalid_page(n, page_bytes));
}

// `folders` alerts, whose folders all name the kernel log of the first.
void dmesg_links(ShapeSink& sink, std::size_t folders, std::size_t log_bytes) {
    own_folder_timeline(sink, folders, true);
    const std::string log = capture_file(0, "dmesg-spd5118.txt");
    sink.file(log, kernel_log(0, log_bytes));
    for (std::size_t n = 1; n < folders; ++n) sink.link(capture_file(n, "dmesg-spd5118.txt"), log);
}

// The newest alert's kernel log takes its share of what a load reads first;
// the older alert's `names` names of one page would each take a large piece
// of the rest.
void log_then_page_links(ShapeSink& sink, std::size_t names) {
    sink.file("timeline.jsonl", {{resume_line(0, "links") + resume_line(1, "log")}});
    sink.file("events/log/dmesg-spd5118.txt", kernel_log(0, 2 * kMiB));
    const std::string page = joined({"events/links/", page_name(0)});
    sink.file(page, invalid_page(0, 60 * kMiB));
    for (std::size_t k = 1; k < names; ++k) sink.link(joined({"events/links/", page_name(k)}), page);
}

// The text member `key` of the timeline line `line`.
std::string member(std::string_view line, std::string_view key) {
    const std::string opening = joined({"\"", key, "\":\""});
    const std::size_t from = line.find(opening);
    if (from == std::string::npos) throw std::runtime_error(joined({"no ", key, " in a demo timeline line"}));
    const std::size_t value = from + opening.size();
    return std::string(line.substr(value, line.find('"', value) - value));
}

// The capture folder (below "events/") of the timeline line `line`.
std::string folder_of(std::string_view line) {
    const std::string dir = member(line, "dir");
    return dir.substr(dir.rfind('/') + 1);
}

// The demo state folder: each file's text by its path below the folder.
class Demo {
public:
    explicit Demo(const std::string& dir) {
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file())
                files_[entry.path().lexically_relative(dir).string()] = read_whole(entry.path().string());
        std::string& timeline = files_.at("timeline.jsonl");
        if (!timeline.empty() && timeline.back() != '\n') timeline += '\n';
    }

    const std::string& timeline() const { return files_.at("timeline.jsonl"); }

    std::string last_line() const {
        const std::string& text = timeline();
        const std::size_t from = text.rfind('\n', text.size() - 2) + 1;
        return text.substr(from, text.size() - 1 - from);
    }

    // The first timeline line holding both marks.
    std::string line_with(std::string_view mark, std::string_view other) const {
        std::size_t from = 0;
        for (std::size_t end; (end = timeline().find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string_view line = std::string_view(timeline()).substr(from, end - from);
            if (line.find(mark) != std::string_view::npos && line.find(other) != std::string_view::npos)
                return std::string(line);
        }
        throw std::runtime_error("no such line in the demo's timeline");
    }

    std::string& file(const std::string& path) { return files_.at(path); }

    // Every file but the timeline, which the shape writes itself.
    void give_files(ShapeSink& sink) const {
        for (const auto& [path, text] : files_)
            if (path != "timeline.jsonl") sink.file(path, {{text}});
    }

private:
    std::map<std::string, std::string> files_;
};

// A newest alert of the demo's last boot, naming its newest capture folder,
// whose flags are `commas` commas: one string, split into as many empty flags.
void demo_comma_flags(ShapeSink& sink, const Demo& demo, std::size_t commas) {
    demo.give_files(sink);
    const std::string last = demo.last_line();
    sink.file("timeline.jsonl", {{demo.timeline() + timeline_head(0, "resume", true, member(last, "boot_id"), 2)},
                                 {",", commas},
                                 {timeline_tail(folder_of(last))}});
}

// The first error text of the hub of the demo's corrupt boot (its boot that
// is an alert) made `commas` commas: one JSON string, far within the value
// budget however many commas it holds.
void demo_comma_hub(ShapeSink& sink, Demo demo, std::size_t commas) {
    const std::string folder = folder_of(demo.line_with(R"("event":"boot")", R"("alert":true)"));
    std::string& hub = demo.file(joined({"events/", folder, "/hub.json"}));
    const std::string opening = R"("error": ")";
    const std::size_t at = hub.find(opening);
    if (at == std::string::npos) throw std::runtime_error("no error text in the corrupt boot's hub.json");
    const std::size_t value = at + opening.size();
    hub.replace(value, hub.find('"', value) - value, std::string(commas, ','));
    demo.give_files(sink);
    sink.file("timeline.jsonl", {{demo.timeline()}});
}

void demo_valid_pages(ShapeSink& sink, const Demo& demo, std::size_t pages, std::size_t page_bytes) {
    demo.give_files(sink);
    sink.file("timeline.jsonl",
              {{demo.timeline() + timeline_head(0, "boot", false, "pages-boot", 2) + timeline_tail("pages")}});
    for (std::size_t n = 0; n < pages; ++n)
        sink.file(joined({"events/pages/", page_name(n)}), valid_page(n, page_bytes));
}

// After the demo's timeline, `records` boots of their own, each a record of
// just under the value budget: with its own eight values and the list,
// `padding` + 9 values, two bytes each.
void demo_records(ShapeSink& sink, const Demo& demo, std::size_t records, std::size_t padding) {
    demo.give_files(sink);
    std::vector<Run> runs{{demo.timeline()}};
    runs.reserve(1 + 3 * records);
    for (std::size_t n = 0; n < records; ++n) {
        std::string line = timeline_head(n, "boot", false, joined({"b", std::to_string(n)}), 2) + timeline_tail("boot");
        line.resize(line.size() - 2);  // the closing "}\n"
        runs.push_back({line + R"(,"padding":[0)"});
        runs.push_back({",0", padding - 1});
        runs.push_back({"]}\n"});
    }
    sink.file("timeline.jsonl", runs);
}

void lines_then_demo(ShapeSink& sink, const Demo& demo, std::size_t lines) {
    demo.give_files(sink);
    sink.file("timeline.jsonl", {{"{\"event\":\"x\"}\n", lines}, {demo.timeline()}});
}

}  // namespace

std::string_view read_flood_name(ReadFlood flood) {
    return flood_name_in(kNames, flood);
}

bool parse_read_flood(std::string_view name, ReadFlood& flood) {
    return parse_flood_in(kNames, name, flood);
}

// Each packs to under 1 MB but invalid_pages (each page's stretch is packed
// on its own), demo_records_5000 and lines_then_demo, about 2 MB each.
void write_read_flood(ReadFlood flood, ShapeSink& sink, const std::string& demo_dir) {
    switch (flood) {
        case ReadFlood::boot_page_links:
            return boot_page_links(sink, 128, 100, 512 * kKiB);
        case ReadFlood::boot_page_links_64:
            return boot_page_links(sink, 64, 100, 512 * kKiB);
        case ReadFlood::invalid_pages:
            return invalid_pages(sink, 3'000, 512 * kKiB);
        case ReadFlood::dmesg_links:
            return dmesg_links(sink, 200, 60 * kMiB);
        case ReadFlood::log_then_page_links_40:
            return log_then_page_links(sink, 40);
        case ReadFlood::log_then_page_links_45:
            return log_then_page_links(sink, 45);
        case ReadFlood::demo_comma_flags:
            return demo_comma_flags(sink, Demo(demo_dir), 2'200'000);
        case ReadFlood::demo_comma_hub:
            return demo_comma_hub(sink, Demo(demo_dir), 4'500'000);
        case ReadFlood::demo_valid_pages:
            return demo_valid_pages(sink, Demo(demo_dir), 600, 512 * kKiB);
        case ReadFlood::demo_records_2000:
            return demo_records(sink, Demo(demo_dir), 2'000, 99'900);
        case ReadFlood::demo_records_5000:
            return demo_records(sink, Demo(demo_dir), 5'000, 99'900);
        case ReadFlood::lines_then_demo:
            return lines_then_demo(sink, Demo(demo_dir), 75'000'000);
    }
}

}  // namespace memwarden::testing
