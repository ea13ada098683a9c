/*
 * Pulls the firmware e820 table out of a capture and renders the Markdown section that compares a
 * healthy and a corrupt capture. e820_lines takes the capture's recorded e820 text or, when that
 * is blank, the BIOS-e820 lines scanned from its filtered kernel log. It feeds that text through
 * next_clean_line, which keeps only table lines and strips kernel log tags and surrounding blanks.
 * e820_section compares the two cleaned lists, uses ram_high_end to name a differing top of System
 * RAM, and appends each list as a fenced block through e820_code_block.
 */
#include "analysis/e820.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "analysis/format.hpp"
#include "util/files.hpp"
#include "util/quote.hpp"
#include "util/text.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

// Kernel log tags ("[    0.000000] ") in front of a line.
const RE2& tag_prefix_pattern() {
    // Strips one or more bracketed tags at line start, each followed by any run of kSpaceClass
    // characters, so a line carrying two tags loses both.
    static const RE2 pattern(fmt::format("^(?:\\[[^\\]]+\\]{}*)+", kSpaceClass));
    return pattern;
}

// Group 1 is the end address of the range.
const RE2& e820_range_pattern() {
    // Case-insensitive, so upper-case hex matches too. ram_high_end lowers the captured end so
    // that two ends compare without regard to case.
    static const RE2 pattern("(?i)\\[mem 0x[0-9a-f]+-(0x[0-9a-f]+)\\]");
    return pattern;
}

// The BIOS-e820 lines of a capture's kernel log joined by "\n", when it can be
// read and they are within the budget. Only those lines are visited: the log
// may be long, and its other lines are dropped anyway.
std::optional<std::string> dmesg_e820_text(const std::string& dir) {
    // A log that cannot be read gives nothing, and e820_lines then keeps the blank recorded text.
    const std::optional<std::string> log = read_text_file(path_join(dir, "dmesg-filtered.txt"));
    if (!log) return std::nullopt;
    constexpr std::string_view kMark = "BIOS-e820";
    const std::string_view text = *log;
    std::string picked;
    std::size_t lines = 0;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t hit = text.find(kMark, from);
        if (hit == std::string_view::npos) break;
        // Bounds come from the newlines around each hit, so the whole line holding the mark is
        // taken, tags included. The next search starts after that line, so a line with two marks
        // is picked once.
        const std::size_t nl = text.rfind('\n', hit);
        const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        std::size_t end = text.find('\n', hit);
        from = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        else if (text[end - 1] == '\r')
            --end;  // a line feed always follows the mark, so the line is not empty here
        const std::string_view line = text.substr(start, end - start);
        // Every line with the mark is kept, but only lines is_e820_table_line accepts count toward
        // kE820LineBudget. Once that count passes the budget, the whole fallback is dropped, just
        // as for an unreadable log.
        if (is_e820_table_line(line) && ++lines > kE820LineBudget) return std::nullopt;
        if (!picked.empty()) picked += '\n';  // every line picked holds the mark, so none is empty
        picked += line;
    }
    return picked;
}

}  // namespace

std::optional<std::string> next_clean_line(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // Rejected lines are skipped rather than returned, so callers only ever receive table
        // lines.
        if (!is_e820_table_line(raw)) continue;
        std::string line(trim_view(raw));
        RE2::Replace(&line, tag_prefix_pattern(), "");
        // Trimmed again after the tags go; a line of tags alone comes back as the empty string
        // rather than being skipped.
        return trim(line);
    }
    return std::nullopt;
}

std::vector<std::string> e820_lines(const EventPtr& event) {
    std::vector<std::string> lines;
    if (!event) return lines;
    std::string fallback;
    std::string_view text = event->e820_text();
    // The log is tried only for a blank recorded text and a capture with a folder. fallback owns
    // the log text so that the view in text stays valid through the loop below.
    if (trim_view(text).empty() && !event->dir.empty()) {
        if (std::optional<std::string> dmesg = dmesg_e820_text(event->dir)) {
            fallback = std::move(*dmesg);
            text = fallback;
        }
    }
    std::size_t pos = 0;
    while (std::optional<std::string> line = next_clean_line(text, pos)) lines.push_back(std::move(*line));
    return lines;
}

std::string ram_high_end(const std::vector<std::string>& lines) {
    // Scanned from the last line back, so with ranges ending 0x9ffff and then 0x87fffffff the
    // result is "0x87fffffff".
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find("System RAM") == std::string::npos) continue;
        std::string end;
        if (RE2::PartialMatch(*it, e820_range_pattern(), &end)) return ascii_lower(end);
    }
    return {};
}

void e820_code_block(std::vector<std::string>& out, const std::vector<std::string>& lines) {
    out.emplace_back();
    out.emplace_back("```");
    if (lines.empty())
        out.emplace_back("no e820 lines");
    else
        for (const std::string& line : lines) out.push_back(quote_capture_value(line));
    out.emplace_back("```");
}

std::string e820_section(const EventPtr& healthy, const EventPtr& corrupt, const Baseline& baseline) {
    const std::vector<std::string> healthy_lines = e820_lines(healthy);
    const std::vector<std::string> corrupt_lines = e820_lines(corrupt);
    // With neither table only a hint is returned. With just one table, it is shown alone and no
    // comparison line is written.
    if (healthy_lines.empty() && corrupt_lines.empty())
        return "_No e820 map captured. Privileged snapshot records the full BIOS-e820 table at "
               "boot/manual/alert._";

    std::vector<std::string> out;
    out.emplace_back("Full firmware e820 table (all types, not only System RAM). Kernel dmesg timestamps are omitted.");
    out.emplace_back();
    if (!healthy_lines.empty() && !corrupt_lines.empty()) {
        if (healthy_lines == corrupt_lines) {
            out.emplace_back(
                "Healthy and corrupt e820 tables match. Identity corruption on this boot did not change the "
                "firmware memory map (typical until the next POST/warm reboot).");
        } else {
            const std::string healthy_end = ram_high_end(healthy_lines);
            const std::string corrupt_end = ram_high_end(corrupt_lines);
            // A high-end difference is named only when both lists have a System RAM range and
            // their lowered ends differ; otherwise the generic line stands.
            if (!healthy_end.empty() && !corrupt_end.empty() && healthy_end != corrupt_end)
                out.push_back(fmt::format("System RAM high range differs: healthy ends at `{}`, corrupt ends at `{}`.",
                                          quote_capture_value(healthy_end), quote_capture_value(corrupt_end)));
            else
                out.emplace_back("Healthy and corrupt e820 tables differ (see full lists below).");
        }
        out.emplace_back();
    }

    // A baseline total of 0 or less is printed as "unknown" by size_text.
    const std::int64_t baseline_kb = value_as_i64(baseline.memtotal_kb);
    if (healthy) {
        out.push_back(
            fmt::format("Healthy `{}` MemTotal {} kB (baseline {} kB / {}):", quote_capture_value(healthy->ts),
                        value_as_i64(healthy->memtotal_kb), baseline_kb, size_text(baseline_kb)));
        e820_code_block(out, healthy_lines);
    }
    if (corrupt) {
        if (healthy) out.emplace_back();
        const std::int64_t corrupt_kb = value_as_i64(corrupt->memtotal_kb);
        out.push_back(fmt::format("Corrupt `{}` MemTotal {} kB ({}):", quote_capture_value(corrupt->ts), corrupt_kb,
                                  size_text(corrupt_kb)));
        e820_code_block(out, corrupt_lines);
    }
    return join(out, "\n");
}

}  // namespace memwarden
