#pragma once
// The daemon's command line: only a bare start, the version and the help flags are accepted.

#include <string>
#include <vector>

namespace vukd {

enum class EntryAction { Start, Version, Help, Refuse };

struct EntryDecision {
  EntryAction action = EntryAction::Start;
  std::string unknown_arg;  // the argument named in the refusal line
};

// Reads the arguments after the program name.
EntryDecision decide_entry(const std::vector<std::string>& args);

// The five-line usage text, ending in a newline.
extern const char* const kDaemonUsage;

// "vukd <version> (build <build id>)"
std::string daemon_version_line();

}  // namespace vukd
