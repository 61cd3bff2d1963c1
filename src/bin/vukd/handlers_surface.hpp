#pragma once
// The request handlers of the surface family: create, list, read_text, wait_for, attach,
// resize, rename, close and set_meta, and the answer of a failed spawn.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dispatch.hpp"
#include "events.hpp"

namespace vukd {

struct Daemon;

// The outcome of a surface method, or nothing when the method is not one of them.
std::optional<DispatchOutcome> handle_surface_method(const std::shared_ptr<Daemon>& daemon,
                                                     const Request& request,
                                                     std::optional<std::uint32_t> caller_pid);

// The refusal of surface.create when the pane could not be spawned: "pty_allocator_busy" (with
// its event) for exactly that text, else "spawn_failed".
nlohmann::json report_spawn_failure(EventBus& events, const nlohmann::json& id, const std::string& error);

// True exactly when params has "cause" equal to the JSON string "reap".
bool close_cause_is_reap(const nlohmann::json& params);

}  // namespace vukd
