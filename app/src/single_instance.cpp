#include "single_instance.hpp"

#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>

#include "pipe_client.hpp"
#include "platform/asio_local.hpp"
#include "platform/local_client.hpp"
#include "platform/local_socket.hpp"

namespace vuk_app {

using boost::system::error_code;

namespace {
// The application's own endpoint beside the daemons' pipes, guarded by its instance lock.
constexpr const char* kInstancePipe = R"(\\.\pipe\vuk-app)";
}  // namespace

struct SingleInstance::Impl {
  std::optional<vuk::platform::LocalServer> server;
  std::optional<vuk::platform::LocalAcceptor> acceptor;
};

namespace {

std::expected<void, std::string> hand_over(const std::vector<std::string>& args) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  std::string line = json{{"args", args}, {"cwd", ec ? "" : cwd.string()}}.dump(
                         -1, ' ', false, json::error_handler_t::replace) + "\n";
  // The first instance may still be starting: give it a few seconds to listen.
  vuk::platform::ConnectOptions opts;
  opts.timeout = std::chrono::seconds(10);
  opts.retry_absent = true;
  auto stream = vuk::platform::connect_pipe(kInstancePipe, opts);
  if (!stream) return std::unexpected("cannot reach the running vuk_app: " + stream.error().message);
  if (auto w = stream->write_all(line, std::chrono::seconds(5)); !w) {
    return std::unexpected("cannot reach the running vuk_app: " + w.error().message);
  }
  auto ack = stream->read_line(std::chrono::seconds(10), 16);
  if (!ack || !*ack) return std::unexpected(std::string("the running vuk_app did not take the launch"));
  return {};
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  if (impl_ && impl_->acceptor) {
    error_code ec;
    impl_->acceptor->close(ec);
  }
}

std::expected<std::pair<SingleInstance::Role, std::unique_ptr<SingleInstance>>, std::string>
SingleInstance::claim(const std::vector<std::string>& args) {
  auto server = vuk::platform::open_local_server(kInstancePipe);
  if (!server) {
    if (server.error().code != EWOULDBLOCK) return std::unexpected(server.error().message);
    auto handed = hand_over(args);
    if (!handed) return std::unexpected(handed.error());
    return std::pair{Role::HandedOver, std::unique_ptr<SingleInstance>()};
  }
  auto impl = std::make_unique<Impl>();
  impl->server.emplace(std::move(*server));
  return std::pair{Role::First, std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

void SingleInstance::serve(asio::any_io_executor ex,
                           std::function<void(std::vector<std::string>, std::string)> on_launch) {
  auto acceptor = vuk::platform::make_acceptor(ex, std::move(impl_->server->listener));
  if (!acceptor) return;
  impl_->acceptor.emplace(std::move(*acceptor));
  auto& acc = *impl_->acceptor;
  asio::co_spawn(
      ex,
      [&acc, on_launch]() -> Awaitable<void> {
        for (;;) {
          auto sock = co_await vuk::platform::async_accept_cloexec(acc);
          if (!sock) {
            if (!acc.is_open()) co_return;
            continue;
          }
          if (!vuk::platform::require_same_user(sock->native_handle())) continue;
          std::string buffer;
          auto line = co_await read_reply_line(*sock, buffer);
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
          error_code ec;
          co_await asio::async_write(*sock, asio::buffer("k\n", 2), asio::redirect_error(asio::use_awaitable, ec));
        }
      },
      asio::detached);
}

}  // namespace vuk_app
