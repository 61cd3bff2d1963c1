#pragma once
// The life of one `vuk` process: environment, command line, lane settings, dispatch.

#include <string>
#include <vector>

namespace vuk::tool {

// Runs the tool with the arguments after the program name; returns the exit code.
int cli_main(const std::vector<std::string>& args);

}  // namespace vuk::tool
