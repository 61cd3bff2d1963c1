#pragma once
// The programs' version and build id, fixed when they are built.

#include <string>

namespace vuk {

// "0.15.5"
const char* program_version();
// The 12-hexadecimal-digit identifier of this build.
const char* build_id();

}  // namespace vuk
