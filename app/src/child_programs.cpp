#include "child_programs.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "process_env.hpp"
#include "stopgap.hpp"

extern char** environ;

namespace vuk_app {

std::string sibling_exe_path(const std::string& file_name) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return file_name;
  auto candidate = self.parent_path() / file_name;
  struct stat st{};
  if (::stat(candidate.c_str(), &st) != 0) return file_name;
  return candidate.string();
}

ChildCommand tool_command(std::vector<std::string> args) {
  ChildCommand cmd;
  cmd.program = sibling_exe_path("vuk");
  cmd.args = std::move(args);
  cmd.env["VUK_NO_AUTOSTART"] = "1";
  return cmd;
}

void apply_child_env(ChildCommand& cmd) {
  cmd.env["PYTHONDONTWRITEBYTECODE"] = "1";
  cmd.env["PYTHONUTF8"] = "1";
}

void strip_pane_identity_env(ChildCommand& cmd) {
  for (auto name : kPaneIdentityVars) cmd.env[std::string(name)] = std::nullopt;
}

namespace {

std::vector<std::string> child_environment(const ChildCommand& cmd) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (cmd.env.count(name)) continue;
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : cmd.env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

std::expected<pid_t, int> spawn(const ChildCommand& cmd, bool new_session) {
  std::vector<std::string> argv_s;
  argv_s.push_back(cmd.program);
  argv_s.insert(argv_s.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = child_environment(cmd);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (cmd.null_stdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, cmd.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// Detached children are reaped by a grandchild-free trick: we never wait for them, so the
// kernel would keep them as zombies while we live. A SIGCHLD handler would reap children we do
// wait for, so instead each detached child is reaped by a small thread.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::expected<int, std::string> spawn_detached(const ChildCommand& cmd) {
  auto pid = spawn(cmd, true);
  if (!pid) return std::unexpected(stopgap::os_error_text(pid.error()));
  reap_later(*pid);
  return static_cast<int>(*pid);
}

std::expected<int, std::string> run_and_wait(const ChildCommand& cmd) {
  auto pid = spawn(cmd, false);
  if (!pid) return std::unexpected(stopgap::os_error_text(pid.error()));
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(stopgap::os_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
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
