#include "platform/proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>

namespace vuk::platform {
namespace {

template <typename T>
bool parse_number(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

std::string proc_path(uint32_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

bool proc_state_ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  auto open = text.find(" (");
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 > text.size())
    return std::nullopt;
  ProcStat st;
  if (!parse_number(text.substr(0, open), st.pid)) return std::nullopt;
  std::string_view rest = text.substr(close + 2);
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < rest.size() && fields.size() < 20) {
    size_t sp = rest.find(' ', pos);
    if (sp == std::string_view::npos) sp = rest.size();
    fields.push_back(rest.substr(pos, sp - pos));
    pos = sp + 1;
  }
  // fields[0] is field 3 (state), [1] field 4 (ppid), [2] pgrp, [3] session, [19] starttime.
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  st.state = fields[0][0];
  std::string_view start = fields[19];
  while (!start.empty() && (start.back() == '\n' || start.back() == ' ')) start.remove_suffix(1);
  if (!parse_number(fields[1], st.ppid) || !parse_number(fields[2], st.pgrp) ||
      !parse_number(fields[3], st.session) || !parse_number(start, st.start_ticks))
    return std::nullopt;
  return st;
}

std::optional<ProcStat> read_proc_stat(uint32_t pid) {
  auto text = read_small_file(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

long clock_ticks_per_second() {
  static const long hz = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? v : 100;
  }();
  return hz;
}

std::optional<uint64_t> boot_time_secs() {
  static std::mutex m;
  static std::optional<uint64_t> cached;
  std::lock_guard lock(m);
  if (cached) return cached;
  auto text = read_small_file("/proc/stat");
  if (!text) return std::nullopt;
  auto at = text->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  auto begin = at + 7;
  auto end = text->find('\n', begin);
  uint64_t v = 0;
  if (!parse_number(std::string_view(*text).substr(begin, end - begin), v)) return std::nullopt;
  cached = v;
  return cached;
}

std::optional<EpochTime> epoch_time_of_ticks(uint64_t start_ticks) {
  auto boot = boot_time_secs();
  if (!boot) return std::nullopt;
  const auto hz = static_cast<uint64_t>(clock_ticks_per_second());
  EpochTime t;
  t.secs = *boot + start_ticks / hz;
  t.micros = static_cast<uint32_t>((start_ticks % hz) * 1'000'000 / hz);
  return t;
}

std::optional<std::string> read_proc_exe(uint32_t pid) { return read_link(proc_path(pid, "exe")); }

std::optional<std::string> read_proc_cwd(uint32_t pid) { return read_link(proc_path(pid, "cwd")); }

std::vector<std::string> split_cmdline(std::string_view block) {
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nul = block.find('\0', pos);
    if (nul == std::string_view::npos) nul = block.size();
    args.emplace_back(block.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return args;
}

std::optional<std::vector<std::string>> read_proc_cmdline(uint32_t pid) {
  auto block = read_small_file(proc_path(pid, "cmdline"));
  if (!block) return std::nullopt;
  return split_cmdline(*block);
}

std::vector<ProcStat> proc_snapshot() {
  std::vector<ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    uint32_t pid = 0;
    if (!parse_number(std::string_view(e->d_name), pid)) continue;
    if (auto st = read_proc_stat(pid)) out.push_back(*st);
  }
  ::closedir(dir);
  return out;
}

std::vector<uint32_t> proc_descendants(const std::vector<ProcStat>& table, uint32_t root) {
  std::multimap<uint32_t, uint32_t> children;
  for (const auto& p : table)
    if (p.pid != p.ppid) children.emplace(p.ppid, p.pid);
  std::vector<uint32_t> out;
  std::vector<uint32_t> frontier{root};
  for (size_t i = 0; i < frontier.size(); ++i) {
    auto [b, e] = children.equal_range(frontier[i]);
    for (auto it = b; it != e; ++it) {
      if (it->second == root) continue;
      frontier.push_back(it->second);
      out.push_back(it->second);
    }
    if (out.size() > table.size()) break;  // a cycle cannot happen, but never loop forever
  }
  return out;
}

}  // namespace vuk::platform
