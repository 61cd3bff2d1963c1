#include "stopgap.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vuk_app::stopgap {

std::optional<std::string> env_var(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_raw(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path local_app_data_dir() {
  if (auto l = env_var("LOCALAPPDATA")) return *l;
  if (auto x = env_var("XDG_DATA_HOME"); x && (*x)[0] == '/') return *x;
  return home_or_dot() / ".local" / "share";
}

std::filesystem::path state_dir(std::string_view pipe_name) {
  std::filesystem::path base = local_app_data_dir();
  std::string name(pipe_name);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  auto slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string slug;
  for (char c : last) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') slug.push_back(c);
  }
  std::filesystem::path dir = base / "vuk";
  if (!slug.empty() && slug != "vuk") dir /= slug;
  return dir;
}

std::optional<std::string> env_compat(std::string_view name) {
  if (auto v = env_var(name)) return v;
  std::string n(name);
  if (n.rfind("VUK_", 0) != 0) return std::nullopt;
  for (const char* prefix : {"ZARKU_", "PELTO_"}) {
    if (auto v = env_var(prefix + n.substr(4))) return v;
  }
  return std::nullopt;
}

std::filesystem::path home_or_dot() {
  if (auto h = env_var("HOME")) return *h;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return ".";
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
  std::filesystem::path dir;
  if (auto x = env_var("XDG_RUNTIME_DIR")) {
    dir = std::filesystem::path(*x) / "vuk";
  } else {
    dir = "/tmp/vuk-" + std::to_string(::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(dir.string() + ": " + os_error_text(errno));
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return std::unexpected(dir.string() + ": " + os_error_text(EACCES));
  }
  return dir;
}

std::expected<std::string, std::string> socket_file(std::string_view pipe_name) {
  constexpr std::string_view prefix = R"(\\.\pipe\)";
  std::string path;
  if (pipe_name.substr(0, prefix.size()) == prefix) {
    auto dir = runtime_dir();
    if (!dir) return std::unexpected(dir.error());
    path = (*dir / (std::string(pipe_name.substr(prefix.size())) + ".sock")).string();
  } else {
    path = std::string(pipe_name);
  }
  if (path.size() > 107) {
    return std::unexpected(path + ": " + os_error_text(ENAMETOOLONG));
  }
  return path;
}

}  // namespace vuk_app::stopgap
