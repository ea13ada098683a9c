/*
 * Builds the package manifest as JSON text with six keys, a two-space indent and non-ASCII bytes
 * kept as they are.
 */
#include "package/package.hpp"
#include "records/schema.hpp"

namespace memwarden {

std::string manifest_text(std::uint64_t alert_count, std::uint64_t event_count, const std::string& generated,
                          const std::string& spd_now) {
    try {
        Json manifest = Json::object();
        manifest["alert_count"] = alert_count;
        manifest["event_count"] = event_count;
        manifest["generated"] = generated;
        manifest["include_all"] = false;
        manifest["report"] = "report.md";
        manifest["spd_now"] = spd_now;
        // Invalid UTF-8 in the texts is replaced rather than thrown on; any other exception yields
        // a lone line feed.
        return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } catch (...) {
        return "\n";
    }
}

}  // namespace memwarden
