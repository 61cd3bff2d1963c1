#pragma once
// Pseudo terminals: a pty pair of a given size, a program started in its own session with the
// pty as its controlling terminal, and the master side as the pane sees it: reads that end at
// the end of output, writes that never wait forever on a program that stops reading, resizes,
// and a close that hangs the program's process group up and kills it after a grace period.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace vuk::platform {

struct PtySize {
  uint16_t rows = 24;
  uint16_t cols = 80;
};

// What to run in a pty: the program (a path, or a name searched on the environment's PATH),
// its arguments after argv[0], the complete environment ("NAME=value" each) and the working
// folder.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::filesystem::path cwd;
};

// The outcome of one read: bytes (count > 0), the end of output (count 0, end true), or an
// error (err != 0), which callers treat like the end.
struct PtyRead {
  size_t count = 0;
  bool end = false;
  int err = 0;
};

// The outcome of a bounded write: how many bytes went in, and why it stopped short.
struct PtyWrite {
  size_t written = 0;
  bool timed_out = false;  // the program did not take more within the wait
  int err = 0;             // EIO when the program side is gone, EBADF after close
};

class Pty {
 public:
  // Opens a pty pair of rows x cols. Error: "openpty failed: <reason>".
  static std::expected<std::shared_ptr<Pty>, std::string> open(PtySize size);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Starts the program in a new session with the pty as controlling terminal and standard
  // streams; it gets exactly those three descriptors. Once per pty; afterwards only the master
  // side stays open here. Error: "spawn failed: <reason>".
  std::expected<std::shared_ptr<ChildProcess>, std::string> spawn(const PtyCommand& cmd);

  // Reads what the program wrote, blocking until some output, the end of output, or close().
  // EIO (the program side closed) and close() count as the end.
  PtyRead read(std::span<char> buf);

  // Writes, waiting at most max_wait in total for the program to take the bytes.
  PtyWrite write(std::string_view bytes, std::chrono::milliseconds max_wait);

  // Sets the terminal size (the program gets SIGWINCH). Returns 0 or the error number.
  int resize(PtySize size);
  PtySize size() const;

  // Closes the master side (waking a blocked read, which then reports the end), hangs up the
  // program's process group and kills it with SIGKILL after the grace period. Idempotent;
  // returns at once.
  void close(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  bool closed() const { return closed_.load(); }

  // The started program (null before spawn).
  std::shared_ptr<ChildProcess> child() const;

 private:
  Pty(int master, int secondary, int wake, PtySize size);

  mutable std::shared_mutex fd_lock_;  // shared while the master is used, exclusive to close it
  int master_ = -1;
  int secondary_ = -1;  // kept until the program is started
  int wake_ = -1;       // eventfd: readable once closed
  std::atomic<bool> closed_{false};
  mutable std::mutex state_lock_;
  PtySize size_;
  std::shared_ptr<ChildProcess> child_;
};

// The shell used for panes and commands: VUK_SHELL (as given), else SHELL, else /bin/sh. Empty
// values count as not set.
std::string choose_shell(const std::optional<std::string>& vuk_shell,
                         const std::optional<std::string>& shell);

// choose_shell of the environment: VUK_SHELL read with its legacy prefixes, then SHELL.
std::string pane_shell();

// The switch that makes the shell run one command: "/C" for cmd, "-Command" for powershell and
// pwsh, "-c" for every other (POSIX) shell. The shell is known by its file name (after the last
// '/' or '\'), without trailing ".exe" and then ".EXE" (exact case), lowered in ASCII.
std::string shell_command_switch(const std::string& shell);

// The argument vector after the program: none for the interactive shell, else the switch and
// the command as one argument.
std::vector<std::string> shell_args(const std::string& shell, const std::optional<std::string>& cmd);

// The shell's file name as the switch rule sees it (see shell_command_switch).
std::string shell_base_name(const std::string& shell);

}  // namespace vuk::platform
