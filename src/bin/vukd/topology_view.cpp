#include "topology_view.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "child_helpers.hpp"
#include "json_reader.hpp"
#include "pane.hpp"
#include "pipe_names.hpp"
#include "state.hpp"
#include "wire.hpp"

namespace vukd {
namespace {

// topology.json is a short list of seats; anything far larger is not ours to copy into a reply.
constexpr std::size_t kTopologyFileLimit = 4 * 1024 * 1024;

const char* seat_text(SeatState state) {
  switch (state) {
    case SeatState::Occupied: return "occupied";
    case SeatState::Empty: return "empty";
    default: return "unknown";
  }
}

}  // namespace

std::optional<nlohmann::json> topology_live_row(Surface& surface) {
  std::lock_guard role_lock(surface.role_mu);
  if (!surface.role) return std::nullopt;
  nlohmann::json row = {{"role", *surface.role},
                        {"surface_ref", vuk::surface_label(surface.id)},
                        {"surface_id", surface.id},
                        {"seat", seat_text(surface.seat_state.load())},
                        {"env_injected", false},
                        {"cwd", ""},
                        {"claude_config_dir", nullptr},
                        {"created_at", nullptr},
                        {"agent", nullptr}};
  if (const auto& pane = surface.pane) {
    row["env_injected"] = pane->env_injected;
    row["cwd"] = pane->cwd;
    // Fixed when the pane started, so it needs no lock.
    if (!pane->account_dir.empty()) row["claude_config_dir"] = pane->account_dir;
    if (std::isfinite(pane->created_at)) row["created_at"] = pane->created_at;
    {
      std::lock_guard lk(pane->meta_mu);
      if (pane->agent) row["agent"] = *pane->agent;
    }
  }
  return row;
}

nlohmann::json saved_topology_entries(const std::optional<std::string>& file_text) {
  if (!file_text || file_text->size() > kTopologyFileLimit) return nlohmann::json::array();
  auto parsed = vuk::json::parse(*file_text);
  if (!parsed) return nlohmann::json::array();
  if (parsed->is_object()) {
    if (auto it = parsed->find("entries"); it != parsed->end()) return *it;
  }
  return nullptr;
}

nlohmann::json system_topology(Daemon& daemon, const nlohmann::json& id) {
  auto text = vuk::read_file_capped(daemon.data_dir / "topology.json", kTopologyFileLimit,
                                    /*refuse_links=*/true);
  nlohmann::json result = {{"saved", saved_topology_entries(text)}};

  nlohmann::json live = nlohmann::json::array();
  {
    std::lock_guard lk(daemon.surfaces_mu);
    for (auto& [surface_id, surface] : daemon.surfaces) {
      if (auto row = topology_live_row(*surface)) live.push_back(std::move(*row));
    }
  }
  result["live"] = std::move(live);

  std::vector<std::string> names;
  {
    std::lock_guard lk(daemon.panes.tombstones_mu);
    names.assign(daemon.panes.topology_tombstones.begin(), daemon.panes.topology_tombstones.end());
  }
  std::sort(names.begin(), names.end());
  result["tombstones"] = names;
  return vuk::wire::rpc_ok(id, std::move(result));
}

}  // namespace vukd
