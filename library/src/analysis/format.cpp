/*
 * Renders a kB count as GiB text, e.g. 16777216 kB gives "16.00 GiB".
 */
#include "analysis/format.hpp"

#include <fmt/format.h>

namespace memwarden {

std::string size_text(std::int64_t kb) {
    if (kb <= 0) return "unknown";
    return fmt::format("{:.2f} GiB", static_cast<double>(kb) / 1024.0 / 1024.0);
}

}  // namespace memwarden
