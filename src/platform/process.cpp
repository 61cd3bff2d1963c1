#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/proc.hpp"

extern char** environ;

namespace vuk::platform {

bool ExitStatus::exited() const { return raw != -1 && WIFEXITED(raw); }
int ExitStatus::code() const { return exited() ? WEXITSTATUS(raw) : -1; }
int ExitStatus::signal() const { return raw != -1 && WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }

namespace {

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int pidfd_send_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus status_of(const siginfo_t& info) {
  ExitStatus s;
  if (info.si_code == CLD_EXITED)
    s.raw = (info.si_status & 0xff) << 8;
  else
    s.raw = info.si_status & 0x7f;  // terminated by this signal
  return s;
}

}  // namespace

// Shared between the holders of a child and the reaper thread. `hold_reap` keeps the child
// unreaped (a zombie) while a group kill is pending, so its id, which is also the group's id,
// cannot be reused before the kill is sent.
struct ChildState {
  std::mutex m;
  pid_t pid = 0;
  int pidfd = -1;
  uint64_t start_ticks = 0;
  bool reaped = false;
  bool hold_reap = false;
  std::optional<ExitStatus> status;

  ~ChildState() { close_fd(pidfd); }

  // Caller holds m.
  std::optional<ExitStatus> poll_locked() {
    if (reaped || status) {
      if (!reaped && !hold_reap) reap_known_locked();
      return status;
    }
    siginfo_t info{};
    int flags = WEXITED | WNOHANG | (hold_reap ? WNOWAIT : 0);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) < 0) {
      if (errno == EINTR) return std::nullopt;
      // Someone else reaped it: it has ended, with an unknown status.
      reaped = true;
      status = ExitStatus{-1};
      return status;
    }
    if (info.si_pid == 0) return std::nullopt;
    status = status_of(info);
    if (!hold_reap) reaped = true;
    return status;
  }

  void reap_known_locked() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0)
      return;  // cannot happen for a known exit; keep trying later
    reaped = true;
  }
};

namespace {

// One thread for the whole process: reaps children nobody holds any more, and sends the
// delayed SIGKILL of group hang-ups. It starts with the first job and never ends.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* r = new Reaper();  // never destroyed: the thread outlives static destructors
    return *r;
  }

  void adopt(std::shared_ptr<ChildState> child) {
    add(std::move(child), true, std::nullopt);
  }

  void kill_after(std::shared_ptr<ChildState> child, std::chrono::steady_clock::time_point at) {
    add(std::move(child), false, at);
  }

 private:
  struct Entry {
    std::shared_ptr<ChildState> child;
    bool adopted = false;
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    bool leader_ended = false;
    bool done = false;
  };

  Reaper() { wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

  void add(std::shared_ptr<ChildState> child, bool adopted,
           std::optional<std::chrono::steady_clock::time_point> kill_at) {
    {
      std::lock_guard lock(m_);
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [&](const Entry& e) { return e.child == child; });
      if (it == entries_.end()) {
        entries_.push_back(Entry{std::move(child), adopted, kill_at, false, false});
      } else {
        it->adopted = it->adopted || adopted;
        if (kill_at) {
          it->kill_at = kill_at;
          it->leader_ended = false;
        }
        it->done = false;
      }
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  static bool group_has_live_members(pid_t leader) {
    for (const auto& p : proc_snapshot())
      if (p.pgrp == leader && static_cast<pid_t>(p.pid) != leader && !proc_state_ended(p.state))
        return true;
    return false;
  }

  void run() {
    ::prctl(PR_SET_NAME, "vuk-reaper", 0, 0, 0);
    for (;;) {
      std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
      int timeout = -1;
      auto now = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(m_);
        for (const auto& e : entries_) {
          bool watch_exit = !e.leader_ended && e.child->pidfd >= 0;
          if (watch_exit) fds.push_back({e.child->pidfd, POLLIN, 0});
          int t = -1;
          if (e.kill_at) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*e.kill_at - now);
            t = static_cast<int>(std::max<int64_t>(0, left.count()));
          }
          // Without a pidfd, or while members outlive their leader, look again every 100 ms.
          if (!watch_exit) t = t < 0 ? 100 : std::min(t, 100);
          if (t >= 0) timeout = timeout < 0 ? t : std::min(timeout, t);
        }
      }
      int r = ::poll(fds.data(), fds.size(), timeout);
      if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      uint64_t drained = 0;
      (void)!::read(wake_fd_, &drained, sizeof drained);
      sweep();
    }
  }

  void sweep() {
    std::lock_guard lock(m_);
    auto now = std::chrono::steady_clock::now();
    for (auto& e : entries_) {
      auto& c = *e.child;
      std::lock_guard child_lock(c.m);
      if (e.kill_at) {
        bool ended = c.poll_locked().has_value();
        bool finish = false;
        if (now >= *e.kill_at) {
          // The leader is not reaped yet (hold_reap), so the group id is still this group's.
          if (!c.reaped) ::kill(-c.pid, SIGKILL);
          finish = true;
        } else if (ended) {
          // The leader is gone; members that ignored the hang-up still get the kill.
          if (group_has_live_members(c.pid))
            e.leader_ended = true;
          else
            finish = true;
        }
        if (finish) {
          c.hold_reap = false;
          e.kill_at.reset();
        }
      }
      if (!e.kill_at && e.adopted) c.poll_locked();
      e.done = !e.kill_at && (!e.adopted || c.reaped);
    }
    std::erase_if(entries_, [](const Entry& e) { return e.done; });
  }

  std::mutex m_;
  std::vector<Entry> entries_;
  bool started_ = false;
  int wake_fd_ = -1;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

ChildProcess::ChildProcess(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  bool unreaped;
  {
    std::lock_guard lock(state_->m);
    unreaped = !state_->reaped;
  }
  if (unreaped) Reaper::instance().adopt(state_);
}

pid_t ChildProcess::pid() const { return state_->pid; }
uint64_t ChildProcess::start_ticks() const { return state_->start_ticks; }
int ChildProcess::exit_fd() const { return state_->pidfd; }

std::optional<ExitStatus> ChildProcess::try_wait() {
  std::lock_guard lock(state_->m);
  return state_->poll_locked();
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto s = try_wait()) return s;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (state_->pidfd >= 0) {
      pollfd p{state_->pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
}

bool ChildProcess::signal(int sig) {
  std::lock_guard lock(state_->m);
  if (state_->reaped) return false;
  return ::kill(state_->pid, sig) == 0;
}

bool ChildProcess::signal_group(int sig) {
  std::lock_guard lock(state_->m);
  if (state_->reaped) return false;
  return ::kill(-state_->pid, sig) == 0;
}

void ChildProcess::hang_up_group(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(state_->m);
    if (state_->reaped) return;
    state_->hold_reap = true;
    ::kill(-state_->pid, SIGHUP);
    ::kill(-state_->pid, SIGCONT);
  }
  Reaper::instance().kill_after(state_, std::chrono::steady_clock::now() + grace);
}

// ---------------------------------------------------------------------------------------------
// Environment

std::optional<std::filesystem::path> current_executable() {
  auto exe = read_proc_exe(static_cast<uint32_t>(::getpid()));
  if (!exe) return std::nullopt;
  return std::filesystem::path(*exe);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

void apply_env_changes(
    std::vector<std::string>& env,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  for (const auto& [name, value] : changes) {
    auto same = [&](const std::string& entry) {
      return entry.size() > name.size() && entry[name.size()] == '=' &&
             entry.compare(0, name.size(), name) == 0;
    };
    if (!value) {
      std::erase_if(env, same);
      continue;
    }
    auto it = std::find_if(env.begin(), env.end(), same);
    std::string entry = name + "=" + *value;
    if (it == env.end()) {
      env.push_back(std::move(entry));
    } else {
      *it = std::move(entry);
      // A base with duplicates keeps only the replaced one.
      env.erase(std::remove_if(std::next(it), env.end(), same), env.end());
    }
  }
}

std::vector<std::string> command_environment(const Command& cmd) {
  std::vector<std::string> env = cmd.env_base ? *cmd.env_base : current_environment();
  apply_env_changes(env, cmd.env_changes);
  return env;
}

std::optional<std::string> search_path(const std::string& program, const std::string& path_value) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  size_t pos = 0;
  while (pos <= path_value.size()) {
    size_t colon = path_value.find(':', pos);
    if (colon == std::string::npos) colon = path_value.size();
    // An empty entry means the working folder.
    std::string candidate =
        (colon > pos ? path_value.substr(pos, colon - pos) : std::string(".")) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    pos = colon + 1;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Starting a child

namespace {

struct ChildFailure {
  int step;
  int err;
};

[[noreturn]] void child_fail(int report_fd, int step) {
  ChildFailure f{step, errno};
  (void)!::write(report_fd, &f, sizeof f);
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void exec_child(const char* path, char* const* argv, char* const* envp,
                             const char* cwd, const int (&streams)[3], int terminal,
                             ProcessGroupMode group, int pdeathsig, pid_t parent,
                             int report_fd) {
  if (pdeathsig != 0) {
    if (::prctl(PR_SET_PDEATHSIG, pdeathsig, 0, 0, 0) < 0) child_fail(report_fd, 1);
    if (::getppid() != parent) ::_exit(127);
  }
  if (terminal >= 0 || group == ProcessGroupMode::new_session) {
    if (::setsid() < 0) child_fail(report_fd, 2);
  } else if (group == ProcessGroupMode::new_group) {
    if (::setpgid(0, 0) < 0) child_fail(report_fd, 2);
  }
  if (terminal >= 0 && ::ioctl(terminal, TIOCSCTTY, 0) < 0) child_fail(report_fd, 3);
  // Move every source above 2 first, so that installing one cannot overwrite another.
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    int src = terminal >= 0 ? terminal : streams[i];
    if (src < 0) continue;
    moved[i] = ::fcntl(src, F_DUPFD_CLOEXEC, 3);
    if (moved[i] < 0) child_fail(report_fd, 4);
  }
  for (int i = 0; i < 3; ++i)
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) child_fail(report_fd, 4);
  // Everything above the standard streams is closed at exec, whoever opened it.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) < 0)
#endif
  {
    rlimit rl{};
    long top = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
                   ? static_cast<long>(rl.rlim_cur)
                   : 65536;
    for (long fd = 3; fd < std::min(top, 65536L); ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  if (cwd && ::chdir(cwd) < 0) child_fail(report_fd, 5);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  child_fail(report_fd, 6);
}

std::string env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      return e.substr(name.size() + 1);
  return {};
}

bool env_has(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      return true;
  return false;
}

}  // namespace

std::expected<SpawnedChild, std::string> spawn(const Command& cmd) {
  auto env = command_environment(cmd);
  std::string path_value =
      env_has(env, "PATH") ? env_value(env, "PATH") : std::string("/usr/local/bin:/usr/bin:/bin");
  auto exe = search_path(cmd.program, path_value);
  if (!exe) return std::unexpected(os_error_text(ENOENT));

  std::vector<std::string> argv_text;
  argv_text.push_back(cmd.argv0 ? *cmd.argv0 : cmd.program);
  argv_text.insert(argv_text.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

  // Our ends and the child's ends of the streams.
  int ours[3] = {-1, -1, -1};
  int theirs[3] = {-1, -1, -1};
  auto cleanup = [&] {
    for (int i = 0; i < 3; ++i) {
      close_fd(ours[i]);
      close_fd(theirs[i]);
    }
  };
  const Stdio modes[3] = {cmd.stdin_mode, cmd.stdout_mode, cmd.stderr_mode};
  if (cmd.controlling_terminal < 0) {
    for (int i = 0; i < 3; ++i) {
      if (modes[i] == Stdio::null) {
        theirs[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (theirs[i] < 0) {
          int e = errno;
          cleanup();
          return std::unexpected(os_error_text(e));
        }
      } else if (modes[i] == Stdio::pipe) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) < 0) {
          int e = errno;
          cleanup();
          return std::unexpected(os_error_text(e));
        }
        ours[i] = i == 0 ? p[1] : p[0];
        theirs[i] = i == 0 ? p[0] : p[1];
      }
    }
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) {
    int e = errno;
    cleanup();
    return std::unexpected(os_error_text(e));
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    cleanup();
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(os_error_text(e));
  }
  if (pid == 0) {
    ::close(report[0]);
    exec_child(exe->c_str(), argv.data(), envp.data(), cmd.cwd ? cwd.c_str() : nullptr, theirs,
               cmd.controlling_terminal, cmd.group, cmd.parent_death_signal, parent, report[1]);
  }
  ::close(report[1]);
  for (int i = 0; i < 3; ++i) close_fd(theirs[i]);
  ChildFailure failure{};
  ssize_t got;
  do got = ::read(report[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got > 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    cleanup();
    return std::unexpected(os_error_text(failure.err));
  }
  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd = pidfd_open(pid);
  if (state->pidfd >= 0) ::fcntl(state->pidfd, F_SETFD, FD_CLOEXEC);
  if (auto st = read_proc_stat(static_cast<uint32_t>(pid))) state->start_ticks = st->start_ticks;
  SpawnedChild out;
  out.process = std::make_shared<ChildProcess>(std::move(state));
  out.stdin_fd = ours[0];
  out.stdout_fd = ours[1];
  out.stderr_fd = ours[2];
  return out;
}

// ---------------------------------------------------------------------------------------------
// Any process

bool process_alive(uint32_t pid, std::optional<uint64_t> start_ticks) {
  if (pid == 0) return false;
  auto st = read_proc_stat(pid);
  if (!st || proc_state_ended(st->state)) return false;
  return !start_ticks || st->start_ticks == *start_ticks;
}

std::optional<uint64_t> process_start_ticks(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto st = read_proc_stat(pid);
  if (!st || proc_state_ended(st->state)) return std::nullopt;
  return st->start_ticks;
}

namespace {

// The processes below pid in the table that have not ended, with their start times.
std::vector<std::pair<uint32_t, uint64_t>> live_below(const std::vector<ProcStat>& table,
                                                      uint32_t pid) {
  std::map<uint32_t, const ProcStat*> by_pid;
  for (const auto& p : table) by_pid[p.pid] = &p;
  std::vector<std::pair<uint32_t, uint64_t>> out;
  for (uint32_t d : proc_descendants(table, pid)) {
    auto it = by_pid.find(d);
    if (it != by_pid.end() && !proc_state_ended(it->second->state))
      out.emplace_back(d, it->second->start_ticks);
  }
  return out;
}

}  // namespace

std::vector<uint32_t> live_descendants(uint32_t pid) {
  std::vector<uint32_t> out;
  for (const auto& [d, start] : live_below(proc_snapshot(), pid)) out.push_back(d);
  return out;
}

namespace {

// Pins the process, then checks it; `check` sees its status line.
template <class Check>
bool signal_pinned(uint32_t pid, int sig, Check check) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  int fd = pidfd_open(static_cast<pid_t>(pid));
  if (fd < 0 && errno != ENOSYS) return false;
  auto st = read_proc_stat(pid);
  bool ok = st && check(*st);
  if (ok) ok = fd >= 0 ? pidfd_send_signal(fd, sig) == 0 : ::kill(static_cast<pid_t>(pid), sig) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

bool signal_process_checked(uint32_t pid, uint64_t start_ticks, int sig) {
  return signal_pinned(pid, sig, [&](const ProcStat& st) {
    return !proc_state_ended(st.state) && st.start_ticks == start_ticks;
  });
}

size_t kill_process_tree(uint32_t pid, uint64_t start_ticks) {
  const auto self = static_cast<uint32_t>(::getpid());
  if (pid == self || !signal_process_checked(pid, start_ticks, SIGSTOP)) return 0;
  std::map<uint32_t, uint64_t> found{{pid, start_ticks}};
  // Stopped processes cannot fork; a few rounds catch the children made while we looked.
  for (int round = 0; round < 16; ++round) {
    bool grew = false;
    for (const auto& [d, start] : live_below(proc_snapshot(), pid)) {
      if (d == self || found.count(d)) continue;
      if (signal_process_checked(d, start, SIGSTOP)) {
        found.emplace(d, start);
        grew = true;
      }
    }
    if (!grew) break;
  }
  size_t killed = 0;
  for (const auto& [p, start] : found)
    if (signal_process_checked(p, start, SIGKILL)) ++killed;
  return killed;
}

bool kill_process_group_checked(uint32_t leader_pid, uint64_t leader_start_ticks, int sig) {
  // A zombie leader still holds its id, so the group id is still the group's.
  if (!signal_pinned(leader_pid, 0, [&](const ProcStat& st) {
        return st.start_ticks == leader_start_ticks &&
               st.pgrp == static_cast<int32_t>(leader_pid);
      }))
    return false;
  return ::kill(-static_cast<pid_t>(leader_pid), sig) == 0;
}

}  // namespace vuk::platform
