#include "records/capture_parse.hpp"

#include <memory>
#include <utility>

#include "records/dimm.hpp"
#include "system/system_facts.hpp"
#include "records/folder_listing.hpp"
#include "records/json_stream.hpp"
#include "records/load_budget.hpp"
#include "util/files.hpp"
#include "util/record_count.hpp"
#include "util/text.hpp"
#include "util/text_map.hpp"
#include "util/text_slices.hpp"

namespace memwarden {
namespace {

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

}  // namespace

CapturePtr capture_from_bytes(FolderBytes& in, CaptureParser& parser) {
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
        // Read late, so it counts against what the folder may read only when
        // it is read at all.
        if (in.summary_listed)
            in.read_file("dimm-summary.txt", in.summary);  // empty when unusable
        else
            in.summary.clear();
        c.dimms = parsed_of(
            parser.summary, in.summary, cost,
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
    in.close_folder();
    return capture;
}

CapturePtr read_capture(const std::string& dir, CaptureParser& parser, FolderBytes& bytes) {
    bytes.over = false;
    if (dir.empty() || has_nul(dir)) return nullptr;
    const int folder = open_capture_folder(dir);
    if (folder >= 0) {
        read_folder(folder, bytes.allowance, bytes);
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
    if (capture) {
        // What it read is not known file by file here: what it kept stands
        // for it, and a capture holding more than the allowance is over.
        const std::size_t kept = kept_capture_cost(*capture);
        parser.cost += kept;
        bytes.spent = kept;
        bytes.over = kept > bytes.allowance;
    }
    return capture;
}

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

}  // namespace memwarden
