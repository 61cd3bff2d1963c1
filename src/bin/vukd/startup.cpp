#include "startup.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "env.hpp"
#include "leftovers.hpp"
#include "permits.hpp"
#include "pipe_names.hpp"
#include "platform/asio_local.hpp"
#include "platform/local_socket.hpp"
#include "saturation.hpp"
#include "server.hpp"
#include "session_scrub.hpp"
#include "state.hpp"
#include "stop.hpp"
#include "version.hpp"

namespace vukd {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

void log_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::uint64_t unix_secs_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

bool is_dept_pack(const fs::path& pack) {
  std::string last = pack.filename().string();
  if (last.empty()) last = pack.parent_path().filename().string();  // "…/pack-dept-x/"
  return last.rfind("pack-dept-", 0) == 0;
}

}  // namespace

asio::awaitable<void> run_daemon(WorkerContexts& workers) {
  asio::io_context& io = *workers.all().front();
  // Resolve the pipe name, then take the single-instance lock before anything is written.
  const std::string pipe = vuk::socket_path();
  auto server = vuk::platform::open_local_server(pipe);
  if (!server) {
    log_line(fmt::format("error: another vukd already owns the pipe {}: {}", pipe, server.error().message));
    std::fflush(stderr);
    std::_Exit(1);
  }

  // Leftovers of an interrupted update in the program folder.
  if (auto dir = own_program_dir()) {
    for (const auto& line : clean_update_leftovers(*dir, unix_secs_now())) log_line(line);
  }

  // Lane and pack must agree: a department daemon serves a department pack.
  const bool dept_socket = vuk::is_dept_socket(pipe);
  const fs::path pack = vuk::pack_dir();
  const bool dept_pack = is_dept_pack(pack);
  if (dept_socket == dept_pack) {
    log_line(fmt::format("[vukd] lane: socket={} pack={} (dept={})", pipe, pack.string(), dept_socket));
  } else {
    log_line(fmt::format(
        "[vukd] ⚠ 레인↔팩 불일치: socket={} (dept={}) pack={} (dept={}) — 부서 데몬은 `vuk-dept launch "
        "<name>`(VUK_SOCKET+VUK_PACK_DIR 쌍)으로 기동해야 한다. 이 조합은 부서 부트 차단·팩 교차 서빙을 유발한다.",
        pipe, dept_socket, pack.string(), dept_pack));
  }

  auto daemon = new_daemon(pipe);

  // Long-lived workers, in their fixed order (the others join as their subsystems land).
  auto bridge = plan_office_bridge(pipe);
  if (bridge.skip_line) log_line(*bridge.skip_line);
  asio::co_spawn(io, watch_dispatch_saturation(daemon), asio::detached);
  asio::co_spawn(io, watch_console_events(daemon), asio::detached);

  daemon->events.emit_event("daemon.started", "system", std::nullopt,
                            {{"pid", static_cast<std::uint64_t>(::getpid())}, {"socket", pipe}});
  log_line(fmt::format("vukd (VukZarku terminal daemon) listening on {}", pipe));
  daemon->ready.store(true);

  // Eight acceptors on the one listening socket, all on one strand.
  asio::any_io_executor acceptor_strand = asio::make_strand(io);
  auto acceptor = vuk::platform::make_acceptor(acceptor_strand, std::move(server->listener));
  if (!acceptor) {
    log_line(fmt::format("accept error: {}", acceptor.error().message));
    co_return;
  }
  asio::steady_timer all_ended(io, asio::steady_timer::time_point::max());
  auto running = std::make_shared<std::atomic<int>>(kAcceptorCount);
  for (int slot = 0; slot < kAcceptorCount; ++slot) {
    asio::co_spawn(acceptor_strand, accept_clients(*acceptor, workers, daemon, pipe),
                   [running, &all_ended](std::exception_ptr) {
                     // A failed acceptor is passed over; the routine ends when all have ended.
                     if (running->fetch_sub(1) == 1) all_ended.cancel();
                   });
  }
  co_await all_ended.async_wait(asio::as_tuple(asio::use_awaitable));
}

int daemon_main() {
  // Every Python script the daemon starts inherits this and writes no bytecode into the pack.
  ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
  log_line(fmt::format("[vukd] v{} build {}", vuk::program_version(), vuk::build_id()));
  // The environment changes only here, before any thread exists.
  scrub_agent_session_env();

  // One worker thread per core, each running a context of its own.
  WorkerContexts workers(std::max(2u, std::thread::hardware_concurrency()));
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& ctx : workers.all()) guards.push_back(asio::make_work_guard(*ctx));
  asio::co_spawn(*workers.all().front(), run_daemon(workers), [&](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log_line(fmt::format("[vukd] start-up failed: {}", ex.what()));
      }
    }
    for (auto& ctx : workers.all()) ctx->stop();
  });
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers.all().size(); ++i)
    threads.emplace_back([ctx = workers.all()[i].get()] { ctx->run(); });
  workers.all().front()->run();
  for (auto& t : threads) t.join();
  std::fflush(stderr);
  // The blocking pool's jobs may still hold the state; the process ends here regardless.
  std::_Exit(0);
}

}  // namespace vukd
