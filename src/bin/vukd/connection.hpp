#pragma once
// One client connection: requests framed as one JSON value per line, answered strictly in
// order, one reply line each. Limits: a 10 MiB request line, a first line within the
// first-line limit, and replies that a client must keep reading within the write-stall limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <nlohmann/json.hpp>

#include "dispatch.hpp"
#include "inflight.hpp"

namespace vukd {

struct Daemon;

using Stream = boost::asio::local::stream_protocol::socket;

inline constexpr std::size_t kRequestLineLimit = 10485760;
inline constexpr std::size_t kReadBufferBytes = 8192;

// A connection limit in whole seconds; nothing when disabled (the value 0).
using ConnLimit = std::optional<std::chrono::seconds>;

// Reads a limit from a variable's value: unset, blank, a lone sign, a negative number or
// anything that is not a 64-bit decimal gives `def`; 0 disables; the value is clamped to
// [`min`, 86,400].
ConnLimit parse_conn_limit(const std::optional<std::string>& value, std::uint64_t def, std::uint64_t min);
// VUK_CONN_FIRST_LINE_SECS: default 60, at most 86,400, 0 disables.
ConnLimit conn_first_line_secs();
// VUK_CONN_WRITE_STALL_SECS: default 30, at least 10, at most 86,400, 0 disables.
ConnLimit conn_write_stall_secs();

// The dispatcher a connection runs (the real one, or a test's).
using Dispatcher = std::function<DispatchOutcome(const std::shared_ptr<Daemon>&, Request,
                                                 std::optional<std::uint32_t>)>;

struct ConnectionContext {
  std::optional<std::uint32_t> client_pid;
  ConnLimit first_line;
  ConnLimit write_stall;
  std::shared_ptr<Daemon> daemon;
  Dispatcher dispatch = run_request_blocking;
  // The event stream's heartbeat interval (15 s; shorter only in tests).
  std::chrono::milliseconds heartbeat = std::chrono::seconds(15);
};

// Serves one connection until the client goes, a limit ends it, or it turns into a stream.
boost::asio::awaitable<void> serve_connection(ConnectionContext ctx, Stream stream);

// --- pieces of the loop, exposed for tests ---

// One line read from a connection.
struct ReadLine {
  enum Kind { Line, Unterminated, End, Error } kind = End;
  std::string text;     // the line without its line feed, decoded as UTF-8 (lossy)
  InflightGuard guard;  // registry entry of this line (Line and Unterminated)
};

// What a line becomes.
struct PreparedLine {
  enum Kind { Skip, Immediate, Run } kind = Skip;
  nlohmann::json response;  // Immediate: the reply to write
  Request request;          // Run
  InflightGuard guard;      // Run
};
PreparedLine prepare_request(std::string_view text, InflightGuard guard, bool unterminated);

// Writes one value as its reply line with no write deadline (stream frames).
boost::asio::awaitable<std::error_code> write_frame_line(Stream& stream, const nlohmann::json& value);

// Whether the n-th stalled connection gets a line on standard error (1, 2, 3, then powers of 2).
bool stall_warning_due(std::uint64_t count);

}  // namespace vukd
