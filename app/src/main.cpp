// vuk_app: the desktop application. It serves the embedded front end on a loopback bridge,
// shows it in a window when there is a display, and links the pages to the daemons.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app_folders.hpp"
#include "app_handle.hpp"
#include "bridge.hpp"
#include "child_programs.hpp"
#include "command_table.hpp"
#include "daemon_link.hpp"
#include "entry.hpp"
#include "process_env.hpp"
#include "single_instance.hpp"
#include "env.hpp"
#include "window.hpp"

using namespace vuk_app;

int main(int argc, char** argv) {
  // The environment changes only here, before any thread exists.
  set_python_no_bytecode();
  set_launched_inside_pane(clear_own_pane_identity());
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto path = probe_path(args)) return answer_probe(*path);

  auto claim = SingleInstance::claim(args);
  if (!claim) {
    std::cerr << "[vuk-app] " << claim.error() << "\n";
    return 1;
  }
  if (claim->first == SingleInstance::Role::HandedOver) return 0;
  std::unique_ptr<SingleInstance> instance = std::move(claim->second);

  bool windowed = false;
  if (vuk::env_os("DISPLAY") || vuk::env_os("WAYLAND_DISPLAY")) {
    windowed = init_window_system(argc, argv);
  }

  auto token = new_bridge_token();
  if (!token) {
    std::cerr << "[vuk-app] " << token.error() << "\n";
    return 1;
  }

  // The asynchronous runtime, and one thread on which invocations are dispatched one at a time.
  asio::io_context io;
  asio::io_context dispatch_io;
  auto io_work = asio::make_work_guard(io);
  auto dispatch_work = asio::make_work_guard(dispatch_io);

  BridgeConfig config;
  config.preferred_port = load_bridge_port().value_or(0);
  config.token = *token;
  config.assets = embedded_assets();
  auto bridge = Bridge::start(io, dispatch_io.get_executor(), std::move(config));
  if (!bridge) {
    std::cerr << "[vuk-app] " << bridge.error() << "\n";
    return 1;
  }
  store_bridge_port((*bridge)->port());

  AppHandle app(io.get_executor(), *bridge, windowed ? std::function<void()>(focus_main_window)
                                                     : std::function<void()>());
  (*bridge)->set_invoke_handler([app](std::string_view name, const json& a, Responder respond) {
    return invoke_dispatch(app, name, a, std::move(respond));
  });
  instance->serve(io.get_executor(), [app](std::vector<std::string>, std::string) { app.focus_main_window(); });

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  threads.emplace_back([&dispatch_io] { dispatch_io.run(); });

  // Start-up work: one piece of boot work for the daemon link, ended when that task ends.
  auto piece = std::make_shared<BootWork::Guard>(boot_work().begin());
  asio::co_spawn(
      io, [app, piece]() -> Awaitable<void> { co_await boot_daemon_link(app); }, asio::detached);

  std::cout << "[vuk-app] page: " << (*bridge)->page_url() << std::endl;

  if (windowed) {
    run_main_window((*bridge)->page_url(), webview_data_dir());
  } else {
    asio::io_context signals_io;
    asio::signal_set signals(signals_io, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([](const boost::system::error_code&, int) {});
    signals_io.run();
  }

  (*bridge)->stop();
  io.stop();
  dispatch_io.stop();
  for (auto& t : threads) t.join();
  instance.reset();
  return 0;
}
