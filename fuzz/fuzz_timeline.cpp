// The timeline reader: the stream of JSON values and the events built from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/schema.hpp"
#include "support/json_objects.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const memwarden::Json& value : memwarden::testing::parse_json_stream(text)) {
        if (auto event = memwarden::timeline_event_from_value(value)) (void)memwarden::is_alert(*event);
    }
    return 0;
}
