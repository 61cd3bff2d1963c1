#pragma once
// Raw readers of the kernel's process table under /proc: the status line of one process, its
// executable, command line and working folder, the boot time that start times count from, and
// a snapshot of every process. Higher layers (liveness, tree kill, process observation) build on
// these; nothing here caches except the boot time and the clock-tick rate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuk::platform {

// The fields of /proc/<pid>/stat that the system uses.
struct ProcStat {
  uint32_t pid = 0;
  char state = '?';          // 'R', 'S', 'Z' (zombie), 'X' (dead), ...
  uint32_t ppid = 0;         // 0 for the kernel's own processes
  int32_t pgrp = 0;          // process group
  int32_t session = 0;       // session id
  uint64_t start_ticks = 0;  // clock ticks after boot; tells a process from a later one with its id
};

// True for the states of a process that has ended but may not be reaped yet.
bool proc_state_ended(char state);

// The whole content of a small file (under /proc or anywhere); nothing when it cannot be opened
// or read, with errno kept.
std::optional<std::string> read_small_file(const std::string& path);

// Parses the text of /proc/<pid>/stat. The command name in field 2 may hold blanks and
// parentheses, so the fields are counted from the last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// /proc/<pid>/stat of one process; nothing when it does not exist (errno kept).
std::optional<ProcStat> read_proc_stat(uint32_t pid);

// Clock ticks per second of the start times.
long clock_ticks_per_second();

// Seconds since the epoch at which the system booted ("btime" of /proc/stat), read once.
std::optional<uint64_t> boot_time_secs();

// A start time in ticks after boot as seconds and microseconds since the epoch.
struct EpochTime {
  uint64_t secs = 0;
  uint32_t micros = 0;
};
std::optional<EpochTime> epoch_time_of_ticks(uint64_t start_ticks);

// The executable of a process (the target of /proc/<pid>/exe); nothing when unreadable.
std::optional<std::string> read_proc_exe(uint32_t pid);

// The arguments of a process (/proc/<pid>/cmdline split at NUL bytes); nothing when unreadable.
// A kernel thread gives an empty list.
std::optional<std::vector<std::string>> read_proc_cmdline(uint32_t pid);

// Splits a NUL-separated argument block; a final NUL does not open an empty argument.
std::vector<std::string> split_cmdline(std::string_view block);

// The working folder of a process (/proc/<pid>/cwd); nothing when unreadable.
std::optional<std::string> read_proc_cwd(uint32_t pid);

// Every process now in the table, zombies included (their state says so). Processes that end
// while the table is read are left out.
std::vector<ProcStat> proc_snapshot();

// The ids of every process below root in the snapshot (children, their children, ...), in
// breadth-first order. Ended processes are included: callers look at their state.
std::vector<uint32_t> proc_descendants(const std::vector<ProcStat>& table, uint32_t root);

}  // namespace vuk::platform
