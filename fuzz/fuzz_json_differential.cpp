// The checked fast path for everyday JSON against the general parser alone,
// for whole documents and for the timeline stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/json_stream.hpp"
#include "records/schema.hpp"
#include "support/json_objects.hpp"
#include "support/json_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using memwarden::testing::typed;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto general = typed(memwarden::testing::general_document(text));
    if (typed(memwarden::parse_json_document(text)) != general) std::abort();
    const auto any_key = [](int, const std::string&) { return true; };
    if (typed(memwarden::parse_json_document(text, any_key)) != general) std::abort();
    if (typed(memwarden::testing::parse_json_stream(text)) != typed(memwarden::testing::general_stream(text)))
        std::abort();
    return 0;
}
