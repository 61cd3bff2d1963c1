#include "support/daemon_harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/socket_path.hpp"

namespace vuk::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RawClient::RawClient(const fs::path& socket_file) {
  vuk::platform::ConnectOptions opts;
  opts.timeout = 10s;
  auto s = vuk::platform::LocalStream::connect(socket_file, opts);
  if (!s) throw std::runtime_error("connect failed: " + s.error().message);
  stream_.emplace(std::move(*s));
}

bool RawClient::send(std::string_view bytes) { return stream_->write_all(bytes, 10s).has_value(); }

std::optional<std::string> RawClient::read_line(std::chrono::milliseconds timeout) {
  auto line = stream_->read_line(timeout, 64u << 20);
  if (!line || !*line) return std::nullopt;
  std::string text = std::move(**line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

nlohmann::json RawClient::read_json(std::chrono::milliseconds timeout) {
  auto line = read_line(timeout);
  if (!line) throw std::runtime_error("no line from the daemon");
  return nlohmann::json::parse(*line);
}

nlohmann::json RawClient::request(const nlohmann::json& req) {
  if (!send(req.dump() + "\n")) throw std::runtime_error("write to the daemon failed");
  return read_json();
}

bool RawClient::closed_within(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto n = stream_->read_some(buf, left);
    if (!n) return n.error().code != ETIMEDOUT;  // reset by the peer counts as closed
    if (*n == 0) return true;
  }
}

void RawClient::shutdown_write() { stream_->shutdown_write(); }

DaemonHarness::DaemonHarness() : DaemonHarness(Options{}) {}

DaemonHarness::DaemonHarness(Options opts) {
  if (opts.same_folders_as) {
    root_ = opts.same_folders_as->root_;
  } else {
    own_root_ = std::make_unique<TempDir>();
    root_ = own_root_->path();
    fs::create_directories(home());
    fs::create_directories(local_app_data());
    fs::create_directories(runtime_dir());
    fs::permissions(runtime_dir(), fs::perms::owner_all);
  }
  pipe_name_ = "\\\\.\\pipe\\vuk";
  env_ = {
      {"HOME", home().string()},
      {"LOCALAPPDATA", local_app_data().string()},
      {"XDG_RUNTIME_DIR", runtime_dir().string()},
      {"XDG_DATA_HOME", std::nullopt},
      {"VUK_SOCKET", pipe_name_},
      {"ZARKU_SOCKET", std::nullopt},
      {"PELTO_SOCKET", std::nullopt},
      {"VUK_PACK_DIR", std::nullopt},
      {"VUK_STATE_DIR", std::nullopt},
      {"VUK_NO_OFFICE_BRIDGE", "1"},
  };
  for (const auto& [k, v] : opts.env) env_[k] = v;
  if (auto it = env_.find("VUK_SOCKET"); it != env_.end() && it->second) pipe_name_ = *it->second;

  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  auto envs = merged_environment(env_);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = VUKD_BIN;
  char* argv[] = {bin.data(), nullptr};
  int rc = posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(err_pipe[0]);
    throw std::runtime_error("cannot start vukd");
  }
  err_fd_ = err_pipe[0];
  drain_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lk(mu_);
      err_.append(buf, static_cast<std::size_t>(n));
    }
  });
  if (opts.wait_ready && !wait_ready()) {
    throw std::runtime_error("vukd did not answer ping; stderr:\n" + stderr_text());
  }
}

DaemonHarness::~DaemonHarness() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (drain_.joinable()) drain_.join();
  if (err_fd_ >= 0) ::close(err_fd_);
}

fs::path DaemonHarness::socket_file() const {
  // The same mapping the daemon uses, under this daemon's runtime folder.
  std::string rest = pipe_name_.substr(pipe_name_.find_last_of('\\') + 1);
  return runtime_dir() / "vuk" / (rest + ".sock");
}

bool DaemonHarness::running() {
  if (status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

bool DaemonHarness::wait_ready(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return false;
    auto s = vuk::platform::LocalStream::connect_once(socket_file());
    if (s) {
      std::string ping = "{\"id\":0,\"method\":\"system.ping\"}\n";
      if (s->write_all(ping, 2s)) {
        auto line = s->read_line(2s, 1 << 20);
        if (line && *line && (*line)->find("\"pong\"") != std::string::npos) return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::optional<int> DaemonHarness::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

std::optional<int> DaemonHarness::stop(int sig, std::chrono::milliseconds timeout) {
  if (running()) ::kill(pid_, sig);
  return wait_exit(timeout);
}

std::string DaemonHarness::stderr_text() {
  std::lock_guard lk(mu_);
  return err_;
}

bool DaemonHarness::wait_stderr(const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stderr_text().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

}  // namespace vuk::test
