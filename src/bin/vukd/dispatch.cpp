#include "dispatch.hpp"

#include "event_stream.hpp"
#include "method_table.hpp"
#include "state.hpp"
#include "wire.hpp"

namespace vukd {

DispatchOutcome handle_request(const std::shared_ptr<Daemon>& daemon, Request request,
                               std::optional<std::uint32_t> caller_pid) {
  (void)caller_pid;
  if (request.method == "system.ping") return Reply{vuk::wire::rpc_ok(request.id, "pong")};
  if (request.method == "events.stream") return events_stream_outcome(*daemon, request.params);
  return Reply{vuk::wire::rpc_error(request.id, "method_not_found", unknown_method_message(request.method))};
}

DispatchOutcome run_request_blocking(const std::shared_ptr<Daemon>& daemon, Request request,
                                     std::optional<std::uint32_t> caller_pid) {
  return handle_request(daemon, std::move(request), caller_pid);
}

}  // namespace vukd
