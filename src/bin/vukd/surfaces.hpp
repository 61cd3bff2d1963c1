#pragma once
// Small lookups over the daemon state that many subsystems share: a surface by id, whether a
// surface holds a live agent, the gate a seat waits on, the process-wide pending-input model
// and the daemon's random-token record.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "state.hpp"

namespace vukd {

// The surface with that id, or null. The returned reference keeps it alive after it leaves
// the registry.
std::shared_ptr<Surface> get_surface(Daemon& daemon, std::uint64_t id);

// True when the pane's process runs, the surface is not closing and its seat is not empty.
bool surface_agent_live(Surface& surface);

// A gate held longer than this (seconds) is reported as "gate_pending_stale".
inline constexpr double kGateStaleSecs = 1800;

// The gate record {"gate", "since"[, "evidence"][, "followup"]} of the seat, or null when
// the gate-pending axis is off or no gate is stored. `now` is seconds since 1970.
nlohmann::json surface_gate_pending(Surface& surface, double now);
nlohmann::json surface_gate_pending(Surface& surface);

// "v3" when VUK_PENDING_INPUT_MODEL (trimmed, lower-cased) is exactly "v3", else "v2"; read
// once per process.
const std::string& pending_input_model();
// The same rule on a given value (for the first read and for tests).
std::string pending_input_model_of(const std::optional<std::string>& value);

// A fresh random-token record from the system's random source.
TokenRecord fresh_token_record();

// Seconds since 1970 as a float truncated to whole microseconds; 0 before 1970.
double unix_time_now();

}  // namespace vukd
