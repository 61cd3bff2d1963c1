#include <cstdio>
#include <string>
#include <vector>

#include "entry.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto decision = vukd::decide_entry(args);
  switch (decision.action) {
    case vukd::EntryAction::Version: {
      std::string line = vukd::daemon_version_line() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
    case vukd::EntryAction::Help:
      std::fputs(vukd::kDaemonUsage, stdout);
      return 0;
    case vukd::EntryAction::Refuse:
      std::fprintf(stderr, "vukd: unknown argument '%s'\n", decision.unknown_arg.c_str());
      std::fputs(vukd::kDaemonUsage, stderr);
      return 2;
    case vukd::EntryAction::Start:
      break;
  }
  return vukd::daemon_main();
}
