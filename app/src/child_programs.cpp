#include "child_programs.hpp"

#include <sys/stat.h>

#include <chrono>

#include "process_env.hpp"
#include "child_env.hpp"

namespace vuk_app {

std::string sibling_exe_path(const std::string& file_name) {
  auto self = vuk::platform::current_executable();
  if (!self || !self->has_parent_path()) return file_name;
  auto candidate = self->parent_path() / file_name;
  struct stat st{};
  if (::stat(candidate.c_str(), &st) != 0) return file_name;
  return candidate.string();
}

ChildCommand tool_command(std::vector<std::string> args) {
  ChildCommand cmd;
  cmd.program = sibling_exe_path("vuk");
  cmd.args = std::move(args);
  cmd.set_env("VUK_NO_AUTOSTART", "1");
  return cmd;
}

void apply_child_env(ChildCommand& cmd) {
  cmd.set_env("PYTHONDONTWRITEBYTECODE", "1");
  cmd.set_env("PYTHONUTF8", "1");
  auto self = vuk::platform::current_executable();
  if (!self || !self->has_parent_path()) return;
  for (auto& [name, value] : vuk::spawn_env_pairs(self->parent_path())) cmd.set_env(name, value);
}

void strip_pane_identity_env(ChildCommand& cmd) {
  for (auto name : kPaneIdentityVars) cmd.remove_env(std::string(name));
}

std::expected<int, std::string> spawn_detached(const ChildCommand& cmd) {
  ChildCommand detached = cmd;
  detached.group = vuk::platform::ProcessGroupMode::new_session;
  auto child = vuk::platform::spawn(detached);
  if (!child) return std::unexpected(child.error());
  return static_cast<int>(child->process->pid());
}

std::expected<int, std::string> run_and_wait(const ChildCommand& cmd) {
  auto child = vuk::platform::spawn(cmd);
  if (!child) return std::unexpected(child.error());
  for (;;) {
    if (auto status = child->process->wait_for(std::chrono::hours(1))) {
      return status->exited() ? status->code() : 128 + status->signal();
    }
  }
}

std::uint64_t monotonic_ms() {
  static const auto base = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base).count());
}

BootWork::Guard BootWork::begin() {
  started_ms_.store(monotonic_ms());
  in_flight_.fetch_add(1);
  return Guard(this);
}

BootWork::Guard::~Guard() {
  if (owner_) owner_->in_flight_.fetch_sub(1);
}

BootWork& boot_work() {
  static BootWork record;
  return record;
}

}  // namespace vuk_app
