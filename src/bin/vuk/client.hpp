#pragma once
// The tool's daemon client: one request per connection, one reply line, a read time-out that
// bounds silence, and the process-wide connection settings that the entry fixes before the
// first request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/local_client.hpp"

namespace vuk::tool {

using Json = nlohmann::json;
// Success with the reply's `result`, or one failure text.
using CallOutcome = std::expected<Json, std::string>;
using Seconds = std::chrono::duration<double>;

// A lane that discovery proved the tool runs under.
struct InferredLane {
  std::string socket;
  bool explicit_socket = true;
  std::optional<std::uint64_t> caller_surface;
};

// The outcome of lane discovery: an inferred lane, or none with the reason.
struct LaneChoice {
  std::optional<InferredLane> lane;
  std::string reason;
};

// Process-wide settings, written by the entry before the first request and only read later.
struct ConnectionSettings {
  std::atomic<bool> autostart_allowed{true};  // only ever cleared
  bool lane_aware = false;                    // the command follows an inferred lane
  std::optional<LaneChoice> lane_choice;      // set only when discovery ran
};
ConnectionSettings& connection_settings();

struct SocketPath {
  std::string path;
  bool explicit_socket = false;
};

// VUK_SOCKET (legacy prefixes honoured), else the inferred lane for a lane-aware command,
// else the default pipe name.
SocketPath resolve_socket_path();

// Opens a pipe, retrying a busy one for up to 5 s; the failure is the system's text.
std::expected<platform::LocalStream, std::string> connect_pipe(std::string_view path);

// The resolved socket, or "cannot connect to vukd pipe {path}: {error}".
std::expected<platform::LocalStream, std::string> connect_daemon();

// The number in params.timeout_secs, or 120 when it is missing or not a whole unsigned number.
std::uint64_t wait_timeout_secs(const Json& params);

// The read time-out for a request: none for the two streams, else 40 s or VUK_RPC_TIMEOUT_SECS
// (0 = no bound, capped at a day), widened for requests that wait.
std::optional<Seconds> rpc_read_timeout(std::string_view method, const Json& params);

// The I/O watchdog of one exchange. The time-out limits silence, not the whole exchange: every
// write and every chunk read moves the deadline to now plus the time-out, and a blocked read
// or write fails when the deadline passes. Without a time-out the exchange may block.
class IoWatchdog {
 public:
  explicit IoWatchdog(std::optional<Seconds> timeout);
  void touch();
  // What a blocking call may wait before the deadline; nothing when unbounded.
  platform::Timeout remaining() const;
  // The armed time-out in whole seconds (0 when none).
  std::uint64_t armed_secs() const;

 private:
  std::optional<Seconds> timeout_;
  std::chrono::steady_clock::time_point deadline_;
};

// The failure text of a request that timed out.
std::string rpc_timeout_text(std::string_view method, std::uint64_t secs);

// The request line: {"id":1,"method":...,"params":...} and a line feed.
std::string request_line(std::string_view method, const Json& params);

// One exchange on an open connection.
CallOutcome rpc_call(platform::LocalStream& stream, IoWatchdog& watchdog, std::string_view method,
                     const Json& params);

// The ordinary call: resolved socket, autostart, per-method time-out (lowered by `bound`).
CallOutcome rpc_call_and_print(std::string_view method, const Json& params,
                               std::optional<Seconds> bound = std::nullopt);

// A named socket, no autostart, the caller's time-out.
CallOutcome rpc_call_on_socket(std::string_view path, std::string_view method, const Json& params,
                               std::optional<Seconds> timeout);

// A named socket under a wall-clock deadline covering connect and exchange.
CallOutcome rpc_call_with_budget(std::string_view path, std::string_view method, const Json& params,
                                 std::chrono::steady_clock::time_point deadline);

// Reply check: "abi: LenMismatch" / "abi: VersionSkew { ... }" when the reply is not JSON or its
// length stamp does not match; else the parsed reply.
std::expected<Json, std::string> decode_wire_reply(std::string_view text);

// The system's text of an errno, "<text> (os error <n>)".
std::string os_text(int code);

}  // namespace vuk::tool
