// A capture's hub probe document and the lines made from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/hub_probe.hpp"
#include "records/json_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto probe = memwarden::parse_json_document(text);
    if (!probe) return 0;
    (void)memwarden::hub_probe_summary(*probe);
    if (probe->is_object()) {
        (void)memwarden::hub_line(*probe);
    }
    return 0;
}
