#pragma once
// File helpers of the package writer.
#include <string>

namespace memwarden {

// Copies a regular file (symbolic links followed) byte for byte to `to`,
// created or truncated. False when anything failed.
bool copy_file_bytes(const std::string& from, const std::string& to);

// Creates the parent folders of `path` (0777 before the umask).
bool create_parent_dirs(const std::string& path);

// Writes `text` to `path`, created or truncated.
bool write_text_file(const std::string& path, const std::string& text);

}  // namespace memwarden
