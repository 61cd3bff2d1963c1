#pragma once
// Small routines the daemon's subsystems share when they start helper programs (the
// command-line tool, the pack's Python scripts) and when they read or append small files:
// children never inherit the daemon's secrets or a console, a command-line tool started by the
// daemon never starts a second daemon, and Python is taken from the runtime shipped beside
// the programs.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/process.hpp"

namespace vuk {

// A command for a helper child: the program, and the daemon's environment without its secrets
// (child_base_environment) as the base.
platform::Command child_command(std::string program);

// Sets VUK_NO_AUTOSTART=1 in the child's environment; gives the command back.
platform::Command& with_no_autostart(platform::Command& cmd);

// The creation modes of helper children. No child of the daemon has a console to read, so a
// standard input left to inheritance reads the null device.
//   1: a process group of its own;
//   2: unchanged;
//   3: stays in the daemon's process group;
//   any other: a process group of its own, and input, output and error on the null device.
platform::Command& set_child_window_mode(platform::Command& cmd, int mode);

// The first existing file python3, then python, in each shipped runtime folder of the program
// folder (in their order); nothing when none exists.
std::optional<std::string> find_python(const std::filesystem::path& program_dir);

// The first bytes of a file, at most limit + 1 of them (so that a longer file shows as longer
// than the limit); nothing when it cannot be opened or read. With refuse_links, a symbolic link
// at the path is not followed (and not read).
std::optional<std::string> read_file_capped(const std::filesystem::path& path, std::size_t limit,
                                            bool refuse_links = false);

// The outcome of reading a hook script.
struct HookScriptContent {
  std::string bytes;  // at most 4 MiB + 1
};
struct HookScriptSymlink {};
struct HookScriptNotRegular {};
struct HookScriptReadError {
  std::string text;
};
using HookScript =
    std::variant<HookScriptContent, HookScriptSymlink, HookScriptNotRegular, HookScriptReadError>;

inline constexpr std::size_t kHookScriptLimit = 4'194'304;

// Looks at the path without following a link: a link is refused, anything but a regular file
// is "not a regular file"; otherwise the file's bytes (read without following a link, so a file
// swapped for a link meanwhile is not read either: "read failed").
HookScript read_hook_script(const std::filesystem::path& path);

// Appends the text and a line feed to the file in one write, creating it (owner-only) when
// missing. Every error is ignored.
void append_log_line(const std::filesystem::path& path, std::string_view text);

// Waits up to `limit` for the child to end; true when it ended in time, false when the time ran
// out or waiting failed. Never kills the child.
bool reap_child_within(platform::ChildProcess& child,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vuk
