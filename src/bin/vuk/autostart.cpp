#include "autostart.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "client.hpp"
#include "env.hpp"
#include "lane.hpp"
#include "pipe_names.hpp"
#include "utf8.hpp"

extern char** environ;

namespace vuk::tool {

namespace {

std::atomic<bool> g_autostart_tried{false};

constexpr const char* kPaneIdentity[] = {"VUK_ROLE", "VUK_SURFACE_ID", "VUK_SURFACE_REF", "VUK_SEAT_TOKEN",
                                         "VUK_DEPT_ROTATE"};

void diag(const std::string& text) {
  std::string line = "[vuk] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool is_pipe_name(std::string_view s) {
  constexpr std::string_view prefix = "\\\\.\\pipe\\";
  return s.size() > 8 && s.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\\' || c == '/') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::string last_component(const std::filesystem::path& p) {
  auto parts = components(p.string());
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (!it->empty()) return *it;
  return {};
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  auto ca = std::filesystem::canonical(a, ea);
  auto cb = std::filesystem::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

// Starts the daemon detached: its own session, null standard streams, no tie to this process
// (the intermediate child exits at once, so the daemon is never our child to reap).
bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& env) {
  std::string exe_s = exe.string();
  std::vector<char*> argv{exe_s.data(), nullptr};
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t first = fork();
  if (first < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (first == 0) {
    setsid();
    pid_t second = fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (null_fd > 2) close(null_fd);
    }
    execve(argv[0], argv.data(), envp.data());
    // Tell the tool that the start failed; the report pipe closes on a successful exec.
    char failed = 1;
    (void)!write(report[1], &failed, 1);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  char byte = 0;
  ssize_t n;
  do {
    n = read(report[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

std::vector<std::string> child_environment(const std::optional<std::filesystem::path>& pack_dir) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    std::string_view name = kv.substr(0, eq);
    bool drop = false;
    for (const char* id : kPaneIdentity) drop = drop || name == id;
    if (pack_dir && name == "VUK_PACK_DIR") drop = true;
    if (!drop) out.emplace_back(kv);
  }
  if (pack_dir) out.push_back("VUK_PACK_DIR=" + pack_dir->string());
  return out;
}

std::optional<platform::LocalStream> wait_for_daemon() {
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto s = connect_daemon()) return std::move(*s);
  }
  return std::nullopt;
}

}  // namespace

std::string escape_line_breaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::optional<std::filesystem::path> daemon_exe_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  auto exe = self.parent_path() / "vukd";
  if (!std::filesystem::is_regular_file(exe, ec)) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> lane_pack_for_socket(std::string_view socket) {
  auto dept = socket_dept(socket);
  if (!dept) return std::nullopt;
  return home_or_dot() / ".vuk" / ("pack-dept-" + *dept);
}

bool factory_reset_in_progress() {
  // No factory reset exists in this build yet, so none can be running.
  return false;
}

std::optional<std::string> autostart_refusal(std::string_view socket_raw, std::string_view default_socket,
                                             const std::optional<std::filesystem::path>& pack_env) {
  (void)default_socket;
  std::string socket = utf8::lossy(socket_raw);
  bool absolute = !socket.empty() && socket[0] == '/';
  if (!is_pipe_name(socket) && !absolute) {
    return escape_line_breaks(
        "autostart 거부: 소켓 경로가 상대경로다(" + socket +
        ") — 상대경로 접속은 허용하지만 데몬을 그 경로로 띄우면 cwd 에 bind 되는 고아 데몬이 된다. 처방: "
        "--socket/VUK_SOCKET 을 절대경로로 지정하거나 비워 기본 소켓을 쓰라");
  }
  if (pack_env) {
    std::string pack = pack_env->string();
    std::string last = last_component(*pack_env);
    constexpr std::string_view prefix = "pack-dept-";
    if (utf8::valid(pack) && last.size() > prefix.size() && last.compare(0, prefix.size(), prefix) == 0) {
      std::string n = last.substr(prefix.size());
      auto parts = components(socket);
      bool found = false;
      for (const auto& p : parts) found = found || p == "vuk-dept-" + n;
      if (!found) {
        return escape_line_breaks(
            "autostart 거부: 팩 env 가 부서 팩(" + pack + " · pack-dept-" + n + ")인데 소켓(" + socket +
            ")에 vuk-dept-" + n +
            " 성분이 없다 — 이 조합의 데몬은 부서 부트를 영구 차단하고 본부 팩을 교차 서빙한다. 처방: 부서 데몬은 "
            "`vuk-dept launch " +
            n + "` 으로, 본부 명령은 VUK_PACK_DIR 을 비우고 실행");
      }
    }
  }
  return std::nullopt;
}

std::expected<platform::LocalStream, std::string> autostart_daemon() {
  auto first = connect_daemon();
  if (first) return first;
  const std::string connect_error = first.error();
  if (env_compat("VUK_NO_AUTOSTART") == std::optional<std::string>("1"))
    return std::unexpected(connect_error);
  if (!connection_settings().autostart_allowed.load()) return std::unexpected(connect_error);
  if (g_autostart_tried.exchange(true)) return std::unexpected(connect_error);
  if (factory_reset_in_progress())
    return std::unexpected("완전 초기화가 진행 중이라 데몬을 기동하지 않는다 — 끝난 뒤 다시 실행하라");

  if (auto refused = autostart_refusal(resolve_socket_path().path, default_socket_name(), pack_dir_from_env())) {
    diag(*refused);
    diag(connect_error);
    std::exit(2);
  }
  auto exe = daemon_exe_path();
  if (!exe) return std::unexpected(connect_error + " (no sibling vukd to autostart)");
  diag("vukd not running — autostarting " + exe->string());

  // The daemon takes its socket from the environment; an inferred lane does not reach it.
  std::string daemon_socket = socket_path();
  auto pack_env = pack_dir_from_env();
  if (auto refused = autostart_refusal(daemon_socket, default_socket_name(), pack_env)) {
    diag(*refused);
    return std::unexpected(connect_error);
  }
  std::optional<std::filesystem::path> inject_pack;
  if (is_dept_socket(daemon_socket)) {
    auto expected = lane_pack_for_socket(daemon_socket);
    if (!expected) {
      diag("부서 소켓(" + daemon_socket +
           ")에서 부서명을 유도할 수 없다(불량 레인) — autostart 거부. 부서 데몬은 `vuk-dept launch <name>` 으로 "
           "기동하세요.");
      return std::unexpected(connect_error);
    }
    if (pack_env) {
      if (!same_folder(*pack_env, *expected)) {
        diag("레인↔팩 불일치로 autostart 거부: 소켓=" + daemon_socket + " 팩=" + pack_env->string() + "(기대 " +
             expected->string() +
             "). 이 조합의 데몬은 부서 부트를 영구 차단하고 본부 팩을 교차 서빙한다 — 부서 데몬은 `vuk-dept launch "
             "<name>` 으로 기동하세요.");
        return std::unexpected(connect_error);
      }
    } else {
      std::error_code ec;
      if (std::filesystem::is_directory(*expected, ec)) {
        diag("부서 소켓 감지 — 레인 팩 주입(VUK_PACK_DIR=" + expected->string() + ")");
        inject_pack = *expected;
      } else {
        diag("부서 소켓(" + daemon_socket + ")의 팩(" + expected->string() +
             ")이 없어 autostart 를 거부한다(본부 팩으로 부서 데몬을 띄우면 레인↔팩 불일치로 부서 부트가 영구 차단되고 "
             "격리가 붕괴한다) — 부서 데몬은 `vuk-dept launch <name>` 으로 기동하세요.");
        return std::unexpected(connect_error);
      }
    }
  }
  if (!spawn_detached(*exe, child_environment(inject_pack))) return std::unexpected(connect_error);
  if (auto stream = wait_for_daemon()) return std::move(*stream);
  return std::unexpected(connect_error + " (autostarted vukd did not come up within 4s)");
}

}  // namespace vuk::tool
