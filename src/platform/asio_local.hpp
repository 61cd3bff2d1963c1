#pragma once
// Boost.Asio glue for the daemon's local socket: an acceptor over the listening socket of
// open_local_server, and a close-on-exec accept (Asio's own accept does not set
// close-on-exec, which would let every child inherit client connections).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>

#include "platform/local_socket.hpp"

namespace vuk::platform {

using LocalAcceptor = boost::asio::local::stream_protocol::acceptor;
using LocalSocket = boost::asio::local::stream_protocol::socket;

// Wraps a listening socket (LocalServer::listener) as an Asio acceptor; takes ownership.
inline Result<LocalAcceptor> make_acceptor(const boost::asio::any_io_executor& ex, UniqueFd listener) {
  LocalAcceptor acceptor(ex);
  boost::system::error_code ec;
  acceptor.assign(boost::asio::local::stream_protocol(), listener.get(), ec);
  if (ec) return std::unexpected(os_error(ec.value(), "cannot hand the listening socket to the runtime"));
  listener.release();
  return acceptor;
}

// Waits for the next client and accepts it close-on-exec. Several tasks may wait on one
// acceptor at once; each accepted connection goes to exactly one of them.
inline boost::asio::awaitable<Result<LocalSocket>> async_accept_cloexec(LocalAcceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    co_await acceptor.async_wait(LocalAcceptor::wait_read, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(os_error(ec.value(), "cannot wait for a client"));
    auto fd = accept_local(acceptor.native_handle());
    if (!fd) {
      // Another waiter took the connection, or the client gave up before we accepted.
      if (fd.error().code == EAGAIN || fd.error().code == ECONNABORTED) continue;
      co_return std::unexpected(fd.error());
    }
    LocalSocket socket(acceptor.get_executor());
    socket.assign(boost::asio::local::stream_protocol(), fd->get(), ec);
    if (ec) co_return std::unexpected(os_error(ec.value(), "cannot hand a connection to the runtime"));
    fd->release();
    co_return socket;
  }
}

}  // namespace vuk::platform
