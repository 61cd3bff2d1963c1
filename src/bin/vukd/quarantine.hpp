#pragma once
// A damaged queue file is moved aside under a unique name rather than let the next write
// overwrite it; when it cannot be moved, the caller refuses to write that name.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vukd {

// True when folder/name is absent or was moved aside; false when it exists and stays.
// `now_secs` and `pid` make the aside name "<name>.corrupt-<now>-<pid>[.<k>]".
bool quarantine_corrupt_file(const std::filesystem::path& folder, const std::string& name,
                             uint64_t now_secs, uint32_t pid);

// The same with the wall clock and this process's id.
bool quarantine_corrupt_file(const std::filesystem::path& folder, const std::string& name);

}  // namespace vukd
