#include "pipe_client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "env.hpp"
#include "pipe_names.hpp"
#include "platform/error.hpp"
#include "platform/local_socket.hpp"
#include "platform/socket_path.hpp"

namespace vuk_app {

namespace {

using asio::use_awaitable;
using boost::system::error_code;

constexpr std::size_t kReadBuffer = 8192;

std::string io_error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return vuk::platform::os_error_text(ec.value());
  }
  return ec.message();
}

std::string connect_failure(int err) {
  return "cannot connect to vukd pipe: " + vuk::platform::os_error_text(err);
}

// The async mutex of one socket: a channel with room for one token; holding the token is
// holding the lock, and waiters queue in arrival order.
using Gate = asio::experimental::concurrent_channel<void(error_code)>;

struct CachedConnection {
  PipeStream stream;
  std::string buffer;
};

struct SocketEntry {
  explicit SocketEntry(const asio::any_io_executor& ex) : gate(ex, 1) {}
  Gate gate;
  std::optional<CachedConnection> connection;
};

std::shared_ptr<SocketEntry> socket_call_lock(const std::string& socket_path,
                                              const asio::any_io_executor& ex) {
  static std::mutex table_mutex;
  static std::map<std::string, std::shared_ptr<SocketEntry>> table;
  std::lock_guard lock(table_mutex);
  auto& slot = table[socket_path];
  if (!slot) slot = std::make_shared<SocketEntry>(ex);
  return slot;
}

class GateHold {
 public:
  explicit GateHold(SocketEntry& e) : entry_(e) {}
  ~GateHold() { entry_.gate.try_receive([](error_code) {}); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  SocketEntry& entry_;
};

struct RoundTrip {
  enum Kind { Reply, BeforeSend, AfterSend } kind;
  std::string text;  // the reply line, or the failure's text
};

Awaitable<std::string> write_line(PipeStream& stream, const std::string& line) {
  error_code ec;
  std::size_t n =
      co_await asio::async_write(stream, asio::buffer(line), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return io_error_text(ec);
  if (n == 0 && !line.empty()) co_return std::string("write zero");
  co_return std::string();
}

Awaitable<RoundTrip> pipe_roundtrip(const std::string& socket_path, SocketEntry& entry,
                                    const std::string& line) {
  if (!entry.connection) {
    auto conn = co_await connect_daemon_pipe(socket_path);
    if (!conn) co_return RoundTrip{RoundTrip::BeforeSend, conn.error()};
    entry.connection.emplace(CachedConnection{std::move(*conn), {}});
    entry.connection->buffer.reserve(kReadBuffer);
  }
  auto& c = *entry.connection;
  std::string werr = co_await write_line(c.stream, line);
  if (!werr.empty()) co_return RoundTrip{RoundTrip::BeforeSend, werr};
  auto reply = co_await read_reply_line(c.stream, c.buffer);
  if (!reply) co_return RoundTrip{RoundTrip::AfterSend, reply.error()};
  co_return RoundTrip{RoundTrip::Reply, std::move(*reply)};
}

std::expected<json, std::string> parse_json_line(const std::string& line) {
  try {
    return json::parse(line);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string error_member(const json& envelope, const char* key, const char* fallback) {
  if (envelope.is_object()) {
    auto e = envelope.find("error");
    if (e != envelope.end() && e->is_object()) {
      auto m = e->find(key);
      if (m != e->end() && m->is_string()) return m->get<std::string>();
    }
  }
  return fallback;
}

bool envelope_ok(const json& envelope) {
  if (!envelope.is_object()) return false;
  auto ok = envelope.find("ok");
  return ok != envelope.end() && ok->is_boolean() && ok->get<bool>();
}

json envelope_result(const json& envelope) {
  auto r = envelope.find("result");
  return r == envelope.end() ? json(nullptr) : *r;
}

}  // namespace

std::expected<int, int> connect_own_socket(const std::string& fs_path, bool nonblocking) {
  auto addr = vuk::platform::detail::local_address(fs_path);
  if (!addr) return std::unexpected(addr.error().code ? addr.error().code : EINVAL);
  auto sock = vuk::platform::detail::new_local_socket();
  if (!sock) return std::unexpected(sock.error().code ? sock.error().code : EIO);
  if (!nonblocking) {
    int flags = ::fcntl(sock->get(), F_GETFL);
    ::fcntl(sock->get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  if (::connect(sock->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    return std::unexpected(errno);
  }
  // Only a process of our own user may answer us.
  if (auto peer = vuk::platform::require_same_user(sock->get()); !peer) return std::unexpected(EACCES);
  return sock->release();
}

std::expected<std::string, std::string> request_line(std::string_view method, const json& params) {
  try {
    // Written by hand so that the members keep the order id, method, params.
    std::string line = "{\"id\":1,\"method\":";
    line += json(std::string(method)).dump(-1, ' ', false, json::error_handler_t::strict);
    line += ",\"params\":";
    line += params.dump(-1, ' ', false, json::error_handler_t::strict);
    line += "}\n";
    return line;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

double backoff_jitter() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  if (since.count() > 0) {
    nanos = static_cast<std::uint64_t>(duration_cast<nanoseconds>(since).count() % 1000000000);
  }
  std::uint64_t mixed = nanos * 6364136223846793005ULL + static_cast<std::uint64_t>(::getpid());
  return static_cast<double>(mixed % 1000000) / 1000000.0;
}

std::chrono::milliseconds next_busy_delay(std::chrono::milliseconds current, double jitter) {
  using std::chrono::milliseconds;
  const long long base = 25;
  long long ceiling = std::min<long long>(3 * current.count(), 200);
  long long span = ceiling > base ? ceiling - base : 0;
  return milliseconds(base + static_cast<long long>(jitter * static_cast<double>(span)));
}

Awaitable<std::expected<PipeStream, std::string>> connect_daemon_pipe(std::string socket_path) {
  auto ex = co_await asio::this_coro::executor;
  auto fs_path = vuk::platform::socket_fs_path(socket_path);
  if (!fs_path) co_return std::unexpected("cannot connect to vukd pipe: " + fs_path.error().message);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::chrono::milliseconds delay(25);
  for (;;) {
    auto fd = connect_own_socket(fs_path->string(), true);
    if (fd) {
      PipeStream stream(ex);
      error_code ec;
      stream.assign(asio::local::stream_protocol(), *fd, ec);
      if (ec) {
        ::close(*fd);
        co_return std::unexpected(connect_failure(ec.value()));
      }
      co_return std::move(stream);
    }
    if (fd.error() != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
      co_return std::unexpected(connect_failure(fd.error()));
    }
    delay = next_busy_delay(delay, backoff_jitter());
    asio::steady_timer timer(ex, delay);
    co_await timer.async_wait(use_awaitable);
  }
}

Awaitable<std::expected<std::string, std::string>> read_reply_line(PipeStream& stream,
                                                                    std::string& buffer) {
  error_code ec;
  std::size_t n = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), '\n',
                                                  asio::redirect_error(use_awaitable, ec));
  if (!ec) {
    std::string line = buffer.substr(0, n);
    buffer.erase(0, n);
    co_return line;
  }
  if (ec == asio::error::eof) {
    if (buffer.empty()) co_return std::unexpected(std::string("connection closed"));
    std::string line = std::move(buffer);
    buffer.clear();
    co_return line;
  }
  co_return std::unexpected(io_error_text(ec));
}

std::expected<json, std::string> decode_reply(const json& envelope) {
  if (envelope_ok(envelope)) return envelope_result(envelope);
  return std::unexpected(error_member(envelope, "message", "unknown error"));
}

std::expected<json, std::string> parse_reply_with_code(const json& envelope) {
  if (envelope_ok(envelope)) return envelope_result(envelope);
  return std::unexpected(error_member(envelope, "code", "error") + ": " +
                         error_member(envelope, "message", "unknown error"));
}

Awaitable<std::expected<json, std::string>> daemon_call(std::string socket_path, std::string method,
                                                        json params) {
  auto line = request_line(method, params);
  if (!line) co_return std::unexpected(line.error());
  auto ex = co_await asio::this_coro::executor;
  auto entry = socket_call_lock(socket_path, ex);
  co_await entry->gate.async_send(error_code{}, use_awaitable);
  GateHold hold(*entry);

  RoundTrip rt = co_await pipe_roundtrip(socket_path, *entry, *line);
  if (rt.kind == RoundTrip::BeforeSend) {
    entry->connection.reset();
    rt = co_await pipe_roundtrip(socket_path, *entry, *line);
  }
  if (rt.kind != RoundTrip::Reply) {
    entry->connection.reset();
    co_return std::unexpected(rt.text);
  }
  co_return parse_json_line(rt.text);
}

Awaitable<std::expected<json, std::string>> parse_daemon_reply(std::string socket_path,
                                                               std::string method, json params) {
  auto env = co_await daemon_call(std::move(socket_path), std::move(method), std::move(params));
  if (!env) co_return std::unexpected(env.error());
  co_return decode_reply(*env);
}

Awaitable<std::expected<json, std::string>> daemon_rpc(std::string method, json params) {
  co_return co_await parse_daemon_reply(socket_name().path, std::move(method), std::move(params));
}

Awaitable<std::expected<json, std::string>> daemon_rpc_at(std::string socket_path,
                                                          std::string method, json params) {
  auto line = request_line(method, params);
  if (!line) co_return std::unexpected(line.error());
  auto conn = co_await connect_daemon_pipe(std::move(socket_path));
  if (!conn) co_return std::unexpected(conn.error());
  std::string werr = co_await write_line(*conn, *line);
  if (!werr.empty()) co_return std::unexpected(werr);
  std::string buffer;
  buffer.reserve(kReadBuffer);
  auto reply = co_await read_reply_line(*conn, buffer);
  if (!reply) co_return std::unexpected(reply.error());
  auto env = parse_json_line(*reply);
  if (!env) co_return std::unexpected(env.error());
  co_return decode_reply(*env);
}

Awaitable<IdentifyOutcome> identify_daemon(std::string socket_path, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto conn = co_await connect_daemon_pipe(std::move(socket_path));
  if (!conn) co_return Unreachable{};
  auto line = request_line("system.identify", json::object());
  if (!line) co_return Failed{"확인 요청(system.identify) 뒤 답 없이 실패: " + line.error()};

  PipeStream& stream = *conn;
  auto exchange = [&]() -> Awaitable<std::expected<std::string, std::string>> {
    std::string werr = co_await write_line(stream, *line);
    if (!werr.empty()) co_return std::unexpected(werr);
    std::string buffer;
    buffer.reserve(kReadBuffer);
    co_return co_await read_reply_line(stream, buffer);
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = co_await (exchange() || timer.async_wait(use_awaitable));
  if (raced.index() == 1) co_return Failed{"확인 요청(system.identify)에 답이 없음"};
  auto& reply = std::get<0>(raced);
  if (!reply) co_return Failed{"확인 요청(system.identify) 뒤 답 없이 실패: " + reply.error()};
  auto env = parse_json_line(*reply);
  if (!env) co_return Failed{"확인 요청(system.identify)의 응답을 읽을 수 없음: " + env.error()};
  if (!envelope_ok(*env)) {
    co_return Failed{"확인 요청(system.identify)에 오류 응답: " +
                     error_member(*env, "message", "unknown error")};
  }
  co_return Answered{};
}

SocketName socket_name() {
  return SocketName{vuk::socket_path(), vuk::env_compat("VUK_SOCKET").has_value()};
}

SocketName dept_socket_path(std::string_view dept_name) {
  return SocketName{std::string(R"(\\.\pipe\vuk-dept-)") + std::string(dept_name), true};
}

}  // namespace vuk_app
