#include "dispatch.hpp"

#include <string_view>
#include <unordered_map>

#include "event_stream.hpp"
#include "handlers_surface.hpp"
#include "handlers_system.hpp"
#include "method_table.hpp"
#include "state.hpp"
#include "topology_view.hpp"
#include "wire.hpp"

namespace vukd {
namespace {

using vuk::wire::rpc_error;
using vuk::wire::rpc_ok;

// One request as the handlers see it. `id` is the copy every reply of the call echoes.
struct Call {
  Daemon& daemon;
  const nlohmann::json& id;
  const nlohmann::json& params;
  std::optional<std::uint32_t> caller_pid;
  // The surface family hands the shared state itself to the pane threads it starts.
  const std::shared_ptr<Daemon>& shared;
  const Request& request;
};

using Handler = DispatchOutcome (*)(Call&);

DispatchOutcome surface_family(Call& c) {
  auto outcome = handle_surface_method(c.shared, c.request, c.caller_pid);
  if (outcome) return std::move(*outcome);
  return Reply{rpc_error(c.id, "method_not_found", unknown_method_message(c.request.method))};
}

// The one map from exact method name to its handling. A method whose subsystem has not joined
// the daemon is absent, so it is answered as unknown rather than with a pretended success.
const std::unordered_map<std::string_view, Handler>& method_table() {
  static const std::unordered_map<std::string_view, Handler> table = {
      {"system.ping", [](Call& c) -> DispatchOutcome { return Reply{rpc_ok(c.id, "pong")}; }},
      {"system.identify",
       [](Call& c) -> DispatchOutcome { return Reply{system_identify(c.daemon, c.id, c.params, c.caller_pid)}; }},
      {"system.pause",
       [](Call& c) -> DispatchOutcome { return Reply{system_pause(c.daemon, c.id, c.params, c.caller_pid)}; }},
      {"system.resume", [](Call& c) -> DispatchOutcome { return Reply{system_resume(c.daemon, c.id)}; }},
      {"system.gate_check", [](Call& c) -> DispatchOutcome { return Reply{system_gate_check(c.daemon, c.id)}; }},
      {"system.topology", [](Call& c) -> DispatchOutcome { return Reply{system_topology(c.daemon, c.id)}; }},
      {"events.stream", [](Call& c) -> DispatchOutcome { return events_stream_outcome(c.daemon, c.params); }},
      {"surface.create", surface_family},
      {"surface.list", surface_family},
      {"surface.read_text", surface_family},
      {"surface.wait_for", surface_family},
      {"surface.attach", surface_family},
      {"surface.resize", surface_family},
      {"surface.rename", surface_family},
      {"surface.close", surface_family},
      {"surface.reap", surface_family},
      {"surface.set_meta", surface_family},
  };
  return table;
}

}  // namespace

DispatchOutcome handle_request(const std::shared_ptr<Daemon>& daemon, Request request,
                               std::optional<std::uint32_t> caller_pid) {
  const nlohmann::json id = request.id;
  // The prefixed families answer their own verbs, unknown ones included. None of their
  // dispatchers has joined this daemon yet, so their names are unknown methods for now.
  if (family_route(request.method)) {
    return Reply{rpc_error(id, "method_not_found", unknown_method_message(request.method))};
  }
  const auto& table = method_table();
  auto it = table.find(request.method);
  if (it == table.end()) return Reply{rpc_error(id, "method_not_found", unknown_method_message(request.method))};
  Call call{*daemon, id, request.params, caller_pid, daemon, request};
  return it->second(call);
}

DispatchOutcome run_request_blocking(const std::shared_ptr<Daemon>& daemon, Request request,
                                     std::optional<std::uint32_t> caller_pid) {
  return handle_request(daemon, std::move(request), caller_pid);
}

}  // namespace vukd
