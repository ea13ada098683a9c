/*
 * Chooses the capture folders a package holds and orders paths component by component. Folders and
 * boot ids come from the events of every analysis transition and from each alert. An alert also
 * adds the boot listed just before its own in analysis.boots, and every event of each chosen boot
 * then adds its folder. The newest events serve only when nothing was gathered, and the result
 * keeps only existing folders, sorted by path_order_less.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "package/package.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace memwarden {
namespace {

// The components of a path: a leading "/" is one, empty and inner "."
// components are not.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    if (starts_with(path, "/")) parts.emplace_back("/");
    for (const std::string& part : split(path, '/')) {
        // A "." is dropped only after the first component, so "./x" keeps it while "/./x" and
        // "a/./b" lose it.
        if (part.empty() || (part == "." && !parts.empty())) continue;
        parts.push_back(part);
    }
    return parts;
}

const BootGroup* find_boot(const std::vector<BootGroup>& boots, const std::string& boot_id) {
    for (const BootGroup& group : boots) {
        if (group.boot_id == boot_id) return &group;
    }
    return nullptr;
}

}  // namespace

// Whole strings would put "/a-b" before "/a/b", since "-" is below "/". Here "a" sorts before
// "a-b", so "/a/b" comes first.
bool path_order_less(const std::string& a, const std::string& b) {
    // std::string compares bytes as unsigned char, component against component.
    return components(a) < components(b);
}

bool same_path(const std::string& a, const std::string& b) {
    return components(a) == components(b);
}

std::vector<std::string> select_capture_dirs(const EventList& events, const Analysis& analysis) {
    std::set<std::string> folders;
    std::set<std::string> boot_ids;
    for (const Transition& transition : analysis.transitions) {
        for (const EventPtr& event : transition.sequence) {
            if (!event) continue;
            if (!event->dir.empty()) folders.insert(event->dir);
            if (!event->boot_id.empty()) boot_ids.insert(event->boot_id);
        }
    }
    for (const EventPtr& event : events) {
        if (!event || !is_alert(*event)) continue;
        // An alert without a folder still counts: it keeps the fallback away.
        folders.insert(event->dir);
        boot_ids.insert(event->boot_id);
        for (std::size_t i = 0; i < analysis.boots.size(); ++i) {
            if (analysis.boots[i].boot_id != event->boot_id) continue;
            if (i > 0) boot_ids.insert(analysis.boots[i - 1].boot_id);
            break;
        }
    }
    for (const std::string& boot_id : boot_ids) {
        if (const BootGroup* group = find_boot(analysis.boots, boot_id)) {
            for (const EventPtr& event : group->events) {
                if (event && !event->dir.empty()) folders.insert(event->dir);
            }
        }
    }
    if (folders.empty()) {
        const std::size_t first =
            events.size() > PACKAGE_FALLBACK_CAPTURES ? events.size() - PACKAGE_FALLBACK_CAPTURES : 0;
        // Walks back from the end over at most the last twelve events, so a list of five events
        // visits all five.
        for (std::size_t i = events.size(); i > first; --i) {
            const EventPtr& event = events[i - 1];
            if (event && !event->dir.empty()) folders.insert(event->dir);
        }
    }
    std::vector<std::string> selected;
    for (const std::string& folder : folders) {
        // Drops the empty folder an alert may have added, and any path that is not a folder now.
        if (!folder.empty() && is_directory(folder)) selected.push_back(folder);
    }
    std::stable_sort(selected.begin(), selected.end(), path_order_less);
    return selected;
}

}  // namespace memwarden
