#pragma once
// The daemon's start and service routine: the single-instance socket, the start-up repairs,
// the shared state, the long-lived workers, the `daemon.started` announcement and the eight
// acceptors that serve clients for the rest of the process's life.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace vukd {

class WorkerContexts;

// Prepares the process (environment, version line, session scrub), builds the runtime, runs
// `run_daemon` on it and gives the exit status. Call from main with no threads running.
int daemon_main();

// Runs on the runtime until every acceptor has ended. Ends the process with status 1 when
// another daemon owns the socket.
boost::asio::awaitable<void> run_daemon(WorkerContexts& workers);

}  // namespace vukd
