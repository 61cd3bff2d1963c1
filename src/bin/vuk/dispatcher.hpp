#pragma once
// Runs exactly one parsed subcommand and returns the process exit code.

#include <string>

#include "cli/record.hpp"

namespace vuk::tool {

int run_command(const cli::Cli& cli);

// The common error rule: "error: <message>" on standard error; 91 when the message says the
// write may have landed ("write_outcome_unknown: "), else 1.
int report_failure(const std::string& message);

}  // namespace vuk::tool
