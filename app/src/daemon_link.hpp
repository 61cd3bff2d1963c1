#pragma once
// Start-up's link to the main daemon: make sure it answers (starting the daemon beside us only
// when nothing listens), tell the pages how that goes, start forwarding its events, and after
// an update re-apply the pack.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "app_handle.hpp"
#include "pipe_client.hpp"

namespace vuk_app {

// The waits of start-up; tests shorten them.
struct BootTiming {
  std::chrono::milliseconds retry_pause{15000};
  unsigned retries = 20;
  std::chrono::milliseconds probe_limit{2000};
  unsigned spawn_budget_tenths = 40;
};

// "vukd 가 연결은 받지만 응답하지 않습니다 (<E>, 확인 시간 <n>초) — <tail>"
std::string unresponsive_daemon_text(const std::string& error, unsigned seconds, bool just_started);

// Pane-close refusal text for an operating system name ("windows", "macos", other).
std::string close_refusal_text(const std::string& os_name);

// Probes the socket every 100 ms until it answers or `budget_tenths` tenths of a second pass.
Awaitable<IdentifyOutcome> wait_for_daemon(std::string socket, unsigned budget_tenths,
                                           std::chrono::milliseconds probe_limit = std::chrono::seconds(2));

// Starts the daemon program beside us, detached, with no pane identity.
std::expected<void, std::string> spawn_sibling_daemon();

Awaitable<std::expected<void, std::string>> ensure_daemon_running(std::string socket,
                                                                  BootTiming timing = {});
Awaitable<std::expected<void, std::string>> ensure_main_daemon(BootTiming timing = {});

// Re-applies the pack after an update (or a pending restore); never fails its caller.
void post_update_restore(const AppHandle& app);

// The start-up task; ends the boot work piece `guard` when it ends.
Awaitable<void> boot_daemon_link(AppHandle app, BootTiming timing = {});

// The six-line text of `update-error` after a failed pack re-application.
std::string init_pack_failure_text();

}  // namespace vuk_app
