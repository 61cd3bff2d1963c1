#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <thread>

#include "pipe_client.hpp"
#include "stopgap.hpp"

namespace vuk_app {

using boost::system::error_code;
using stream_protocol = asio::local::stream_protocol;

struct SingleInstance::Impl {
  int lock_fd = -1;
  std::string socket_path;
  std::unique_ptr<stream_protocol::acceptor> acceptor;
};

namespace {

std::expected<void, std::string> hand_over(const std::string& socket_path, const std::vector<std::string>& args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  std::string line = json{{"args", args}, {"cwd", ec ? "" : cwd.string()}}.dump(
                         -1, ' ', false, json::error_handler_t::replace) + "\n";
  // The first instance may still be starting: give it a few seconds to listen.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int last_error = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto fd = connect_own_socket(socket_path, false);
    if (fd) {
      bool ok = ::write(*fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      char c = 0;
      ok = ok && ::read(*fd, &c, 1) == 1;
      ::close(*fd);
      if (ok) return {};
      last_error = EPIPE;
    } else {
      last_error = fd.error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unexpected("cannot reach the running vuk_app (" + socket_path + "): " +
                         stopgap::os_error_text(last_error));
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  if (!impl_) return;
  if (impl_->acceptor) {
    error_code ec;
    impl_->acceptor->close(ec);
  }
  if (impl_->lock_fd >= 0) {
    ::unlink(impl_->socket_path.c_str());
    ::close(impl_->lock_fd);
  }
}

std::expected<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string>
SingleInstance::claim(const std::vector<std::string>& args) {
  auto dir = stopgap::runtime_dir();
  if (!dir) return std::unexpected(dir.error());
  auto impl = std::make_unique<Impl>();
  impl->socket_path = (*dir / "vuk-app.sock").string();
  std::string lock_path = (*dir / "vuk-app.lock").string();
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(lock_path + ": " + stopgap::os_error_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return std::unexpected(lock_path + ": " + stopgap::os_error_text(err));
    auto handed = hand_over(impl->socket_path, args);
    if (!handed) return std::unexpected(handed.error());
    return std::pair{Role::HandedOver, std::unique_ptr<SingleInstance>()};
  }
  impl->lock_fd = fd;
  ::unlink(impl->socket_path.c_str());  // a leftover of an instance that ended without clean-up
  return std::pair{Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

void SingleInstance::serve(asio::any_io_executor ex,
                           std::function<void(std::vector<std::string>, std::string)> on_launch) {
  auto acceptor = std::make_unique<stream_protocol::acceptor>(ex);
  error_code ec;
  stream_protocol::endpoint ep(impl_->socket_path);
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->bind(ep, ec);
  if (!ec) ::chmod(impl_->socket_path.c_str(), 0600);
  if (!ec) acceptor->listen(16, ec);
  if (ec) return;
  auto& acc = *acceptor;
  impl_->acceptor = std::move(acceptor);
  asio::co_spawn(
      ex,
      [&acc, on_launch]() -> Awaitable<void> {
        for (;;) {
          error_code ec;
          auto sock = co_await acc.async_accept(asio::redirect_error(asio::use_awaitable, ec));
          if (ec == asio::error::operation_aborted || !acc.is_open()) co_return;
          if (ec) continue;
          ucred cred{};
          socklen_t len = sizeof(cred);
          if (::getsockopt(sock.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
              cred.uid != ::getuid()) {
            continue;
          }
          std::string buffer;
          auto line = co_await read_reply_line(sock, buffer);
          std::vector<std::string> args;
          std::string cwd;
          if (line) {
            json msg = json::parse(*line, nullptr, false);
            if (msg.is_object()) {
              if (msg.contains("args") && msg["args"].is_array()) {
                for (auto& a : msg["args"]) {
                  if (a.is_string()) args.push_back(a);
                }
              }
              if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"];
            }
          }
          on_launch(std::move(args), std::move(cwd));
          co_await asio::async_write(sock, asio::buffer("k", 1), asio::redirect_error(asio::use_awaitable, ec));
        }
      },
      asio::detached);
}

}  // namespace vuk_app
