#include "entry.hpp"

#include <cstdio>

#include "cli/definition.hpp"
#include "cli/parser.hpp"
#include "cli/record.hpp"

namespace vuk::tool {

int cli_main(const std::vector<std::string>& args) {
  auto def = cli::cli_command();
  auto parsed = cli::parse_command_line(def, args);
  if (parsed.status != cli::ParseStatus::Ok) {
    std::fputs(parsed.text.c_str(), parsed.to_stderr ? stderr : stdout);
    return parsed.exit_code;
  }
  auto cli = cli::extract_cli(parsed.matches);
  if (!cli) {
    auto text = cli::render_error(cli::cli_command(), cli.error().path, cli.error().message);
    std::fputs(text.c_str(), stderr);
    return 2;
  }
  std::fprintf(stderr, "error: vuk %s: this command is not built yet\n",
               cli::command_name(cli->command).c_str());
  return 1;
}

}  // namespace vuk::tool
