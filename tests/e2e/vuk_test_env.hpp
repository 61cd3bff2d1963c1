#pragma once
// The environment of a tool run in a test: its own home, runtime and data folders, and none of
// the caller's lane, pane or autostart settings.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/test_env.hpp"

namespace vuk::test {

inline std::map<std::string, std::optional<std::string>> isolated_tool_env(const TempDir& dir, const std::string& socket) {
  std::filesystem::create_directories(dir / "run");
  return {{"HOME", dir.path().string()},
          {"XDG_RUNTIME_DIR", (dir / "run").string()},
          {"LOCALAPPDATA", (dir / "local").string()},
          {"VUK_SOCKET", socket},
          {"VUK_NO_OFFICE_BRIDGE", "1"},
          {"VUK_NO_AUTOSTART", std::nullopt},
          {"ZARKU_NO_AUTOSTART", std::nullopt},
          {"PELTO_NO_AUTOSTART", std::nullopt},
          {"ZARKU_SOCKET", std::nullopt},
          {"PELTO_SOCKET", std::nullopt},
          {"VUK_RPC_TIMEOUT_SECS", std::nullopt},
          {"VUK_SURFACE_ID", std::nullopt},
          {"VUK_SENDER_LABEL", std::nullopt},
          {"VUK_PACK_DIR", std::nullopt}};
}

}  // namespace vuk::test
