#pragma once
// The program entry's decisions that do not need a window: the probe form of the command line.

#include <optional>
#include <string>
#include <vector>

namespace vuk_app {

// The probe file path when the arguments after the program name are exactly
// "--vuk-probe <path>".
std::optional<std::string> probe_path(const std::vector<std::string>& args);

// Writes "vuk-app 0.15.5" (no line end) to the path; the exit status: 0, or 3 when the file
// cannot be written.
int answer_probe(const std::string& path);

}  // namespace vuk_app
