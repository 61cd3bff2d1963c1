#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "env.hpp"

namespace vuk::platform {

namespace {

std::string open_failed(int err) { return "openpty failed: " + os_error_text(err); }

// The secondary side of a master, opened close-on-exec and without becoming our terminal.
int open_secondary(int master) {
#ifdef TIOCGPTPEER
  int fd = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 || (errno != EINVAL && errno != ENOTTY)) return fd;
#endif
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return -1;
  return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

std::expected<std::shared_ptr<Pty>, std::string> Pty::open(PtySize size) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::unexpected(open_failed(errno));
  auto fail = [&](int err, int a, int b) {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return std::unexpected(open_failed(err));
  };
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return fail(errno, master, -1);
  int secondary = open_secondary(master);
  if (secondary < 0) return fail(errno, master, -1);
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master, TIOCSWINSZ, &ws) < 0) return fail(errno, master, secondary);
  // Reads and writes share this flag; both wait in poll, so neither blocks past close().
  int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0)
    return fail(errno, master, secondary);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(errno, master, secondary);
  return std::shared_ptr<Pty>(new Pty(master, secondary, wake, size));
}

Pty::Pty(int master, int secondary, int wake, PtySize size)
    : master_(master), secondary_(secondary), wake_(wake), size_(size) {}

Pty::~Pty() {
  close(std::chrono::milliseconds(2000));
  if (wake_ >= 0) ::close(wake_);
}

std::expected<std::shared_ptr<ChildProcess>, std::string> Pty::spawn(const PtyCommand& cmd) {
  std::lock_guard state(state_lock_);
  if (closed_ || secondary_ < 0 || child_)
    return std::unexpected("spawn failed: " + os_error_text(EBADF));
  Command c;
  c.program = cmd.program;
  c.args = cmd.args;
  c.env_base = cmd.env;
  c.cwd = cmd.cwd;
  c.controlling_terminal = secondary_;
  auto started = platform::spawn(c);
  // The program holds the secondary side now; we keep only the master, so that the end of
  // the program's output shows as EIO on the master.
  ::close(secondary_);
  secondary_ = -1;
  if (!started) return std::unexpected("spawn failed: " + started.error());
  child_ = started->process;
  return child_;
}

std::shared_ptr<ChildProcess> Pty::child() const {
  std::lock_guard state(state_lock_);
  return child_;
}

PtyRead Pty::read(std::span<char> buf) {
  std::shared_lock lock(fd_lock_);
  PtyRead r;
  for (;;) {
    if (closed_ || master_ < 0) {
      r.end = true;
      return r;
    }
    ssize_t n = ::read(master_, buf.data(), buf.size());
    if (n > 0) {
      r.count = static_cast<size_t>(n);
      return r;
    }
    if (n == 0 || errno == EIO) {
      r.end = true;
      return r;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      r.err = errno;
      return r;
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      r.err = errno;
      return r;
    }
    // POLLHUP without data: the next read gives EIO.
  }
}

PtyWrite Pty::write(std::string_view bytes, std::chrono::milliseconds max_wait) {
  std::shared_lock lock(fd_lock_);
  PtyWrite w;
  auto deadline = std::chrono::steady_clock::now() + max_wait;
  while (w.written < bytes.size()) {
    if (closed_ || master_ < 0) {
      w.err = EBADF;
      return w;
    }
    ssize_t n = ::write(master_, bytes.data() + w.written, bytes.size() - w.written);
    if (n > 0) {
      w.written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      w.err = errno;
      return w;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      w.timed_out = true;
      return w;
    }
    pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) {
      w.err = errno;
      return w;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      w.err = EIO;
      return w;
    }
  }
  return w;
}

int Pty::resize(PtySize size) {
  std::shared_lock lock(fd_lock_);
  if (closed_ || master_ < 0) return EBADF;
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) < 0) return errno;
  std::lock_guard state(state_lock_);
  size_ = size;
  return 0;
}

PtySize Pty::size() const {
  std::lock_guard state(state_lock_);
  return size_;
}

void Pty::close(std::chrono::milliseconds grace) {
  if (closed_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  {
    std::unique_lock lock(fd_lock_);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  std::shared_ptr<ChildProcess> child;
  {
    std::lock_guard state(state_lock_);
    if (secondary_ >= 0) ::close(secondary_);
    secondary_ = -1;
    child = child_;
  }
  if (child) child->hang_up_group(grace);
}

// ---------------------------------------------------------------------------------------------

std::string choose_shell(const std::optional<std::string>& vuk_shell,
                         const std::optional<std::string>& shell) {
  if (vuk_shell && !vuk_shell->empty()) return *vuk_shell;
  if (shell && !shell->empty()) return *shell;
  return "/bin/sh";
}

std::string pane_shell() { return choose_shell(env_compat("VUK_SHELL"), env_os("SHELL")); }

std::string shell_base_name(const std::string& shell) {
  auto slash = shell.find_last_of("/\\");
  std::string name = slash == std::string::npos ? shell : shell.substr(slash + 1);
  auto strip_all = [&](std::string_view suffix) {
    while (name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
  };
  strip_all(".exe");
  strip_all(".EXE");
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::string shell_command_switch(const std::string& shell) {
  auto name = shell_base_name(shell);
  if (name == "cmd") return "/C";
  if (name == "powershell" || name == "pwsh") return "-Command";
  return "-c";
}

std::vector<std::string> shell_args(const std::string& shell, const std::optional<std::string>& cmd) {
  if (!cmd) return {};
  return {shell_command_switch(shell), *cmd};
}

}  // namespace vuk::platform
