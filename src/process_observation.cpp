#include "process_observation.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "platform/proc.hpp"
#include "platform/process.hpp"

namespace vuk {
namespace {

using Err = ProcessObservationError;
using Kind = ProcessObservationErrorKind;
namespace pf = vuk::platform;

std::unexpected<Err> fail(Kind kind, std::string context, int32_t code = 0) {
  return std::unexpected(Err{kind, code, std::move(context)});
}

bool gone_errno(int e) { return e == ENOENT || e == ESRCH; }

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
  auto st = pf::read_proc_stat(pid);
  if (!st || pf::proc_state_ended(st->state)) return std::nullopt;
  auto start = pf::epoch_time_of_ticks(st->start_ticks);
  if (!start) return std::nullopt;
  ProcessEntry e;
  e.pid = pid;
  if (st->ppid != 0) e.parent = st->ppid;
  e.start_secs = start->secs;
  return e;
}

}  // namespace

uint64_t ProcessObservation::start_micros() const {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (created_secs > (kMax - created_micros) / 1'000'000) return kMax;
  return created_secs * 1'000'000 + created_micros;
}

std::expected<ProcessObservation, ProcessObservationError> process_identity(int32_t pid) {
  if (pid < 1) return fail(Kind::invalid_pid, "pid");
  const auto upid = static_cast<uint32_t>(pid);
  errno = 0;
  auto st = pf::read_proc_stat(upid);
  if (!st) {
    const int e = errno;
    if (gone_errno(e)) return fail(Kind::gone, "stat");
    if (e != 0) return fail(Kind::os_error, "stat", e);
    return fail(Kind::invalid_data, "stat fields");
  }
  if (pf::proc_state_ended(st->state)) return fail(Kind::gone, "stat");
  auto start = pf::epoch_time_of_ticks(st->start_ticks);
  if (!start) return fail(Kind::invalid_data, "creation time");

  errno = 0;
  auto image = pf::read_proc_exe(upid);
  if (!image) {
    const int e = errno;
    if (e == ESRCH) return fail(Kind::gone, "exe");
    return fail(Kind::os_error, "exe", e);
  }
  if (image->empty()) return fail(Kind::invalid_data, "image path length");

  ProcessObservation o;
  o.pid = upid;
  o.parent_pid = st->ppid;
  o.image_path = std::move(*image);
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
    const int e = errno;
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

  auto args = pf::read_proc_cmdline(static_cast<uint32_t>(pid));
  if (!args) {
    const int e = errno;
    if (gone_errno(e)) return fail(Kind::gone, "cmdline");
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

  first->args = std::move(*args);
  return first;
}

bool process_is_alive(uint32_t pid) { return pf::process_alive(pid); }

std::map<uint32_t, ProcessEntry> SystemProcessTable::snapshot_all() {
  std::map<uint32_t, ProcessEntry> out;
  for (const auto& st : pf::proc_snapshot()) {
    if (pf::proc_state_ended(st.state)) continue;
    auto start = pf::epoch_time_of_ticks(st.start_ticks);
    if (!start) continue;
    ProcessEntry e;
    e.pid = st.pid;
    if (st.ppid != 0) e.parent = st.ppid;
    e.start_secs = start->secs;
    out.emplace(st.pid, e);
  }
  return out;
}

std::optional<ProcessEntry> SystemProcessTable::refresh(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return read_entry(pid);
}

std::optional<std::string> SystemProcessTable::working_folder(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return pf::read_proc_cwd(pid);
}

ProcessTable& system_process_table() {
  static SystemProcessTable table;
  return table;
}

}  // namespace vuk
