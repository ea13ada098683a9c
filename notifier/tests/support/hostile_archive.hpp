#pragma once
// Hostile shapes written straight as a gzip-packed tar, with no folder on
// disk first and no pass of gzip over the unpacked bytes: a shape of a
// gigabyte unpacked is mostly a few texts repeated, and each such stretch is
// deflated once and its packed bytes used again wherever it comes back. GNU
// tar unpacks the archive into what FolderSink writes.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/hostile_shapes.hpp"

namespace memwarden::testing {

// A ustar header block for `name` (at most 100 bytes) of `type` ('0' a
// file, '5' a folder, '1' a hard link to the entry named `link`).
std::string tar_header(const std::string& name, char type, std::size_t size, const std::string& link = {});

// The archive at `path`, every entry below the folder `top`. Throws
// std::runtime_error when it cannot be written.
class ArchiveSink final : public ShapeSink {
public:
    ArchiveSink(const std::string& path, std::string top);
    ~ArchiveSink() override;
    ArchiveSink(const ArchiveSink&) = delete;
    ArchiveSink& operator=(const ArchiveSink&) = delete;

    void file(const std::string& path, const std::vector<Run>& runs) override;
    void link(const std::string& path, const std::string& target) override;

    // Ends the archive; its packed size. Nothing may be added after.
    std::uintmax_t finish();

    std::uintmax_t largest_file() const { return largest_; }
    // What its names hold, a hard link counted as the file it names: what
    // GNU tar's files hold to whoever reads every one of them.
    std::uintmax_t unpacked_bytes() const { return unpacked_; }

private:
    class Gzip;

    // The folder entries of `full` not written yet.
    void add_folders(const std::string& full);

    std::unique_ptr<Gzip> gzip_;
    std::string top_;
    std::set<std::string> folders_;                // the folder entries written so far
    std::map<std::string, std::uintmax_t> sizes_;  // every file written so far, by path
    std::uintmax_t largest_ = 0;
    std::uintmax_t unpacked_ = 0;
};

}  // namespace memwarden::testing
