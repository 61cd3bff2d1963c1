#include "process_observation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string_view>

#include "whole_file.hpp"

namespace vuk {
namespace {

using Err = ProcessObservationError;
using Kind = ProcessObservationErrorKind;

std::unexpected<Err> fail(Kind kind, std::string context, int32_t code = 0) {
  return std::unexpected(Err{kind, code, std::move(context)});
}

// A whole small file under /proc; errno is kept on failure.
std::optional<std::string> read_proc_file(const std::string& path) {
  auto r = read_whole_file(path);
  if (!r) {
    errno = r.error();
    return std::nullopt;
  }
  return std::move(*r);
}

template <typename T>
bool parse_number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// The fields of /proc/<pid>/stat that identity needs.
struct StatFields {
  char state = '?';
  uint32_t ppid = 0;
  uint64_t start_ticks = 0;  // clock ticks after boot
};

// The command name in field 2 may hold blanks and parentheses, so the fields are counted from
// the last ')'.
std::optional<StatFields> parse_stat(std::string_view text) {
  auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 > text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < rest.size() && fields.size() < 20) {
    size_t sp = rest.find(' ', pos);
    if (sp == std::string_view::npos) sp = rest.size();
    fields.push_back(rest.substr(pos, sp - pos));
    pos = sp + 1;
  }
  // fields[0] is field 3 (state), fields[1] field 4 (ppid), fields[19] field 22 (starttime).
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  StatFields f;
  f.state = fields[0][0];
  int64_t ppid = 0;
  if (!parse_number(fields[1], ppid) || ppid < 0 || ppid > std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  f.ppid = static_cast<uint32_t>(ppid);
  std::string_view start = fields[19];
  while (!start.empty() && (start.back() == '\n' || start.back() == ' ')) start.remove_suffix(1);
  if (!parse_number(start, f.start_ticks)) return std::nullopt;
  return f;
}

long clock_ticks() {
  static const long hz = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? v : 100;
  }();
  return hz;
}

struct StartTime {
  uint64_t secs = 0;
  uint32_t micros = 0;
};

std::optional<StartTime> start_time_of(uint64_t ticks) {
  auto boot = boot_time_secs();
  if (!boot) return std::nullopt;
  const auto hz = static_cast<uint64_t>(clock_ticks());
  StartTime t;
  t.secs = *boot + ticks / hz;
  t.micros = static_cast<uint32_t>((ticks % hz) * 1'000'000 / hz);
  return t;
}

std::string proc_path(uint32_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// A readable pidfd means the process has ended (zombies included).
enum class Running { yes, no, error };
Running poll_running(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Running::error;
    return r == 0 ? Running::yes : Running::no;
  }
}

std::optional<ProcessEntry> read_entry(uint32_t pid) {
  auto stat = read_proc_file(proc_path(pid, "stat"));
  if (!stat) return std::nullopt;
  auto f = parse_stat(*stat);
  if (!f || f->state == 'Z' || f->state == 'X') return std::nullopt;
  auto start = start_time_of(f->start_ticks);
  if (!start) return std::nullopt;
  ProcessEntry e;
  e.pid = pid;
  if (f->ppid != 0) e.parent = f->ppid;
  e.start_secs = start->secs;
  return e;
}

}  // namespace

uint64_t ProcessObservation::start_micros() const {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (created_secs > (kMax - created_micros) / 1'000'000) return kMax;
  return created_secs * 1'000'000 + created_micros;
}

std::optional<uint64_t> boot_time_secs() {
  static std::atomic<uint64_t> cached{0};
  if (uint64_t v = cached.load(std::memory_order_relaxed)) return v;
  auto text = read_proc_file("/proc/stat");
  if (!text) return std::nullopt;
  std::string_view s = *text;
  auto at = s.find("\nbtime ");
  if (at == std::string_view::npos) return std::nullopt;
  s.remove_prefix(at + 7);
  s = s.substr(0, s.find('\n'));
  uint64_t v = 0;
  if (!parse_number(s, v) || v == 0) return std::nullopt;
  // Keep the first reading: every start time of this process's life is then measured from the
  // same base and stays comparable.
  uint64_t expected = 0;
  cached.compare_exchange_strong(expected, v);
  return cached.load();
}

std::expected<ProcessObservation, ProcessObservationError> process_identity(int32_t pid) {
  if (pid < 1) return fail(Kind::invalid_pid, "pid");
  const auto upid = static_cast<uint32_t>(pid);
  auto stat = read_proc_file(proc_path(upid, "stat"));
  if (!stat) {
    int e = errno;
    if (e == ENOENT || e == ESRCH) return fail(Kind::gone, "stat");
    return fail(Kind::os_error, "stat", e);
  }
  auto f = parse_stat(*stat);
  if (!f) return fail(Kind::invalid_data, "stat fields");
  if (f->state == 'Z' || f->state == 'X') return fail(Kind::gone, "stat");
  auto start = start_time_of(f->start_ticks);
  if (!start) return fail(Kind::invalid_data, "creation time");

  std::string image(4096, '\0');
  ssize_t n = ::readlink(proc_path(upid, "exe").c_str(), image.data(), image.size());
  if (n < 0) {
    int e = errno;
    if (e == ESRCH) return fail(Kind::gone, "exe");
    return fail(Kind::os_error, "exe", e);
  }
  if (n == 0 || static_cast<size_t>(n) >= image.size()) return fail(Kind::invalid_data, "image path length");
  image.resize(static_cast<size_t>(n));

  ProcessObservation o;
  o.pid = upid;
  o.parent_pid = f->ppid;
  o.image_path = std::move(image);
  o.created_secs = start->secs;
  o.created_micros = start->micros;
  return o;
}

std::expected<ProcessObservation, ProcessObservationError> observe_process(int32_t pid) {
  if (pid < 1) return fail(Kind::invalid_pid, "pid");
  // The pidfd pins the process: its id cannot be reused while we hold it, and it becomes
  // readable once the process has ended.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int e = errno;
    if (e == ESRCH) return fail(Kind::gone, "pidfd_open");
    return fail(Kind::os_error, "pidfd_open", e);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{pidfd};

  auto check_running = [&]() -> std::optional<Err> {
    switch (poll_running(pidfd)) {
      case Running::yes: return std::nullopt;
      case Running::no: return Err{Kind::gone, 0, "poll"};
      case Running::error: return Err{Kind::os_error, errno, "poll"};
    }
    return std::nullopt;
  };

  if (auto e = check_running()) return std::unexpected(*e);
  auto first = process_identity(pid);
  if (!first) return first;

  auto cmdline = read_proc_file(proc_path(static_cast<uint32_t>(pid), "cmdline"));
  if (!cmdline) {
    int e = errno;
    if (e == ENOENT || e == ESRCH) return fail(Kind::gone, "cmdline");
    return fail(Kind::os_error, "cmdline", e);
  }

  auto second = process_identity(pid);
  if (!second) return second;
  if (second->created_secs != first->created_secs ||
      second->created_micros != first->created_micros ||
      second->image_path != first->image_path || second->pid != first->pid ||
      second->parent_pid != first->parent_pid)
    return fail(Kind::changed, "identity");
  if (auto e = check_running()) return std::unexpected(*e);

  // Arguments are separated by NUL bytes; a process that rewrote its argument area may leave
  // the last one unterminated.
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    size_t z = rest.find('\0');
    if (z == std::string_view::npos) {
      first->args.emplace_back(rest);
      break;
    }
    first->args.emplace_back(rest.substr(0, z));
    rest.remove_prefix(z + 1);
  }
  return first;
}

bool process_is_alive(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // The id exists; a zombie has ended all the same.
  auto stat = read_proc_file(proc_path(pid, "stat"));
  if (!stat) return errno != ENOENT && errno != ESRCH;
  auto f = parse_stat(*stat);
  return !f || (f->state != 'Z' && f->state != 'X');
}

std::map<uint32_t, ProcessEntry> SystemProcessTable::snapshot_all() {
  std::map<uint32_t, ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* d = ::readdir(dir)) {
    uint32_t pid = 0;
    if (!parse_number(std::string_view(d->d_name), pid) || pid == 0) continue;
    if (auto e = read_entry(pid)) out.emplace(pid, *e);
  }
  ::closedir(dir);
  return out;
}

std::optional<ProcessEntry> SystemProcessTable::refresh(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return read_entry(pid);
}

std::optional<std::string> SystemProcessTable::working_folder(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(proc_path(pid, "cwd").c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

ProcessTable& system_process_table() {
  static SystemProcessTable table;
  return table;
}

}  // namespace vuk
