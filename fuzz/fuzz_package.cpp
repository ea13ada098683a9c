// The package opener's unpacking: any bytes as a .tar.gz, into a fresh folder
// that is then removed. The cap is small so a fuzzer cannot fill the disk.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input_file.hpp"
#include "package/tar_gz.hpp"
#include "system/workdir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = memwarden::fuzz::write_input("input.tar.gz", data, size);
    const std::string target = memwarden::fuzz::scratch_dir() + "/unpacked";
    if (::mkdir(target.c_str(), 0700) != 0) std::abort();
    (void)memwarden::extract_tar_gz(archive, target, std::uint64_t{16} << 20);
    if (!memwarden::remove_tree(target)) std::abort();
    return 0;
}
