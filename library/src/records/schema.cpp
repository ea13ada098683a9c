#include "records/schema.hpp"

#include <array>
#include <charconv>
#include <set>

#include "records/json_stream.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// A text field of a timeline event: a plain string, or one of the fields
// most lines leave out.
struct TextField {
    std::string* text = nullptr;
    RareText* rare = nullptr;

    explicit operator bool() const { return text != nullptr || rare != nullptr; }
    void set(std::string&& value) const {
        if (text != nullptr)
            *text = std::move(value);
        else
            *rare = std::move(value);
    }
};

// Text fields of a timeline line, by JSON key. Views compare lengths first,
// so most keys are told apart without looking at their bytes.
TextField text_field(TimelineEvent& event, std::string_view key) {
    if (key == "ts") return {&event.ts};
    if (key == "event") return {&event.event};
    if (key == "boot_id") return {&event.boot_id};
    if (key == "mem_sleep") return {nullptr, &event.mem_sleep};
    if (key == "sleep_type") return {nullptr, &event.sleep_type};
    if (key == "flags") return {nullptr, &event.flags};
    if (key == "dir") return {&event.dir};
    if (key == "boot_kind") return {nullptr, &event.boot_kind};
    if (key == "suspend_success") return {nullptr, &event.suspend_success};
    if (key == "hub_stuck") return {nullptr, &event.hub_stuck};
    return {};
}

constexpr std::array<std::string_view, 8> kBaselineFields = {
    "ts", "memtotal_kb", "cpu", "os", "kernel", "dmi", "dimms", "hubs",
};

bool is_baseline_field(const std::string& key) {
    for (std::string_view field : kBaselineFields)
        if (field == key) return true;
    return false;
}

// An object whose values are all strings, as a text map.
bool text_map_from(const Json& value, TextMap& out) {
    if (!value.is_object()) return false;
    for (const auto& [key, item] : value.items()) {
        if (!item.is_string()) return false;
        out[key] = item.get<std::string>();
    }
    return true;
}

bool fill_baseline(const Json& document, Baseline& baseline) {
    for (const auto& [key, value] : document.items()) {
        if (key == "ts" || key == "cpu" || key == "os" || key == "kernel") {
            if (!value.is_string()) return false;
            std::string& field = key == "ts"    ? baseline.ts
                                 : key == "cpu" ? baseline.cpu
                                 : key == "os"  ? baseline.os
                                                : baseline.kernel;
            field = value.get<std::string>();
        } else if (key == "memtotal_kb") {
            baseline.memtotal_kb = value;
        } else if (key == "dmi") {
            if (!text_map_from(value, baseline.dmi)) return false;
        } else if (key == "dimms") {
            if (!value.is_array()) return false;
            for (const Json& item : value) {
                DimmRecord record;
                if (!text_map_from(item, record)) return false;
                baseline.dimms.push_back(std::move(record));
            }
        } else if (key == "hubs") {
            if (!value.is_array()) return false;
            baseline.hubs.assign(value.begin(), value.end());
        } else {
            baseline.extra[key] = value;
        }
    }
    return true;
}

}  // namespace

const CapturePtr& empty_capture() {
    static const CapturePtr empty = std::make_shared<CaptureData>();
    return empty;
}

CaptureData& TimelineEvent::capture_for_edit() {
    // Only a capture this event holds alone may change in place; the shared
    // empty one is always held by empty_capture() too. Every record is made
    // as a writable object, so dropping const here is sound.
    if (capture.use_count() != 1) capture = std::make_shared<CaptureData>(*capture);
    return const_cast<CaptureData&>(*capture);
}

EventList share_events(std::vector<TimelineEvent> events) {
    EventList shared;
    shared.reserve(events.size());
    for (TimelineEvent& event : events) shared.push_back(std::make_shared<const TimelineEvent>(std::move(event)));
    return shared;
}

std::optional<TimelineEvent> timeline_event_from_value(Json value) {
    if (!value.is_object()) return std::nullopt;
    TimelineEvent event;
    // The line's own values are moved, not copied: a year's timeline is
    // thousands of lines.
    for (auto& [key, item] : *value.get_ptr<Json::object_t*>()) {
        if (const TextField field = text_field(event, key)) {
            if (!item.is_string()) return std::nullopt;
            field.set(std::move(*item.get_ptr<std::string*>()));
        } else if (key == "memtotal_kb") {
            event.memtotal_kb = std::move(item);
        } else if (key == "alert") {
            event.alert = std::move(item);
        } else {
            event.extra[key] = std::move(item);
        }
    }
    return event;
}

Json read_json_object(const std::string& path) {
    const std::optional<std::string> text = read_text_file(path);
    if (!text) return Json::object();
    std::optional<Json> value = parse_json_document(*text);
    if (!value || !value->is_object()) return Json::object();
    return std::move(*value);
}

Baseline read_baseline(const std::string& state_dir) {
    const std::optional<std::string> text = read_text_file(path_join(state_dir, "baseline.json"));
    if (!text) return {};
    // The parsed object keeps only the last of a repeated key, so a repeated
    // field key has to be caught while parsing.
    std::set<std::string> seen;
    const auto key_check = [&](int depth, const std::string& key) {
        return depth != 1 || !is_baseline_field(key) || seen.insert(key).second;
    };
    const std::optional<Json> document = parse_json_document(*text, key_check);
    if (!document || !document->is_object()) return {};
    Baseline baseline;
    if (!fill_baseline(*document, baseline)) return {};
    return baseline;
}

bool is_alert(const TimelineEvent& event) {
    const Json& alert = event.alert;
    if (alert.is_boolean()) return alert.get<bool>();
    if (alert.is_number_unsigned()) return alert.get<std::uint64_t>() == 1;
    if (alert.is_number_integer()) return alert.get<std::int64_t>() == 1;
    if (alert.is_string()) {
        const std::string word = ascii_lower(alert.get_ref<const std::string&>());
        return word == "1" || word == "yes" || word == "true";
    }
    return false;
}

std::int64_t value_as_i64(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return 0;
    std::string_view text = value.get_ref<const std::string&>();
    // from_chars takes a "-" but not a "+"; after a "+" only digits may follow.
    bool sign_allowed = true;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        sign_allowed = false;
    }
    const std::size_t first_digit = sign_allowed && !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() <= first_digit) return 0;
    for (char c : text.substr(first_digit))
        if (c < '0' || c > '9') return 0;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return number;
}

}  // namespace memwarden
