#include "child_helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "child_env.hpp"
#include "pane_path.hpp"
#include "platform/error.hpp"
#include "utf8.hpp"

namespace vuk {

platform::Command child_command(std::string program) {
  platform::Command cmd;
  cmd.program = std::move(program);
  cmd.env_base = child_base_environment();
  return cmd;
}

platform::Command& with_no_autostart(platform::Command& cmd) {
  return cmd.set_env("VUK_NO_AUTOSTART", "1");
}

platform::Command& set_child_window_mode(platform::Command& cmd, int mode) {
  using platform::ProcessGroupMode;
  using platform::Stdio;
  switch (mode) {
    case 2:
      return cmd;
    case 1:
    case 3:
      cmd.group = mode == 1 ? ProcessGroupMode::new_group : ProcessGroupMode::inherit;
      if (cmd.stdin_mode == Stdio::inherit) cmd.stdin_mode = Stdio::null;
      return cmd;
    default:
      cmd.group = ProcessGroupMode::new_group;
      cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = Stdio::null;
      return cmd;
  }
}

std::optional<std::string> find_python(const std::filesystem::path& program_dir) {
  for (const auto& dir : runtime_tool_dirs(program_dir)) {
    for (const char* name : {"python3", "python"}) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) return utf8::lossy(candidate.native());
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_file_capped(const std::filesystem::path& path, std::size_t limit,
                                            bool refuse_links) {
  // Non-blocking, so that a FIFO without a writer cannot hold the caller.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (refuse_links ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  const std::size_t want = limit == SIZE_MAX ? limit : limit + 1;
  std::string out;
  char buf[65536];
  while (out.size() < want) {
    std::size_t chunk = std::min(sizeof buf, want - out.size());
    ssize_t n = ::read(fd, buf, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

HookScript read_hook_script(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return HookScriptReadError{platform::os_error_text(errno)};
  if (S_ISLNK(st.st_mode)) return HookScriptSymlink{};
  if (!S_ISREG(st.st_mode)) return HookScriptNotRegular{};
  auto bytes = read_file_capped(path, kHookScriptLimit, /*refuse_links=*/true);
  if (!bytes) return HookScriptReadError{"read failed"};
  return HookScriptContent{std::move(*bytes)};
}

void append_log_line(const std::filesystem::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line(text);
  line.push_back('\n');
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

bool reap_child_within(platform::ChildProcess& child, std::chrono::milliseconds limit) {
  return child.wait_for(limit).has_value();
}

}  // namespace vuk
