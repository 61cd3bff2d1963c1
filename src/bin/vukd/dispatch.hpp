#pragma once
// The seam between the connection loop and the request dispatcher.
//
// The connection loop parses each line into a `Request`, takes a dispatch permit (not for
// "system.ping") and calls `run_request_blocking` on the blocking pool. What comes back is a
// `DispatchOutcome`: a reply to write, or an order to turn the connection into a stream.
//
// The dispatcher body here answers "system.ping" and "events.stream" and refuses every
// other name with `method_not_found`; the method table replaces `handle_request`'s body and
// adds the outcomes of the waits and the pane attach as their handlers land.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire.hpp"

namespace vukd {

struct Daemon;

using Request = vuk::wire::Request;

// A finished reply: the response envelope to write back.
struct Reply {
  nlohmann::json response;
};

// Turn the connection into the daemon's event stream (see event_stream.hpp).
struct EventStream {
  std::optional<std::uint64_t> after_seq;
  std::vector<std::string> names;
  std::vector<std::string> categories;
  nlohmann::json ack;
};

using DispatchOutcome = std::variant<Reply, EventStream>;

// Maps the method to its handling. Runs on a blocking-pool thread (or, for "system.ping",
// inline on the connection's task).
DispatchOutcome handle_request(const std::shared_ptr<Daemon>& daemon, Request request,
                               std::optional<std::uint32_t> caller_pid);

// The per-request body the connection loop runs on the blocking pool.
DispatchOutcome run_request_blocking(const std::shared_ptr<Daemon>& daemon, Request request,
                                     std::optional<std::uint32_t> caller_pid);

}  // namespace vukd
