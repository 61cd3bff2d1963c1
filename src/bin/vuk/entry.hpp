#pragma once
// The life of one `vuk` process: environment, command line, lane settings, dispatch.

#include <string>
#include <vector>

#include "cli/record.hpp"

namespace vuk::tool {

// Runs the tool with the arguments after the program name; returns the exit code.
int cli_main(const std::vector<std::string>& args);

// True when the command follows a lane found by discovery (and so never starts a daemon on it).
bool follows_inferred_lane(const cli::Cli& cli);

}  // namespace vuk::tool
