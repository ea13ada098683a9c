// baseline.json, read with its repeated-key check.
#include <cstddef>
#include <cstdint>

#include "input_file.hpp"
#include "records/schema.hpp"

// Writes the fuzzer's bytes as baseline.json in the scratch folder and reads it back as the
// baseline of that folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memwarden::fuzz::write_input("baseline.json", data, size);
    const memwarden::Baseline baseline = memwarden::read_baseline(memwarden::fuzz::scratch_dir());
    (void)baseline.dimms.size();
    return 0;
}
