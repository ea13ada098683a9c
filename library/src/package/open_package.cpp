#include <fmt/format.h>

#include "records/folder_listing.hpp"
#include "package/package.hpp"
#include "package/tar_gz.hpp"
#include "system/ending_signals.hpp"
#include "util/files.hpp"

namespace memwarden {

Result<OpenedPackage> open_package(const std::string& path, const std::string& data_dir) {
    if (is_directory(path)) {
        auto root = find_timeline_root(path);
        if (!root) return Error{fmt::format("no timeline.jsonl in {}", path)};
        return OpenedPackage{std::move(*root), std::nullopt};
    }
    if (!path_exists(path)) return Error{fmt::format("package not found: {}", path)};

    // Every early return below drops the work folder, and with it whatever
    // was unpacked so far.
    auto work = make_work_dir("memwarden-from-", data_dir);
    if (!work) return Error{work.error()};
    // An ending signal stops the unpacking between blocks, so the folder goes
    // at once rather than after the last entry.
    const auto signalled = [] { return ending_signal() != 0; };
    if (auto unpacked = extract_tar_gz(path, work.value().path(), UNPACK_CAP, signalled); !unpacked)
        return Error{unpacked.error()};
    auto root = find_timeline_root(work.value().path());
    if (!root) return Error{fmt::format("archive has no timeline.jsonl: {}", path)};
    return OpenedPackage{std::move(*root), std::move(work).value()};
}

Result<OpenedPackage> open_package(const std::string& path) {
    return open_package(path, user_data_dir());
}

}  // namespace memwarden
