#include "server.hpp"

#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/asio_local.hpp"
#include "platform/local_socket.hpp"
#include "state.hpp"

namespace vukd {

namespace asio = boost::asio;

asio::awaitable<void> connection_task(Stream stream, std::shared_ptr<Daemon> daemon,
                                      std::optional<std::uint32_t> client_pid, Dispatcher dispatch) {
  ConnectionContext ctx;
  ctx.client_pid = client_pid;
  ctx.first_line = conn_first_line_secs();
  ctx.write_stall = conn_write_stall_secs();
  ctx.daemon = std::move(daemon);
  ctx.dispatch = std::move(dispatch);
  co_await serve_connection(std::move(ctx), std::move(stream));
}

WorkerContexts::WorkerContexts(unsigned count) {
  for (unsigned i = 0; i < std::max(1u, count); ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
}

asio::io_context& WorkerContexts::next() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

asio::awaitable<void> accept_clients(Acceptor& acceptor, WorkerContexts& workers, std::shared_ptr<Daemon> daemon,
                                     std::string pipe_name, Dispatcher dispatch) {
  (void)pipe_name;
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto accepted = co_await vuk::platform::async_accept_cloexec(acceptor);
    if (!accepted) {
      if (!acceptor.is_open()) co_return;
      std::fputs(fmt::format("accept error: {}\n", accepted.error().message).c_str(), stderr);
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Each connection runs on one worker context (single-threaded: no strand needed).
    Stream stream(workers.next().get_executor());
    boost::system::error_code ec;
    stream.assign(asio::local::stream_protocol(), accepted->release(), ec);
    if (ec) continue;
    // Only clients of our own user are served; the socket file's mode already keeps others
    // out, and this check holds even where that mode is not honoured.
    auto creds = vuk::platform::require_same_user(stream.native_handle());
    if (!creds) {
      std::fputs(fmt::format("[vukd] refused a client: {}\n", creds.error().message).c_str(), stderr);
      boost::system::error_code ignored;
      stream.close(ignored);
      continue;
    }
    std::optional<std::uint32_t> pid;
    if (creds->pid > 0) pid = static_cast<std::uint32_t>(creds->pid);
    auto strand = stream.get_executor();
    asio::co_spawn(strand, connection_task(std::move(stream), daemon, pid, dispatch), asio::detached);
  }
}

}  // namespace vukd
