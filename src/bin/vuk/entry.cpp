#include "entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/definition.hpp"
#include "cli/parser.hpp"
#include "cli/record.hpp"
#include "client.hpp"
#include "dispatcher.hpp"
#include "env.hpp"
#include "lane.hpp"
#include "lane_fallback.hpp"
#include "output.hpp"
#include "pipe_names.hpp"

namespace vuk::tool {

bool follows_inferred_lane(const cli::Cli& cli) {
  return std::visit(
      [](const auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cli::Send>) return !c.file.has_value();
        return std::is_same_v<T, cli::List> || std::is_same_v<T, cli::SetTitle> ||
               std::is_same_v<T, cli::SendKey> || std::is_same_v<T, cli::Watch> ||
               std::is_same_v<T, cli::ReadScreen> || std::is_same_v<T, cli::Resize> ||
               std::is_same_v<T, cli::Quiesce>;
      },
      cli.command);
}

int cli_main(const std::vector<std::string>& args) {
  // Children of the tool inherit this; nothing here runs Python itself.
  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);

  auto parsed = cli::parse_command_line(cli::cli_command(), args);
  if (parsed.status != cli::ParseStatus::Ok) {
    std::fwrite(parsed.text.data(), 1, parsed.text.size(), parsed.to_stderr ? stderr : stdout);
    return parsed.exit_code;
  }
  auto record = cli::extract_cli(parsed.matches);
  if (!record) {
    auto text = cli::render_error(cli::cli_command(), record.error().path, record.error().message);
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  const cli::Cli& cli = *record;
  // The option and the variable are one thing from here on, for this run and its children.
  if (cli.socket) ::setenv("VUK_SOCKET", cli.socket->c_str(), 1);

  auto& settings = connection_settings();
  settings.lane_aware = follows_inferred_lane(cli);
  if (!env_compat("VUK_SOCKET")) {
    LaneChoice choice = discover_lane();
    if (!choice.lane) {
      if (settings.lane_aware) err_line("vuk: " + choice.reason + "; using default socket");
    } else if (!settings.lane_aware) {
      std::string current = default_socket_name();
      if (std::filesystem::path(choice.lane->socket) != std::filesystem::path(current)) {
        err_line("vuk: inferred lane " + lane_key(choice.lane->socket) + " (" + choice.lane->socket +
                 ") is not used by this command; keeping environment lane " + lane_key(current) + " (" + current +
                 "); set VUK_SOCKET and VUK_PACK_DIR together to select a lane");
      }
    } else {
      // A lane found by inference never starts a daemon.
      settings.autostart_allowed = false;
    }
    settings.lane_choice = std::move(choice);
  }
  return run_command(cli);
}

}  // namespace vuk::tool
