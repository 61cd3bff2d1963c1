#pragma once
// Processes: starting children with an explicitly built environment and exactly the
// descriptors they are meant to have, waiting for our own children without parking a thread
// (each child has a pidfd, and one reaper thread collects the children nobody waits for),
// liveness that counts a zombie as ended, and killing a process tree or group without ever
// signalling a process that merely reuses an old id.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vuk::platform {

// How a child ended, from its wait status.
struct ExitStatus {
  int raw = 0;  // the wait status; -1 when it could not be learnt
  bool exited() const;
  int code() const;    // exit code when exited(), else -1
  int signal() const;  // terminating signal, else 0
};

struct ChildState;

// One child process we started. Holders share it; when the last holder lets go of a child
// that has not been reaped, the reaper thread reaps it when it ends (it is never killed for
// that). The process id stays ours (cannot be reused) until the child is reaped.
class ChildProcess {
 public:
  explicit ChildProcess(std::shared_ptr<ChildState> state);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;
  // The start time in clock ticks after boot, read right after the start; 0 when unknown.
  uint64_t start_ticks() const;
  // A descriptor that becomes readable when the child ends (its pidfd), for an event loop;
  // -1 when the kernel has none. Owned by the child object.
  int exit_fd() const;

  // Whether the child has ended, without blocking; a zombie counts as ended. The status is
  // kept, so later calls give it again.
  std::optional<ExitStatus> try_wait();
  // Waits at most `limit` for the child to end.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);

  // Sends a signal to the child, or to its process group; false when it has been reaped or
  // the signal could not be sent.
  bool signal(int sig);
  bool signal_group(int sig);

  // Hangs up the child's process group now (SIGHUP, then SIGCONT so that stopped members see
  // it) and kills the group with SIGKILL after the grace period unless every member has ended
  // by then. Returns at once; the reaper thread carries out the rest.
  void hang_up_group(std::chrono::milliseconds grace);

 private:
  std::shared_ptr<ChildState> state_;
};

// How a standard stream of a child is connected.
enum class Stdio { inherit, null, pipe };

// Where the child stands among process groups.
enum class ProcessGroupMode {
  inherit,      // stays in our process group
  new_group,    // leads a process group of its own
  new_session,  // leads a new session (and process group) without a controlling terminal
};

// A child to start, in the spirit of a command builder: the program and its arguments, the
// working folder, the environment, the streams and the group.
struct Command {
  std::string program;              // a path, or a name searched on the child's PATH
  std::vector<std::string> args;    // after argv[0]
  std::optional<std::string> argv0;  // argv[0] when it should differ from program
  std::optional<std::filesystem::path> cwd;
  // Base environment as "NAME=value" entries; none: our own process environment.
  std::optional<std::vector<std::string>> env_base;
  // Changes applied in order on top of the base: a value sets the name, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  ProcessGroupMode group = ProcessGroupMode::inherit;
  // Signal the kernel sends the child when the thread that started it ends (0: none). Only
  // for children started from threads that live as long as the child should.
  int parent_death_signal = 0;
  // A terminal (the secondary side of a pty): when set, the child leads a new session with it
  // as controlling terminal and as all three standard streams; the stream modes are ignored.
  int controlling_terminal = -1;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env_changes.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Command& remove_env(std::string name) {
    env_changes.emplace_back(std::move(name), std::nullopt);
    return *this;
  }
};

// A started child and our ends of the pipes asked for (-1 when not a pipe); we own the fds.
struct SpawnedChild {
  std::shared_ptr<ChildProcess> process;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the command. The error is the operating system's text, "... (os error N)".
std::expected<SpawnedChild, std::string> spawn(const Command& cmd);

// The environment a command will get: its base with its changes applied, "NAME=value" each.
std::vector<std::string> command_environment(const Command& cmd);

// The executable of this process (/proc/self/exe); nothing when it cannot be read.
std::optional<std::filesystem::path> current_executable();

// Our own process environment as "NAME=value" entries (a copy taken now).
std::vector<std::string> current_environment();

// Applies changes to an environment: a value sets (replacing in place, or appending), none
// removes.
void apply_env_changes(std::vector<std::string>& env,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

// The program a name resolves to on a PATH value (entries separated by ':'): a name with a
// '/' is taken as it is; otherwise the first executable regular file in a PATH folder.
std::optional<std::string> search_path(const std::string& program, const std::string& path_value);

// ---------------------------------------------------------------------------------------------
// Any process, ours or not.

// True when the process exists and has not ended (a zombie has ended). With a start time, a
// process that now has another start time (a reused id) counts as ended too.
bool process_alive(uint32_t pid, std::optional<uint64_t> start_ticks = std::nullopt);

// The start time in ticks after boot of a running process; nothing when it is gone or a zombie.
std::optional<uint64_t> process_start_ticks(uint32_t pid);

// The processes below this one that have not ended, from one snapshot of the process table.
std::vector<uint32_t> live_descendants(uint32_t pid);

// Sends a signal to the process only when it still has this start time. The check and the
// signal cannot be split by a reuse of the id: the process is pinned (pidfd) before it is
// checked. False when the process is gone, was replaced, or the signal failed.
bool signal_process_checked(uint32_t pid, uint64_t start_ticks, int sig);

// Kills the process and every process below it (children, grandchildren, ...). The tree is
// stopped first so that nothing forks away while it is collected, then killed; each process
// only when it still has the start time it had when it was found. A root whose start time
// differs is left alone with its tree. Returns the number of processes signalled.
size_t kill_process_tree(uint32_t pid, uint64_t start_ticks);

// Kills a process group whose leader is the process with this id and start time: only while
// the leader still has that start time (a reused id is never hit). Returns true when sent.
bool kill_process_group_checked(uint32_t leader_pid, uint64_t leader_start_ticks, int sig);

}  // namespace vuk::platform
