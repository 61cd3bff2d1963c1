#include "surfaces.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "env.hpp"
#include "platform/random.hpp"
#include "utf8.hpp"

namespace vukd {

std::shared_ptr<Surface> get_surface(Daemon& daemon, std::uint64_t id) {
  std::lock_guard lk(daemon.surfaces_mu);
  auto it = daemon.surfaces.find(id);
  return it == daemon.surfaces.end() ? nullptr : it->second;
}

bool surface_agent_live(Surface& surface) {
  if (surface.exited.load()) return false;
  {
    std::lock_guard lk(surface.child_mu);
    if (!surface.child) return false;
  }
  if (surface.closing.load()) return false;
  return surface.seat_state.load() != SeatState::Empty;
}

nlohmann::json surface_gate_pending(Surface& surface, double now) {
  if (!vuk::gate_pending_axis_enabled()) return nullptr;
  std::lock_guard lk(surface.gate_mu);
  const auto& g = surface.gate_pending;
  if (!g.gate) return nullptr;
  const double held = now - g.since;
  nlohmann::json rec = nlohmann::json::object();
  rec["gate"] = std::isfinite(held) && held > kGateStaleSecs ? std::string("gate_pending_stale") : *g.gate;
  rec["since"] = g.since;
  if (g.evidence) rec["evidence"] = *g.evidence;
  if (g.followup) rec["followup"] = *g.followup;
  return rec;
}

nlohmann::json surface_gate_pending(Surface& surface) {
  return surface_gate_pending(surface, unix_time_now());
}

std::string pending_input_model_of(const std::optional<std::string>& value) {
  if (!value) return "v2";
  std::string v(vuk::utf8::trim(*value));
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v == "v3" ? "v3" : "v2";
}

const std::string& pending_input_model() {
  static const std::string model = pending_input_model_of(vuk::env_var("VUK_PENDING_INPUT_MODEL"));
  return model;
}

TokenRecord fresh_token_record() {
  TokenRecord rec;
  auto hex = vuk::platform::random_hex(32);
  if (!hex) return rec;
  rec.short_token = hex->substr(0, 16);
  rec.token = std::move(*hex);
  return rec;
}

double unix_time_now() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return us < 0 ? 0.0 : static_cast<double>(us) / 1e6;
}

}  // namespace vukd
