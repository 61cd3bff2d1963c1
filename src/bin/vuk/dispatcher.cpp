#include "dispatcher.hpp"

#include <cstdio>
#include <type_traits>

#include "pipe_names.hpp"
#include "screen_commands.hpp"
#include "send_commands.hpp"
#include "stream.hpp"
#include "surface_control.hpp"
#include "surface_target.hpp"

namespace vuk::tool {

namespace {

int rule(const std::expected<void, std::string>& outcome) {
  return outcome ? 0 : report_failure(outcome.error());
}

int not_built(const std::string& name) {
  return report_failure("vuk " + name + ": this command is not built yet");
}

}  // namespace

int report_failure(const std::string& message) {
  std::string line = "error: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return message.find("write_outcome_unknown: ") != std::string::npos ? 91 : 1;
}

int run_command(const cli::Cli& cli) {
  return std::visit(
      [&](const auto& c) -> int {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cli::NewSurface>) {
          return rule(run_new_surface(c));
        } else if constexpr (std::is_same_v<T, cli::SetTitle>) {
          // A title that cannot be used is refused before anything is sent.
          auto title = clean_title(c.title);
          if (!title) return report_failure(title.error());
          auto target = resolve_target_surface(c.surface, c.to);
          if (!target) return report_failure(target.error());
          return rule(run_set_title(*target, *title));
        } else if constexpr (std::is_same_v<T, cli::List>) {
          return rule(run_list());
        } else if constexpr (std::is_same_v<T, cli::Send>) {
          return rule(run_send(c));
        } else if constexpr (std::is_same_v<T, cli::Lines>) {
          return not_built("lines");
        } else if constexpr (std::is_same_v<T, cli::SendKey>) {
          return rule(run_send_key(c));
        } else if constexpr (std::is_same_v<T, cli::Watch>) {
          auto target = resolve_target_surface(c.surface, c.to);
          if (!target) return report_failure(target.error());
          return run_watch(*target, c);
        } else if constexpr (std::is_same_v<T, cli::ReadScreen>) {
          auto target = resolve_target_surface(c.surface, c.to);
          if (!target) return report_failure(target.error());
          return rule(run_read_screen(*target, c));
        } else if constexpr (std::is_same_v<T, cli::Resize>) {
          auto target = resolve_target_surface(c.surface, std::nullopt);
          if (!target) return report_failure(target.error());
          return rule(run_resize(*target, c.rows, c.cols));
        } else if constexpr (std::is_same_v<T, cli::CloseSurface>) {
          auto id = parse_surface_ref(c.surface);
          if (!id) return report_failure("invalid surface ref: " + c.surface);
          return rule(run_close_surface(c.reap, c.surface, *id));
        } else if constexpr (std::is_same_v<T, cli::ReapSurface>) {
          return run_reap_surface(c.surface);
        } else if constexpr (std::is_same_v<T, cli::ReapDue>) {
          return run_reap_due(c.surface);
        } else if constexpr (std::is_same_v<T, cli::Events>) {
          return report_failure(run_events(c));
        } else if constexpr (std::is_same_v<T, cli::Attach>) {
          auto id = parse_surface_ref(c.surface);
          if (!id) return report_failure("invalid surface ref: " + c.surface);
          return rule(run_attach(*id));
        } else if constexpr (std::is_same_v<T, cli::Quiesce>) {
          auto target = resolve_target_surface(c.surface, std::nullopt);
          if (!target) return report_failure(target.error());
          return rule(run_quiesce(*target, !c.off));
        }
      },
      cli.command);
}

}  // namespace vuk::tool
