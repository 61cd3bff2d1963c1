#pragma once
// The daemon's listening socket and its eight acceptors. Every accepted client is checked to
// run under our own user, its process id is read from the socket, and it is served by a
// connection task of its own on a strand of its own.

#include <atomic>
#include <memory>
#include <vector>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "connection.hpp"

namespace vukd {

struct Daemon;

inline constexpr int kAcceptorCount = 8;

using Acceptor = boost::asio::local::stream_protocol::acceptor;

// The runtime's worker contexts, one thread each. A connection lives on one of them for its
// whole life, so its reads, replies and timers never hop between threads.
class WorkerContexts {
 public:
  explicit WorkerContexts(unsigned count);
  boost::asio::io_context& next();
  std::vector<std::unique_ptr<boost::asio::io_context>>& all() { return contexts_; }

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::atomic<unsigned> next_{0};
};

// One acceptor slot: accepts for ever, handing each connection to `connection_task` on the
// next worker context. All slots of one acceptor must run on one strand. `dispatch` is the
// dispatcher the connections run.
boost::asio::awaitable<void> accept_clients(Acceptor& acceptor, WorkerContexts& workers,
                                            std::shared_ptr<Daemon> daemon,
                                            std::string pipe_name, Dispatcher dispatch = run_request_blocking);

// Reads the two connection limits and serves the connection.
boost::asio::awaitable<void> connection_task(Stream stream, std::shared_ptr<Daemon> daemon,
                                             std::optional<std::uint32_t> client_pid, Dispatcher dispatch);

}  // namespace vukd
