#pragma once
// The two layers of an evidence package: a GNU tar stream inside one gzip
// member. Writing packs a folder; reading unpacks only folders and regular
// files (and hard links to files already unpacked) inside a target folder.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace memwarden {

// The gzip member's fixed header: no name, comment, extra field or header
// CRC, modification time 0, OS 255.
inline constexpr unsigned char GZIP_HEADER[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
inline constexpr int GZIP_LEVEL = 6;

// Most bytes an archive may unpack to. A hard link counts as the file it
// names, since the load reads every name whole.
inline constexpr std::uint64_t UNPACK_CAP = std::uint64_t{4} << 30;

// Creates `archive_path` (0666 before the umask, never through a symlink)
// and writes `folder` into it recursively under the name `top_name`, the
// folder's own entry first. Until the file is complete it is guarded: an
// ending signal removes it (see ending_signals.hpp). Errors: "create {}: {}"
// for the file, "tar {}: {}" for the stream (the file written so far stays).
Status write_tar_gz(const std::string& archive_path, const std::string& folder, const std::string& top_name);

// The path an archive entry unpacks to, relative to the target folder:
// empty and "." components dropped; nothing when a ".." component is in it.
// The empty text names the target folder itself.
std::optional<std::string> entry_relative_path(std::string_view raw);

// What an unpacking did along the way, for tests to see.
struct ExtractStats {
    // Bytes of tar data the first look inflated.
    std::uint64_t first_look_bytes = 0;
};

// Unpacks the gzip-compressed tar file at `archive_path` into the existing
// folder `target`. A first look at the headers within the first 64 MiB of
// tar data refuses an archive over the entry or depth cap, or one whose
// headers already add up to more than `cap` bytes, before anything is
// written; it ends before an entry whose data runs past that mark. `stop`,
// when set, is asked before every block read; once it answers true the
// unpacking ends with "extract: stopped before the end", leaving what it
// wrote for the caller to remove. Errors: "open {}: {}", "tar: {}" (not gzip, or a header that cannot
// be read), "extract: {}" (data that cannot be read or written, more than
// `cap` bytes in all, too many entries or too deep a path, or stopped).
// `stats`, when given, is filled in.
Status extract_tar_gz(const std::string& archive_path, const std::string& target, std::uint64_t cap = UNPACK_CAP,
                      const std::function<bool()>& stop = {}, ExtractStats* stats = nullptr);

}  // namespace memwarden
