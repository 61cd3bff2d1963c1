#include "state.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "env.hpp"
#include "platform/runtime_dir.hpp"
#include "surfaces.hpp"
#include "tokens.hpp"

namespace vukd {

namespace fs = std::filesystem;

Daemon::Daemon(std::string pipe, fs::path data, DaemonLoad load)
    : pipe_name(std::move(pipe)),
      data_dir(std::move(data)),
      start_time(unix_time_now()),
      events(data_dir / "event.seq"),
      token_record(fresh_token_record()),
      settings(std::move(load.settings)),
      instance_tag(make_instance_tag(start_time, static_cast<std::uint32_t>(::getpid()))),
      operator_token(std::move(load.operator_token)),
      autopilot(data_dir / "autopilot.json"),
      callers([this] { return pane_process_ids(*this); }, vuk::system_process_table(),
              [] { return unix_time_now(); }),
      creators(vuk::system_process_table(), [] { return unix_time_now(); }),
      kept_queue_entries(std::move(load.queues.kept)),
      expired_queue_entries(std::move(load.queues.expired)),
      expired_queue_ids(std::move(load.queues.expired_ids)),
      refused_queue_files(std::move(load.queues.refused_files)),
      queue_restore_incomplete(load.queues.incomplete),
      next_queue_seq(load.queues.next_queue_seq),
      write_holds(std::move(load.write_holds)),
      held_bodies(std::move(load.held_bodies)) {
  autopilot.load(load.autopilot);
}

std::uint64_t Daemon::halt_all_surface_deliveries() { return 0; }

std::vector<std::pair<std::uint32_t, std::uint64_t>> pane_process_ids(Daemon& daemon) {
  std::vector<std::shared_ptr<Surface>> all;
  {
    std::lock_guard lk(daemon.surfaces_mu);
    for (const auto& [id, s] : daemon.surfaces) all.push_back(s);
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  for (const auto& s : all) {
    std::lock_guard lk(s->child_mu);
    if (s->child && *s->child > 0) out.emplace_back(static_cast<std::uint32_t>(*s->child), s->id);
  }
  return out;
}

std::optional<std::string> surface_role(Surface& surface) {
  std::lock_guard lk(surface.role_mu);
  return surface.role;
}

std::optional<std::string> surface_seat_token(const Surface& surface) { return surface.seat_token; }

std::optional<std::uint64_t> role_map_get(const std::map<std::string, std::uint64_t>& roles, std::string_view role) {
  auto it = roles.find(std::string(role));
  if (it == roles.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<Surface> live_surface(const std::map<std::uint64_t, std::shared_ptr<Surface>>& surfaces,
                                      std::uint64_t id) {
  auto it = surfaces.find(id);
  if (it == surfaces.end() || it->second->exited.load()) return nullptr;
  return it->second;
}

std::shared_ptr<Surface> live_surface_except(const std::map<std::uint64_t, std::shared_ptr<Surface>>& surfaces,
                                             std::uint64_t id, std::uint64_t excluded) {
  return id == excluded ? nullptr : live_surface(surfaces, id);
}

bool role_holder_live(Daemon& daemon, std::optional<std::uint64_t> holder) {
  if (!holder) return false;
  auto s = get_surface(daemon, *holder);
  return s && !s->exited.load();
}

bool weak_points_to(const std::weak_ptr<Surface>& weak, const Surface& surface) {
  auto s = weak.lock();
  return s && s.get() == &surface;
}

std::optional<std::uint64_t> seat_token_known(Daemon& daemon, std::string_view token) {
  std::lock_guard lk(daemon.surfaces_mu);
  for (const auto& [id, s] : daemon.surfaces) {
    if (!s->seat_token || s->seat_token->size() != token.size()) continue;
    // An empty token matches only a seat whose token is the empty text.
    if (token.empty() || token_matches(token, *s->seat_token)) return id;
  }
  return std::nullopt;
}

DaemonLoad load_daemon_state(const fs::path& data_dir, double now) {
  DaemonLoad load;
  load.autopilot = read_autopilot_file(data_dir / "autopilot.json", now);
  if (load.autopilot.damage) {
    std::string line = autopilot_damage_line(*load.autopilot.damage);
    (void)!std::fwrite(line.data(), 1, line.size(), stderr);
  }
  load.operator_token = issue_operator_token(data_dir);
  load.queues = restore_queue_files(data_dir, now);
  load.write_holds = load_write_holds(data_dir / "queue-write-holds.json");
  load.held_bodies = load_held_bodies(data_dir / "submit-held.json");
  load.settings = read_daemon_settings();
  return load;
}
std::shared_ptr<Daemon> new_daemon(const std::string& pipe_name) {
  fs::path dir = vuk::state_dir(pipe_name);
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // The data folder holds tokens and journals: it is ours alone.
  if (auto ok = vuk::platform::ensure_private_dir(dir); !ok) {
    std::fputs(fmt::format("[vukd] data folder {}: {}\n", dir.string(), ok.error().message).c_str(), stderr);
  }
  return std::make_shared<Daemon>(pipe_name, dir, load_daemon_state(dir, unix_time_now()));
}

}  // namespace vukd
