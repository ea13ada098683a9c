#pragma once
// The Report view and a package's "report.md": the suite's ticket template
// with its double-brace placeholders filled from the records of one load and
// the running system.
#include <string>
#include <string_view>

#include "analysis/analysis.hpp"
#include "system/config.hpp"
#include "report/live_facts.hpp"
#include "records/schema.hpp"

namespace memwarden {

// The public reference on the SPD5118 hub that tickets (and the Fix
// confirmation) point to.
inline constexpr const char* FORUM_URL = "https://docs.kernel.org/hwmon/spd5118.html";

// A placeholder: two braces, a key of A-Z, 0-9 and "_", two braces.
inline constexpr const char* TEMPLATE_KEY_PATTERN = "\\{\\{([A-Z0-9_]+)\\}\\}";

// Where the template lives below the share folder.
inline constexpr const char* TICKET_TEMPLATE_PATH = "templates/ticket.md.tmpl";

// Every placeholder replaced by its value when `values` has its key, left as
// written otherwise. One left-to-right pass: inserted values are never
// scanned again.
std::string fill_template(std::string_view template_text, const TextMap& values);

// The 30 values the template's placeholders can name.
TextMap ticket_values(const Config& config, const EventList& events, const Analysis& analysis, const LiveFacts& live);

// The filled template ("templates/ticket.md.tmpl" under MEMWARDEN_SHARE when
// set, else under `share_dir`); the empty text when the template cannot be
// read. Never fails.
std::string ticket_report(const std::string& share_dir, const EventList& events, const Analysis& analysis,
                          const Config& config, const LiveFacts& live);

// The same, reading the running system's facts.
std::string ticket_report(const std::string& share_dir, const EventList& events, const Analysis& analysis,
                          const Config& config);

}  // namespace memwarden
