#pragma once
// Reading a whole file into memory, for the small state and /proc files that are read in one go.

#include <expected>
#include <filesystem>
#include <string>

namespace vuk {

// The file's bytes, or the errno of the open or read that failed.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& file);

}  // namespace vuk
