#pragma once
// A real `vukd` for end-to-end tests: started on its own temporary HOME, LOCALAPPDATA and
// XDG_RUNTIME_DIR (so tests run in parallel without meeting) with VUK_NO_OFFICE_BRIDGE=1,
// waited for until it answers "system.ping", driven through raw socket clients, stopped by a
// signal. Its standard error is collected for inspection.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/local_client.hpp"
#include "support/test_env.hpp"

namespace vuk::test {

// A raw line client of the daemon's socket.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& socket_file);
  // Writes bytes as they are (add the "\n" yourself). False when the daemon has gone.
  bool send(std::string_view bytes);
  // The next line without its "\n"; nothing at end of stream or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next line parsed as JSON (throws when it is not JSON or does not come).
  nlohmann::json read_json(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends one request line and reads the reply line.
  nlohmann::json request(const nlohmann::json& req);
  // True when the daemon closed the connection within `timeout` (any unread bytes are
  // skipped).
  bool closed_within(std::chrono::milliseconds timeout);
  void shutdown_write();
  vuk::platform::LocalStream& stream() { return *stream_; }

 private:
  std::optional<vuk::platform::LocalStream> stream_;
};

class DaemonHarness {
 public:
  struct Options {
    // Extra environment for the daemon (nullopt removes a variable).
    std::map<std::string, std::optional<std::string>> env;
    // Reuse the folders of an earlier daemon (to restart on the same state).
    const DaemonHarness* same_folders_as = nullptr;
    bool wait_ready = true;
  };

  DaemonHarness();
  explicit DaemonHarness(Options opts);
  ~DaemonHarness();
  DaemonHarness(const DaemonHarness&) = delete;
  DaemonHarness& operator=(const DaemonHarness&) = delete;

  // Polls with "system.ping" until "pong" comes back; false when the daemon ended or the time ran out.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends `sig` and waits for the exit status (128 + signal when killed by a signal);
  // nothing when it did not end in time.
  std::optional<int> stop(int sig = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the daemon to end on its own.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();

  RawClient connect() const { return RawClient(socket_file()); }

  pid_t pid() const { return pid_; }
  const std::string& pipe_name() const { return pipe_name_; }
  std::filesystem::path socket_file() const;
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path local_app_data() const { return root_ / "local"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  // The daemon's data folder for the default pipe name.
  std::filesystem::path data_dir() const { return local_app_data() / "vuk"; }
  // The environment the daemon was started with (for starting a second one alike).
  const std::map<std::string, std::optional<std::string>>& environment() const { return env_; }
  // What the daemon wrote to standard error so far.
  std::string stderr_text();
  // Waits until standard error holds `needle`.
  bool wait_stderr(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::unique_ptr<TempDir> own_root_;
  std::filesystem::path root_;
  std::string pipe_name_;
  std::map<std::string, std::optional<std::string>> env_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  int err_fd_ = -1;
  std::thread drain_;
  std::mutex mu_;
  std::string err_;
};

}  // namespace vuk::test
