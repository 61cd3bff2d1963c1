#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "env.hpp"

namespace vuk::platform {

namespace {

std::optional<std::filesystem::path> home_from_passwd() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result) return std::nullopt;
  if (!result->pw_dir || !*result->pw_dir) return std::nullopt;
  return std::filesystem::path(result->pw_dir);
}

// An XDG base-directory variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_dir(std::string_view name) {
  auto v = env_os(name);
  if (!v || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_os("HOME")) return std::filesystem::path(*home);
  return home_from_passwd();
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto v = env_var("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = xdg_dir("XDG_DATA_HOME")) return v;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto v = env_var("APPDATA")) return std::filesystem::path(*v);
  if (auto v = xdg_dir("XDG_CONFIG_HOME")) return v;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (auto v = env_os("TMPDIR")) return std::filesystem::path(*v);
  return "/tmp";
}

}  // namespace vuk::platform
