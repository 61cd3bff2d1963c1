#pragma once
// The daemon-wide methods of the `system.` family that need no pane: identity, the autopilot
// kill switch (pause, resume, gate check).

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vukd {

struct Daemon;

// The caller's seat and that seat's role, for the actor fields of a pause. Nothing without a
// caller pid or a seat; a failure inside the lookup gives nothing as well.
struct CallerActor {
  std::optional<uint64_t> seat;
  std::optional<std::string> role;
};
CallerActor caller_seat_and_role(Daemon& daemon, std::optional<uint32_t> caller_pid);

// Each gives the complete response envelope for the request `id`.
nlohmann::json system_identify(Daemon& daemon, const nlohmann::json& id, const nlohmann::json& params,
                               std::optional<uint32_t> caller_pid);
nlohmann::json system_pause(Daemon& daemon, const nlohmann::json& id, const nlohmann::json& params,
                            std::optional<uint32_t> caller_pid);
nlohmann::json system_resume(Daemon& daemon, const nlohmann::json& id);
nlohmann::json system_gate_check(Daemon& daemon, const nlohmann::json& id);

}  // namespace vukd
