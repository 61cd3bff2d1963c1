#include "surface_lifecycle.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "env.hpp"
#include "pane_reader.hpp"
#include "platform/process.hpp"
#include "state_files.hpp"
#include "surfaces.hpp"

namespace vukd {

namespace {

constexpr auto kShellExitWait = std::chrono::seconds(2);


std::optional<std::string> copy_role(Surface& s) {
  std::lock_guard lk(s.role_mu);
  return s.role;
}

std::optional<std::string> copy_agent(Pane& p) {
  std::lock_guard lk(p.meta_mu);
  return p.agent;
}

PaneReaderHooks reader_hooks(const std::shared_ptr<Daemon>& daemon, const std::shared_ptr<Surface>& surface) {
  PaneReaderHooks h;
  Pane* pane = surface->pane.get();
  h.on_lines = [daemon, pane](const std::vector<std::string>& lines, bool) {
    HealthTarget t{pane->id, pane->health, pane->lines.repaint_due(MonoClock::now()), {}};
    run_health_rules(daemon->panes.health, daemon->events, t, lines, health_now());
  };
  h.on_notify = [daemon, pane](const OscNotification& n) {
    daemon->events.emit_event("osc.notify", "notify", pane->id,
                              {{"surface_ref", surface_label(pane->id)}, {"title", n.title}, {"body", n.body}});
  };
  h.on_parser_panic = [daemon] { daemon->panes.parser_panics.fetch_add(1); };
  // The reader keeps the surface until the output ends, also when it was closed meanwhile.
  h.on_end = [daemon, s = surface, id = surface->id] {
    s->exited.store(true);
    if (s->pane->pid != 0) daemon->tracked_children.untrack(static_cast<pid_t>(s->pane->pid));
    daemon->events.emit_event("surface.exited", "surface", id,
                              surface_exited_payload(id, copy_role(*s), copy_agent(*s->pane)));
  };
  return h;
}

}  // namespace

std::string surface_label(std::uint64_t id) { return fmt::format("surface:{}", id); }

nlohmann::json surface_exited_payload(std::uint64_t id, const std::optional<std::string>& role,
                                      const std::optional<std::string>& agent) {
  return {{"surface_ref", surface_label(id)},
          {"role", role ? nlohmann::json(*role) : nlohmann::json(nullptr)},
          {"agent", agent ? nlohmann::json(*agent) : nlohmann::json(nullptr)}};
}

std::string effective_role_locked(Daemon& daemon, std::uint64_t surface_id, const std::string& role) {
  if (role != "worker") return role;
  auto free = [&](const std::string& name) {
    auto it = daemon.roles.find(name);
    if (it == daemon.roles.end() || it->second == surface_id || daemon.surfaces.empty()) return true;
    auto holder = daemon.surfaces.find(it->second);
    return holder == daemon.surfaces.end() || holder->second->exited.load();
  };
  if (free("worker")) return "worker";
  for (std::uint64_t n = 2;; ++n) {
    std::string name = fmt::format("worker-{}", n);
    if (free(name)) return name;
  }
}

std::expected<std::shared_ptr<Surface>, std::string> create_surface_with_env(
    const std::shared_ptr<Daemon>& daemon, PaneSpawn in) {
  in.id = daemon->panes.next_surface_id.fetch_add(1);
  in.socket = daemon->pipe_name;
  in.pack_dir = vuk::pack_dir().string();
  in.lang = daemon->settings.lang;
  in.instance_tag = daemon->instance_tag;
  auto pane = spawn_pane(in);
  if (!pane) return std::unexpected(pane.error());
  // The pane's process tree must not outlive the daemon.
  if ((*pane)->pid != 0) daemon->tracked_children.track(static_cast<pid_t>((*pane)->pid));

  auto surface = std::make_shared<Surface>();
  surface->id = in.id;
  surface->pane = *pane;
  surface->seat_token = (*pane)->seat_token;
  if ((*pane)->pid != 0) surface->child = static_cast<pid_t>((*pane)->pid);
  std::optional<std::string> effective;
  {
    std::lock_guard reg(daemon->surfaces_mu);
    daemon->surfaces[in.id] = surface;
    if (in.role) {
      std::lock_guard roles(daemon->roles_mu);
      effective = effective_role_locked(*daemon, in.id, *in.role);
      {
        std::lock_guard rl(surface->role_mu);
        surface->role = effective;
      }
      daemon->roles[*effective] = in.id;
    }
  }
  daemon->panes.role_changes.fetch_add(1);
  daemon->callers.bump_generation();  // the new pane's processes now have a seat
  if (effective) {
    {
      std::lock_guard lk(daemon->panes.tombstones_mu);
      daemon->panes.topology_tombstones.erase(*effective);
    }
    if (*effective == "master") {
      std::lock_guard lk(daemon->panes.master_mu);
      daemon->panes.master_claimed_at = epoch_secs_now();
    }
  }
  daemon->events.emit_event("surface.created", "surface", in.id,
                            {{"surface_ref", surface_label(in.id)},
                             {"pid", (*pane)->pid},
                             {"cwd", (*pane)->cwd},
                             {"cmd", (*pane)->cmd},
                             {"role", in.role ? nlohmann::json(*in.role) : nlohmann::json(nullptr)}});
  const bool debug = vuk::env_compat("VUK_DEBUG") == std::optional<std::string>("1");
  start_pane_reader(*pane, reader_hooks(daemon, surface), debug);
  return surface;
}

std::optional<std::string> close_surface_request(Daemon& daemon, std::uint64_t id, bool reap) {
  auto surface = get_surface(daemon, id);
  if (!surface) return fmt::format("surface {} not found", id);
  Pane& pane = *surface->pane;
  std::unique_lock close_lock(pane.close_mu);
  {
    std::lock_guard reg(daemon.surfaces_mu);
    auto it = daemon.surfaces.find(id);
    if (it == daemon.surfaces.end()) return fmt::format("surface {} not found", id);
    if (it->second != surface) return fmt::format("surface {} incarnation changed", id);
    daemon.surfaces.erase(it);
    std::optional<std::string> freed;
    {
      std::lock_guard roles(daemon.roles_mu);
      std::lock_guard rl(surface->role_mu);
      if (surface->role) {
        auto r = daemon.roles.find(*surface->role);
        if (r != daemon.roles.end() && r->second == id) {
          daemon.roles.erase(r);
          freed = surface->role;
        }
      }
    }
    if (freed && *freed == "master") {
      std::lock_guard lk(daemon.panes.master_mu);
      daemon.panes.master_claimed_at.reset();
    }
    if (freed && !reap) {
      std::lock_guard lk(daemon.panes.tombstones_mu);
      daemon.panes.topology_tombstones.insert(*freed);
    }
  }
  surface->closing.store(true);
  close_lock.unlock();
  daemon.panes.health.forget_surface(id);

  // The programs below the shell first, each with its whole tree, then the shell's group.
  std::size_t killed = 0;
  if (pane.pid != 0) {
    for (auto pid : vuk::platform::live_descendants(pane.pid)) {
      ++killed;
      if (auto ticks = vuk::platform::process_start_ticks(pid))
        (void)vuk::platform::kill_process_tree(pid, *ticks);
    }
  }
  std::shared_ptr<vuk::platform::ChildProcess> child;
  {
    std::lock_guard lk(pane.child_mu);
    child = pane.child;
  }
  if (child) {
    (void)child->signal_group(SIGKILL);
    (void)child->signal(SIGKILL);
    (void)child->wait_for(kShellExitWait);
  }
  if (pane.pty) pane.pty->close(std::chrono::milliseconds(0));
  if (pane.pid != 0) daemon.tracked_children.untrack(static_cast<pid_t>(pane.pid));
  daemon.events.emit_event("surface.closed", "surface", id,
                           {{"surface_ref", surface_label(id)}, {"descendants_killed", killed}});
  return std::nullopt;
}

}  // namespace vukd
