/*
 * Moves each event into its own shared const allocation, keeping the input order.
 */
#include "schema.hpp"

namespace memwarden {

EventList share_events(std::vector<TimelineEvent> events) {
    EventList shared;
    shared.reserve(events.size());
    for (TimelineEvent& event : events)
        shared.push_back(std::make_shared<const TimelineEvent>(std::move(event)));
    return shared;
}

}  // namespace memwarden
