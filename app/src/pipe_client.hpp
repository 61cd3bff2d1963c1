#pragma once
// The application's client for a daemon's pipe: one compact JSON request line out, one JSON
// reply line back. Five ways to ask (locked and cached per socket, unlocked on a connection of
// its own, or a bounded liveness probe), plus the envelope decoders.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace vuk_app {

namespace asio = boost::asio;
using json = nlohmann::json;
using PipeStream = asio::local::stream_protocol::socket;

template <class T>
using Awaitable = asio::awaitable<T>;

// The request line: {"id":1,"method":...,"params":...} and a line feed.
std::expected<std::string, std::string> request_line(std::string_view method, const json& params);

// Connects to a Unix socket file and checks that its listener runs as our own user. A
// non-blocking attempt fails with EAGAIN when every instance is busy (the backlog is full).
// The connected descriptor, or the errno.
std::expected<int, int> connect_own_socket(const std::string& fs_path, bool nonblocking);

// Opens the daemon's pipe, retrying a busy pipe for up to 5 seconds with a jittered back-off.
// Failure: "cannot connect to vukd pipe: <system text>".
Awaitable<std::expected<PipeStream, std::string>> connect_daemon_pipe(std::string socket_path);

// One line from the stream through `buffer` (bytes after the line stay there). A line cut off
// by the end of the stream comes back without its line feed; an end of stream before the first
// byte is the failure "connection closed".
Awaitable<std::expected<std::string, std::string>> read_reply_line(PipeStream& stream,
                                                                    std::string& buffer);

// The reply envelope decoders.
std::expected<json, std::string> decode_reply(const json& envelope);           // message only
std::expected<json, std::string> parse_reply_with_code(const json& envelope);  // "code: message"

// One request on the socket's cached connection, under the socket's lock; retried once on a
// fresh connection when the request was certainly not sent. Returns the raw envelope.
Awaitable<std::expected<json, std::string>> daemon_call(std::string socket_path,
                                                        std::string method, json params);
// daemon_call decoded with decode_reply.
Awaitable<std::expected<json, std::string>> parse_daemon_reply(std::string socket_path,
                                                               std::string method, json params);
// parse_daemon_reply on the main daemon's socket, resolved afresh at each call.
Awaitable<std::expected<json, std::string>> daemon_rpc(std::string method, json params);
// One request over a connection of its own: no lock, no cache, no retry.
Awaitable<std::expected<json, std::string>> daemon_rpc_at(std::string socket_path,
                                                          std::string method, json params);

struct Answered {};
struct Unreachable {};
struct Failed {
  std::string text;
};
using IdentifyOutcome = std::variant<Answered, Unreachable, Failed>;

// Liveness probe: `system.identify` over a connection of its own, the exchange bounded by
// `limit` from the moment the connection is open.
Awaitable<IdentifyOutcome> identify_daemon(std::string socket_path,
                                           std::chrono::milliseconds limit);

// The main daemon's socket: VUK_SOCKET (legacy prefixes honoured), else \\.\pipe\vuk.
struct SocketName {
  std::string path;
  bool explicit_ = false;
};
SocketName socket_name();
// A department's own pipe, "\\.\pipe\vuk-dept-<name>", marked explicit.
SocketName dept_socket_path(std::string_view dept_name);

// A fraction in [0, 1) that spreads the busy-pipe retries of several clients.
double backoff_jitter();

// The next busy-pipe delay after `current`: between 25 ms and 200 ms, up to three times longer.
std::chrono::milliseconds next_busy_delay(std::chrono::milliseconds current, double jitter);

}  // namespace vuk_app
