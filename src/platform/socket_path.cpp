#include "platform/socket_path.hpp"

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "platform/runtime_dir.hpp"

namespace vuk::platform {

namespace {

// The part after a pipe prefix, or nothing when the name is not in pipe form.
std::optional<std::string_view> pipe_rest(std::string_view name) {
  if (name.size() < 9) return std::nullopt;
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (!sep(name[0]) || !sep(name[1]) || (name[2] != '.' && name[2] != '?') || !sep(name[3]) ||
      !sep(name[8]))
    return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    if (lower(name[4 + i]) != "pipe"[i]) return std::nullopt;
  }
  return name.substr(9);
}

Result<std::filesystem::path> within_limit(std::filesystem::path p, std::string_view pipe_name) {
  const auto len = p.native().size();
  if (len > kMaxSocketPathBytes)
    return std::unexpected(refusal(
        fmt::format("socket path {} for pipe {:?} is {} bytes long; Unix sockets allow at most {}",
                    p.string(), pipe_name, len, kMaxSocketPathBytes),
        ENAMETOOLONG));
  return p;
}

}  // namespace

Result<void> check_file_name(std::string_view name, std::string_view what) {
  if (name.empty()) return std::unexpected(refusal(fmt::format("{} is empty", what), EINVAL));
  if (name == "." || name == "..")
    return std::unexpected(refusal(fmt::format("{} {:?} names a folder, not a file", what, name), EINVAL));
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::unexpected(refusal(
        fmt::format("{} {:?} holds a path separator or NUL; refusing to use it in a path", what, name),
        EINVAL));
  if (name.size() > kMaxFileNameBytes)
    return std::unexpected(refusal(
        fmt::format("{} is {} bytes long; a file name allows at most {}", what, name.size(), kMaxFileNameBytes),
        ENAMETOOLONG));
  return {};
}

Result<std::filesystem::path> socket_fs_path(std::string_view pipe_name) {
  if (pipe_name.find('\0') != std::string_view::npos)
    return std::unexpected(refusal(fmt::format("pipe name {:?} holds a NUL", pipe_name), EINVAL));
  if (auto rest = pipe_rest(pipe_name)) {
    if (auto ok = check_file_name(*rest, "pipe name's last part"); !ok)
      return std::unexpected(refusal(
          fmt::format("pipe name {:?} cannot be a socket: {}", pipe_name, ok.error().message), ok.error().code));
    auto dir = runtime_dir();
    if (!dir) return std::unexpected(dir.error());
    return within_limit(*dir / (std::string(*rest) + ".sock"), pipe_name);
  }
  if (!pipe_name.empty() && pipe_name.front() == '/') return within_limit(std::filesystem::path(pipe_name), pipe_name);
  return std::unexpected(refusal(
      fmt::format("pipe name {:?} is neither \\\\.\\pipe\\NAME nor an absolute socket path", pipe_name), EINVAL));
}

}  // namespace vuk::platform
