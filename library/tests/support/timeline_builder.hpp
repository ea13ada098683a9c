#pragma once
// Small timelines for analysis tests: events built in the test, frozen into
// the shared form the analysis reads.
#include <string>
#include <utility>
#include <vector>

#include "records/schema.hpp"

namespace memwarden::testing {

// An event with a name and a boot id; further fields set through the fluent
// setters, then frozen with share().
class Ev {
public:
    Ev(std::string name, std::string boot_id) {
        event_.event = std::move(name);
        event_.boot_id = std::move(boot_id);
    }
    Ev& alert(Json value = true) {
        event_.alert = std::move(value);
        return *this;
    }
    Ev& ts(std::string value) {
        event_.ts = std::move(value);
        return *this;
    }
    Ev& boot_kind(std::string value) {
        event_.boot_kind = std::move(value);
        return *this;
    }
    Ev& meta(std::string key, std::string value) {
        event_.capture_for_edit().meta[std::move(key)] = std::move(value);
        return *this;
    }
    Ev& mem_sleep(std::string value) {
        event_.mem_sleep = std::move(value);
        return *this;
    }
    Ev& flags(std::string value) {
        event_.flags = std::move(value);
        return *this;
    }
    Ev& dimms(std::vector<DimmRecord> value) {
        event_.capture_for_edit().dimms = std::move(value);
        return *this;
    }
    Ev& hub(Json value) {
        event_.capture_for_edit().hub = std::move(value);
        return *this;
    }
    Ev& recover(Json value) {
        event_.capture_for_edit().recover = std::move(value);
        return *this;
    }
    Ev& dmi(TextMap value) {
        event_.capture_for_edit().dmi = std::move(value);
        return *this;
    }
    Ev& memtotal_kb(Json value) {
        event_.memtotal_kb = std::move(value);
        return *this;
    }
    Ev& e820(std::string text) {
        event_.capture_for_edit().e820_text = std::move(text);
        return *this;
    }
    Ev& dir(std::string value) {
        event_.dir = std::move(value);
        return *this;
    }
    const TimelineEvent& get() const { return event_; }
    EventPtr share() const { return std::make_shared<const TimelineEvent>(event_); }

private:
    TimelineEvent event_;
};

inline EventList timeline(const std::vector<Ev>& events) {
    EventList list;
    for (const Ev& event : events) list.push_back(event.share());
    return list;
}

// A populated module whose identity is intact.
inline DimmRecord good_dimm(std::string locator = "DIMM_A1") {
    return {{"locator", std::move(locator)}, {"size", "16 GB"},         {"part", "SV5U16G6000C30A"},
            {"total_width", "64 bits"},      {"data_width", "64 bits"}, {"serial", "1A2B3C4D"}};
}

// A populated module that lost its identity: empty part, 8-bit widths.
inline DimmRecord ghost_dimm(std::string locator = "DIMM_A2") {
    return {{"locator", std::move(locator)}, {"size", "16 GB"},        {"part", ""},
            {"total_width", "8 bits"},       {"data_width", "8 bits"}, {"serial", "00206200"}};
}

}  // namespace memwarden::testing
