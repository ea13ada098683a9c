// The DIMM readers: dmidecode's memory devices and the capture's summary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/dimm.hpp"

// Reads the same bytes both as dmidecode memory output and as a capture's DIMM summary, then runs
// the manufacturer, ghost, identity and populated checks on every record either reader returns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (memwarden::DimmRecord& record : memwarden::parse_dmidecode_memory(text)) {
        memwarden::resolve_manufacturer(record);
        (void)memwarden::ghost_signs(record);
        (void)memwarden::dimm_identity(record);
    }
    for (const memwarden::DimmRecord& record : memwarden::parse_dimm_summary(text))
        (void)memwarden::is_populated(record);
    return 0;
}
