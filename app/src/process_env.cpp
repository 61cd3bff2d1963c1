#include "process_env.hpp"

#include <atomic>
#include <cstdlib>
#include <string>

namespace vuk_app {

namespace {
std::atomic<int> inside_pane{-1};  // -1 unset, 0 false, 1 true
}

void set_python_no_bytecode() { ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1); }

bool clear_own_pane_identity() {
  const char* id = std::getenv("VUK_SURFACE_ID");
  bool was_set = id != nullptr && *id != '\0';
  for (auto name : kPaneIdentityVars) ::unsetenv(std::string(name).c_str());
  return was_set;
}

void set_launched_inside_pane(bool value) {
  int expected = -1;
  inside_pane.compare_exchange_strong(expected, value ? 1 : 0);
}

bool launched_inside_pane() { return inside_pane.load() == 1; }

}  // namespace vuk_app
