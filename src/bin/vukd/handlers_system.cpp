#include "handlers_system.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "params.hpp"
#include "state.hpp"
#include "surfaces.hpp"
#include "version.hpp"
#include "wire.hpp"

namespace vukd {

using vuk::wire::rpc_error;
using vuk::wire::rpc_ok;

CallerActor caller_seat_and_role(Daemon& daemon, std::optional<uint32_t> caller_pid) {
  try {
    if (!caller_pid) return {};
    auto seat = daemon.callers.resolve_caller_surface(*caller_pid);
    if (!seat) return {};
    auto surface = get_surface(daemon, *seat);
    if (!surface) return {seat, std::nullopt};
    return {seat, surface_role(*surface)};
  } catch (...) {
    // The pause stays in force without an actor.
    return {};
  }
}

nlohmann::json system_identify(Daemon& daemon, const nlohmann::json& id, const nlohmann::json& params,
                               std::optional<uint32_t> caller_pid) {
  nlohmann::json caller = nullptr;
  if (const auto* given = param(params, "caller"); given && !given->is_null()) {
    caller = *given;
  } else if (caller_pid) {
    if (auto seat = daemon.callers.resolve_caller_surface(*caller_pid)) caller = surface_identity_json(*seat);
  }
  size_t count = 0;
  {
    std::lock_guard lk(daemon.surfaces_mu);
    count = daemon.surfaces.size();
  }
  return rpc_ok(id, {{"socket_path", daemon.pipe_name},
                     {"daemon_pid", static_cast<uint32_t>(::getpid())},
                     {"version", vuk::program_version()},
                     {"started_at", daemon.start_time},
                     {"incarnation", daemon.instance_tag},
                     {"latest_seq", daemon.events.latest_seq()},
                     {"surface_count", count},
                     {"caller", caller}});
}

nlohmann::json system_pause(Daemon& daemon, const nlohmann::json& id, const nlohmann::json& params,
                            std::optional<uint32_t> caller_pid) {
  auto reason = nonblank_or_none(param_text(params, "reason"));
  if (reason) reason = trimmed_text(*reason);
  const double since = daemon.autopilot.begin_pause(unix_time_now(), reason, caller_pid);
  const uint64_t still_writing = daemon.halt_all_surface_deliveries();
  auto actor = caller_seat_and_role(daemon, caller_pid);
  if (actor.seat) daemon.autopilot.set_actor(since, actor.seat, actor.role);
  auto persisted = daemon.autopilot.persist();
  daemon.events.emit_event("autopilot.paused", "system", std::nullopt,
                           {{"reason", reason ? nlohmann::json(*reason) : nlohmann::json(nullptr)}});
  if (!persisted) {
    // The pause holds in this daemon, but a restart would not keep it: say so rather than
    // answer success.
    return rpc_error(id, "persist_failed",
                     fmt::format("system.pause: 정지는 적용됐지만 autopilot.json 영속 실패({}) — 재시작하면 "
                                 "유지되지 않는다(still_writing {})",
                                 persisted.error(), still_writing));
  }
  return rpc_ok(id, {{"paused", true}, {"still_writing", still_writing}});
}

nlohmann::json system_resume(Daemon& daemon, const nlohmann::json& id) {
  daemon.autopilot.clear();
  auto persisted = daemon.autopilot.persist();
  daemon.kick_channel_outbound();
  daemon.events.emit_event("autopilot.resumed", "system", std::nullopt, nlohmann::json::object());
  if (!persisted) {
    return rpc_error(id, "persist_failed",
                     fmt::format("system.resume: 재개는 적용됐지만 autopilot.json 영속 실패({}) — 재시작하면 "
                                 "다시 정지 상태로 올라온다",
                                 persisted.error()));
  }
  return rpc_ok(id, {{"paused", false}});
}

nlohmann::json system_gate_check(Daemon& daemon, const nlohmann::json& id) {
  const bool paused = daemon.autopilot.paused();
  auto record = daemon.autopilot.record();
  nlohmann::json out = record ? serialize_pause_record(*record) : nlohmann::json{{"since", nullptr}};
  out["paused"] = paused;
  return rpc_ok(id, out);
}

}  // namespace vukd
