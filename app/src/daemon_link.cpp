#include "daemon_link.hpp"

#include <sys/stat.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app_info.hpp"
#include "child_programs.hpp"
#include "event_forwarder.hpp"
#include "env.hpp"

namespace vuk_app {

namespace {

constexpr const char* kUnresponsive = "vukd 가 연결은 받지만 응답하지 않습니다";

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::filesystem::path dot_vuk(const char* name) { return vuk::home_or_dot() / ".vuk" / name; }

std::optional<std::string> read_trimmed(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string s = buf.str();
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::string();
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

std::string unresponsive_daemon_text(const std::string& error, unsigned seconds, bool just_started) {
  return std::string(kUnresponsive) + " (" + error + ", 확인 시간 " + std::to_string(seconds) + "초) — " +
         (just_started ? "vukd 를 띄운 뒤에도 답이 없었습니다"
                       : "새 vukd 를 띄우지 않았고, 떠 있는 vukd 를 멈추지도 않았습니다");
}

std::string close_refusal_text(const std::string& os_name) {
  std::string launcher = os_name == "windows" ? "Windows Explorer or the Start menu"
                         : os_name == "macos" ? "Finder"
                                              : "your desktop launcher";
  return "Close refused because this app has a live pane ancestor in the selected daemon. Relaunch it from " +
         launcher + ", then try again.";
}

std::string init_pack_failure_text() {
  return "새 팩 반영(init-pack) 실패 — 새 팩은 반영되지 않았습니다.\n"
         "· 노드(좌석) 복원을 의도적으로 보류했습니다: 새 바이너리와 맞지 않을 수 있는 디렉티브로 노드가 조용히 각성하는 것을 막기 위함입니다.\n"
         "· 팩이 지금 어떤 상태인지는 이 알림이 판정하지 않습니다. 읽기 전용으로 확인하십시오:\n"
         "     python3 \"$VUK_PACK_DIR/bin/zarku_preflight.py\" --safe\n"
         "     vuk pack-plan   (쓰기 0 · 업데이트가 무엇을 할지 미리보기)\n"
         "· 다음 재시작에 자동으로 다시 시도합니다(마커·스탬프를 보존했습니다).";
}

Awaitable<IdentifyOutcome> wait_for_daemon(std::string socket, unsigned budget_tenths,
                                           std::chrono::milliseconds probe_limit) {
  using namespace std::chrono;
  auto budget = milliseconds(budget_tenths / 10 * 1000 + (budget_tenths % 10) * 100);
  auto deadline = steady_clock::now() + budget;
  IdentifyOutcome last = Unreachable{};
  bool first = true;
  for (;;) {
    auto now = steady_clock::now();
    if (!first && now >= deadline) co_return last;
    first = false;
    auto left = duration_cast<milliseconds>(deadline - now);
    if (left.count() < 1) left = milliseconds(1);
    auto outcome = co_await identify_daemon(socket, std::min(left, probe_limit));
    if (std::holds_alternative<Answered>(outcome)) co_return outcome;
    if (std::holds_alternative<Failed>(outcome) || std::holds_alternative<Unreachable>(last)) last = outcome;
    co_await sleep_for(milliseconds(100));
  }
}

std::expected<void, std::string> spawn_sibling_daemon() {
  ChildCommand cmd;
  cmd.program = sibling_exe_path("vukd");
  cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = vuk::platform::Stdio::null;
  strip_pane_identity_env(cmd);
  auto pid = spawn_detached(cmd);
  if (!pid) return std::unexpected("failed to start vukd (" + cmd.program + "): " + pid.error());
  return {};
}

Awaitable<std::expected<void, std::string>> ensure_daemon_running(std::string socket, BootTiming timing) {
  auto outcome = co_await identify_daemon(socket, timing.probe_limit);
  auto limit_secs = static_cast<unsigned>(timing.probe_limit.count() / 1000);
  if (std::holds_alternative<Answered>(outcome)) co_return std::expected<void, std::string>{};
  if (auto* f = std::get_if<Failed>(&outcome)) {
    co_return std::unexpected(unresponsive_daemon_text(f->text, limit_secs, false));
  }
  if (auto spawned = spawn_sibling_daemon(); !spawned) co_return std::unexpected(spawned.error());
  auto waited = co_await wait_for_daemon(socket, timing.spawn_budget_tenths, timing.probe_limit);
  if (std::holds_alternative<Answered>(waited)) co_return std::expected<void, std::string>{};
  unsigned budget_secs = timing.spawn_budget_tenths / 10;
  if (auto* f = std::get_if<Failed>(&waited)) {
    co_return std::unexpected(unresponsive_daemon_text(f->text, budget_secs, true));
  }
  co_return std::unexpected("vukd did not come up within " + std::to_string(budget_secs) + "s");
}

Awaitable<std::expected<void, std::string>> ensure_main_daemon(BootTiming timing) {
  co_return co_await ensure_daemon_running(socket_name().path, timing);
}

void post_update_restore(const AppHandle& app) {
  auto piece = boot_work().begin();
  auto pending = dot_vuk(".pending-restore");
  auto last_version_file = dot_vuk(".last-app-version");
  bool has_pending = path_exists(pending);
  auto last_version = read_trimmed(last_version_file);
  bool reapply = false;
  if (has_pending) {
    reapply = true;
  } else if (!last_version) {
    if (path_exists(vuk::pack_dir() / ".pack-version")) {
      reapply = true;
    } else {
      write_text(last_version_file, kVersion);
    }
  } else if (*last_version != kVersion) {
    reapply = true;
  }
  if (!reapply) return;
  auto status = run_and_wait(tool_command({"init-pack", "--no-install-hook"}));
  if (status && *status == 0) {
    std::error_code ec;
    std::filesystem::remove(pending, ec);
    write_text(last_version_file, kVersion);
    // The department restore joins here once it exists; it would begin its own boot work.
    return;
  }
  app.emit("update-error", init_pack_failure_text());
}

Awaitable<void> boot_daemon_link(AppHandle app, BootTiming timing) {
  const std::string main_socket = socket_name().path;
  auto first = co_await ensure_daemon_running(main_socket, timing);
  bool ready = first.has_value();
  if (!ready && starts_with(first.error(), kUnresponsive)) {
    std::cerr << "[vuk-app] " << first.error() << "\n";
    app.emit("daemon-error", first.error());
    ready = true;
  }
  if (!ready) {
    const std::string first_failure = first.error();
    for (unsigned n = 1; n <= timing.retries && !ready; ++n) {
      app.emit("daemon-error", "데몬 대기 중 — 재시도 " + std::to_string(n) + "/" +
                                   std::to_string(timing.retries) + " (" +
                                   std::to_string(timing.retry_pause.count() / 1000) + "초 간격)");
      if (n == 4) app.emit("daemon-retry-hint", nullptr);
      co_await sleep_for(timing.retry_pause);
      auto again = co_await ensure_main_daemon(timing);
      if (again) {
        ready = true;
      } else if (starts_with(again.error(), kUnresponsive)) {
        std::cerr << "[vuk-app] " << again.error() << "\n";
        app.emit("daemon-error", again.error());
        ready = true;
      }
    }
    if (!ready) {
      app.emit("daemon-error", first_failure + " — 데몬을 시작하지 못했습니다. 앱을 다시 여세요.");
      co_return;
    }
  }
  app.emit("daemon-ready", nullptr);
  start_event_forwarder(app, socket_name());
  post_update_restore(app);
}

}  // namespace vuk_app
