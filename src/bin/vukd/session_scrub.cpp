#include "session_scrub.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "env.hpp"
#include "pipe_names.hpp"

namespace vukd {

namespace fs = std::filesystem;

void scrub_agent_session_env() {
  for (const char* name : kAgentSessionVars) {
    if (!vuk::env_present(name)) continue;
    ::unsetenv(name);
    std::fputs(fmt::format("[vukd] scrubbed leaky claude session env: {}\n", name).c_str(), stderr);
  }
}

std::uint16_t hud_port_of(const std::optional<std::string>& value) {
  if (!value) return kDefaultHudPort;
  std::string_view t = *value;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return kDefaultHudPort;
  unsigned long n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return kDefaultHudPort;
    n = n * 10 + static_cast<unsigned long>(c - '0');
    if (n > 65535) return kDefaultHudPort;
  }
  return static_cast<std::uint16_t>(n);
}

std::uint16_t hud_port() { return hud_port_of(vuk::env_var("HUD_PORT")); }

std::optional<fs::path> own_program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

OfficeBridgePlan plan_office_bridge(std::string_view pipe_name) {
  OfficeBridgePlan plan;
  if (vuk::env_compat("VUK_NO_OFFICE_BRIDGE") == "1") {
    plan.skip_line = "[vukd] office-bridge skipped (VUK_NO_OFFICE_BRIDGE=1)";
    return plan;
  }
  // The policy file's key of the same name joins this test when approvals land.
  plan.any_owner = vuk::env_var("VUK_OFFICE_BRIDGE_ANY_OWNER") == "1";
  if (!plan.any_owner && vuk::is_dept_socket(pipe_name)) {
    plan.skip_line = "[vukd] office-bridge skipped (dept daemon)";
    return plan;
  }
  fs::path script = vuk::pack_dir() / "bin" / "zarku_hud_bridge.py";
  std::error_code ec;
  if (!fs::exists(script, ec)) return plan;
  plan.script = script;
  plan.port = hud_port();
  plan.program_dir = own_program_dir();
  return plan;
}

}  // namespace vukd
