// The configuration file reader.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "system/config.hpp"

// Writes the input as memwarden.conf, parses it, then derives the state folder from whatever
// configuration resulted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = memwarden::fuzz::write_input("memwarden.conf", data, size);
    const auto config = memwarden::parse_conf_file(path);
    (void)memwarden::config_state_dir(config);
    return 0;
}
