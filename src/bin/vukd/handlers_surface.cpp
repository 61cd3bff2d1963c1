#include "handlers_surface.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <unistd.h>

#include "caller_identity.hpp"
#include "env.hpp"
#include "params.hpp"
#include "state.hpp"
#include "state_files.hpp"
#include "surface_lifecycle.hpp"
#include "surfaces.hpp"
#include "utf8.hpp"
#include "wait_for.hpp"
#include "wire.hpp"

namespace vukd {

namespace {

using vuk::wire::rpc_error;
using vuk::wire::rpc_ok;

constexpr std::uint16_t kMaxRows = 1000;
constexpr std::uint16_t kMaxCols = 4000;
constexpr auto kCreateDedupeAge = std::chrono::seconds(120);
constexpr std::uint64_t kReadMaxLinesDefault = 2000;
constexpr std::uint64_t kReadMaxLinesCap = 10'000;

bool is_privileged_role(const std::string& role) { return role == "master" || role.starts_with("cso"); }
bool is_worker_role(const std::string& role) { return role == "worker" || role.starts_with("worker-"); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

nlohmann::json json_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json caller_pid_json(std::optional<std::uint32_t> pid) {
  return pid ? nlohmann::json(*pid) : nlohmann::json(nullptr);
}

// The seat the caller runs in, when it runs inside a pane.
std::optional<std::uint64_t> seat_of(Daemon& daemon, std::optional<std::uint32_t> caller_pid) {
  return caller_pid ? daemon.callers.resolve_caller_surface(*caller_pid) : std::nullopt;
}

// The target of a method that names one; the refusal reply otherwise.
std::expected<std::shared_ptr<Surface>, nlohmann::json> target(Daemon& daemon, const Request& req) {
  auto id = param_surface_id(req.params);
  if (!id) return std::unexpected(rpc_error(req.id, "invalid_params", "missing surface_id"));
  auto s = get_surface(daemon, *id);
  if (!s) return std::unexpected(rpc_error(req.id, "not_found", fmt::format("surface {} not found", *id)));
  return s;
}

std::optional<std::string> role_of(Surface& s) {
  std::lock_guard lk(s.role_mu);
  return s.role;
}

bool holder_live_locked(Daemon& daemon, const std::string& role) {
  auto r = daemon.roles.find(role);
  if (r == daemon.roles.end()) return false;
  auto s = daemon.surfaces.find(r->second);
  return s != daemon.surfaces.end() && !s->second->exited.load();
}

DispatchOutcome surface_create(const std::shared_ptr<Daemon>& daemon, const Request& req,
                               std::optional<std::uint32_t> caller_pid) {
  const auto& p = req.params;
  // No boot run holds a lease in this daemon yet, so a lease that comes with the request cannot
  // be current: it is refused rather than taken on trust.
  if (auto lease = param_u64(p, "lease")) {
    daemon->events.emit_event("boot_supervisor.lease_stale", "boot_supervisor", std::nullopt,
                              {{"path", "surface.create"}, {"supplied", *lease}, {"current", nlohmann::json::array()}});
    return Reply{rpc_error(req.id, "lease_stale",
                           fmt::format("surface.create: lease {} is stale (current []) — this runner no longer "
                                       "owns the boot run",
                                       *lease))};
  }
  auto rows = param_dimension(p, "rows", 35, kMaxRows);
  if (!rows) return Reply{rpc_error(req.id, "invalid_params", rows.error())};
  auto cols = param_dimension(p, "cols", 120, kMaxCols);
  if (!cols) return Reply{rpc_error(req.id, "invalid_params", cols.error())};
  auto role = param_text(p, "role");
  if (role && (*role == "owner" || *role == "creator"))
    return Reply{rpc_error(req.id, "invalid_params",
                           fmt::format("role '{}' is reserved (daemon-derived identity grade — not claimable)", *role))};
  if (role && is_privileged_role(*role)) {
    bool live = false;
    {
      std::lock_guard reg(daemon->surfaces_mu);
      std::lock_guard roles(daemon->roles_mu);
      live = holder_live_locked(*daemon, *role);
    }
    if (live) {
      // Taking an empty seat over needs the seat probe of the watchdog, which is not here:
      // the seat counts as not free.
      daemon->events.emit_event("role.claim_denied", "system", std::nullopt,
                                {{"role", *role},
                                 {"reason", "privileged role held by live surface"},
                                 {"path", "surface.create"},
                                 {"caller_pid", caller_pid_json(caller_pid)},
                                 {"takeover_cancelled", nullptr}});
      return Reply{rpc_error(req.id, "claim_denied",
                             fmt::format("surface.create denied: privileged role '{}' is held by a live surface", *role))};
    }
  }
  auto key = param_text(p, "idempotency_key");
  if (key) {
    std::optional<std::uint64_t> existing;
    {
      const auto now = MonoClock::now();
      std::lock_guard lk(daemon->panes.create_dedupe_mu);
      std::erase_if(daemon->panes.create_dedupe,
                    [&](const auto& kv) { return now - kv.second.second >= kCreateDedupeAge; });
      if (auto it = daemon->panes.create_dedupe.find(*key); it != daemon->panes.create_dedupe.end())
        existing = it->second.first;
    }
    if (existing) {
      auto s = get_surface(*daemon, *existing);
      if (s && !s->exited.load())
        return Reply{rpc_ok(req.id, {{"surface_id", s->id},
                                     {"surface_ref", surface_label(s->id)},
                                     {"pid", s->pane->pid},
                                     {"idempotent_reuse", true}})};
    }
  }
  if (role && *role == "worker") {
    const std::uint64_t limit = daemon->settings.max_active_workers;
    if (limit != 0) {
      std::uint64_t active = 0;
      {
        std::lock_guard reg(daemon->surfaces_mu);
        std::lock_guard roles(daemon->roles_mu);
        for (const auto& [name, id] : daemon->roles) {
          if (!is_worker_role(name)) continue;
          auto s = daemon->surfaces.find(id);
          if (s != daemon->surfaces.end() && !s->second->exited.load()) ++active;
        }
      }
      if (active >= limit) {
        daemon->events.emit_event("worker.limit_denied", "system", std::nullopt,
                                  {{"limit", limit},
                                   {"active", active},
                                   {"path", "surface.create"},
                                   {"caller_pid", caller_pid_json(caller_pid)}});
        return Reply{rpc_error(req.id, "worker_limit_exceeded",
                               fmt::format("worker active-limit reached: {}/{} (max_active_workers)", active, limit))};
      }
    }
  }
  PaneSpawn in;
  in.env = spawn_env_without_seat_token(p);
  in.claude_config_dir = param_text(p, "claude_config_dir");
  in.cwd = param_text(p, "cwd");
  in.cmd = param_text(p, "cmd");
  in.title = param_text(p, "title");
  in.role = role;
  in.rows = *rows;
  in.cols = *cols;
  auto surface = create_surface_with_env(daemon, std::move(in));
  if (!surface) return Reply{report_spawn_failure(daemon->events, req.id, surface.error())};
  const auto& s = *surface;
  if (caller_pid) {
    if (auto seat = daemon->callers.resolve_caller_surface(*caller_pid)) {
      std::optional<std::string> seat_role;
      if (auto cs = get_surface(*daemon, *seat)) seat_role = role_of(*cs);
      {
        std::lock_guard lk(s->pane->meta_mu);
        s->pane->creator_surface = *seat;
        s->pane->creator_role = seat_role;
      }
      daemon->creators.record_creator_surface(s->id, *seat);
    }
    daemon->creators.record_surface_creator(s->id, *caller_pid);
  }
  if (key) {
    std::lock_guard lk(daemon->panes.create_dedupe_mu);
    daemon->panes.create_dedupe[*key] = {s->id, MonoClock::now()};
  }
  return Reply{rpc_ok(req.id, {{"surface_id", s->id},
                               {"surface_ref", surface_label(s->id)},
                               {"pid", s->pane->pid},
                               {"claude_config_dir", s->pane->account_dir}})};
}

nlohmann::json surface_list(Daemon& daemon, const Request& req) {
  std::vector<std::shared_ptr<Surface>> all;
  {
    std::lock_guard reg(daemon.surfaces_mu);
    for (const auto& [id, s] : daemon.surfaces) all.push_back(s);
  }
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& s : all) {
    Pane& p = *s->pane;
    auto [r, c] = p.screen_size();
    rows.push_back({{"surface_id", s->id},
                    {"surface_ref", surface_label(s->id)},
                    {"title", p.title_copy()},
                    {"role", json_or_null(role_of(*s))},
                    {"pid", p.pid},
                    {"cwd", p.cwd},
                    {"cmd", p.cmd},
                    {"rows", r},
                    {"cols", c},
                    {"created_at", p.created_at},
                    {"exited", s->exited.load()},
                    {"claude_config_dir", p.account_dir},
                    {"env_injected", p.env_injected},
                    {"latest_cursor", p.lines.line_count()}});
  }
  std::sort(rows.begin(), rows.end(),
            [](const nlohmann::json& a, const nlohmann::json& b) { return a["surface_id"] < b["surface_id"]; });
  return rpc_ok(req.id, {{"surfaces", rows}});
}

nlohmann::json surface_read_text(Daemon& daemon, const Request& req) {
  auto t = target(daemon, req);
  if (!t) return t.error();
  const auto& s = *t;
  Pane& pane = *s->pane;
  const auto& p = req.params;
  const std::uint64_t gen = pane.output_gen.load();
  nlohmann::json result = {{"surface_id", s->id}, {"surface_ref", surface_label(s->id)}};
  if (param_flag(p, "composer"))
    return rpc_error(req.id, "unavailable", "composer report is not available on this daemon");
  if (auto since = param_u64(p, "since_line")) {
    const std::uint64_t max = std::min(param_u64(p, "max_lines").value_or(kReadMaxLinesDefault), kReadMaxLinesCap);
    auto slice = pane.lines.from_line(*since, static_cast<std::size_t>(max));
    auto masked = pane.lines.masked_ranges();
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < slice.lines.size(); ++i)
      if (!line_masked(masked, slice.start + i)) kept.push_back(std::move(slice.lines[i]));
    result["text"] = join_lines(kept);
    result["line_count"] = kept.size();
    result["since"] = slice.start;
    result["next_cursor"] = slice.start + slice.lines.size();
    result["latest_cursor"] = slice.total;
    result["truncated"] = *since < slice.first;
    result["repaint_echo_skipped"] = slice.lines.size() - kept.size();
  } else if (auto n = param_u64(p, "lines")) {
    auto slice = pane.lines.tail(static_cast<std::size_t>(std::min<std::uint64_t>(*n, PaneLines::kRingLines)));
    result["text"] = join_lines(slice.lines);
    result["latest_cursor"] = slice.total;
    result["rows"] = nullptr;
  } else {
    {
      std::lock_guard lk(pane.screen_mu);
      result["text"] = pane.screen.screen_text();
      result["rows"] = pane.screen.rows();
    }
    result["latest_cursor"] = pane.lines.line_count();
  }
  result["quiet_secs"] = pane.quiet_secs(gen);
  return rpc_ok(req.id, result);
}

DispatchOutcome surface_wait_for(Daemon& daemon, const Request& req) {
  auto t = target(daemon, req);
  if (!t) return Reply{t.error()};
  auto pattern = param_text(req.params, "pattern");
  if (!pattern) return Reply{rpc_error(req.id, "invalid_params", "missing pattern")};
  auto re = vuk::Regex::compile(*pattern);
  if (!re) return Reply{rpc_error(req.id, "invalid_params", "bad regex: " + re.error())};
  WaitFor order;
  order.id = req.id;
  order.surface_id = (*t)->id;
  order.pattern = std::make_shared<const vuk::Regex>(std::move(*re));
  order.start_line = param_u64(req.params, "since_line").value_or((*t)->pane->lines.line_count());
  order.timeout_secs = std::min(param_u64(req.params, "timeout_secs").value_or(kWaitForDefaultSecs), kWaitForMaxSecs);
  return order;
}

DispatchOutcome surface_attach(Daemon& daemon, const Request& req) {
  auto t = target(daemon, req);
  if (!t) return Reply{t.error()};
  return Attach{rpc_ok(req.id, {{"attached", (*t)->id}}), (*t)->id};
}

nlohmann::json surface_resize(Daemon& daemon, const Request& req) {
  auto t = target(daemon, req);
  if (!t) return t.error();
  Pane& pane = *(*t)->pane;
  auto [cur_rows, cur_cols] = pane.screen_size();
  auto rows = param_dimension(req.params, "rows", cur_rows, kMaxRows);
  if (!rows) return rpc_error(req.id, "invalid_params", rows.error());
  auto cols = param_dimension(req.params, "cols", cur_cols, kMaxCols);
  if (!cols) return rpc_error(req.id, "invalid_params", cols.error());
  if (auto err = resize_pane(pane, *rows, *cols)) return rpc_error(req.id, "resize_failed", *err);
  return rpc_ok(req.id, {{"surface_id", (*t)->id}, {"rows", *rows}, {"cols", *cols}});
}

nlohmann::json surface_rename(Daemon& daemon, const Request& req, std::optional<std::uint32_t> caller_pid) {
  auto id = param_surface_id(req.params);
  if (!id) return rpc_error(req.id, "invalid_params", "missing surface_id");
  auto title = param_text(req.params, "title");
  if (!title) return rpc_error(req.id, "invalid_params", "missing title");
  auto clean = strip_control_chars(*title);
  if (!clean) return rpc_error(req.id, "invalid_params", clean.error());
  auto s = get_surface(daemon, *id);
  if (!s) return rpc_error(req.id, "not_found", fmt::format("surface {} not found", *id));
  if (auto caller = seat_of(daemon, caller_pid); caller && *caller != *id) {
    std::optional<std::string> caller_role;
    if (auto cs = get_surface(daemon, *caller)) caller_role = role_of(*cs);
    if (caller_role != std::optional<std::string>("master")) {
      daemon.events.emit_event("surface.rename_denied", "surface", *id,
                               {{"requested_surface", *id},
                                {"caller_surface", *caller},
                                {"caller_pid", caller_pid_json(caller_pid)},
                                {"caller_role", json_or_null(caller_role)}});
      return rpc_error(req.id, "rename_denied",
                       fmt::format("surface.rename denied: caller (surface {}) may rename only its own surface, not "
                                   "surface {} — master may rename any surface of this daemon",
                                   *caller, *id));
    }
  }
  {
    std::lock_guard lk(s->pane->title_mu);
    s->pane->title = *clean;
  }
  return rpc_ok(req.id, {{"surface_id", *id}, {"title", *clean}});
}

nlohmann::json surface_close(Daemon& daemon, const Request& req, std::optional<std::uint32_t> caller_pid) {
  auto id = param_surface_id(req.params);
  if (!id) return rpc_error(req.id, "invalid_params", "missing surface_id");
  const bool reap = close_cause_is_reap(req.params);
  // A seat may close its own pane and the panes it created; a caller outside every pane
  // (the owner's tools) may close any.
  if (auto caller = seat_of(daemon, caller_pid); caller && *caller != *id) {
    std::optional<std::uint64_t> creator;
    if (auto t = get_surface(daemon, *id)) {
      std::lock_guard lk(t->pane->meta_mu);
      creator = t->pane->creator_surface;
    }
    if (creator != caller) {
      daemon.events.emit_event("surface.close_denied", "surface", *id,
                               {{"requested_surface", *id},
                                {"caller_surface", *caller},
                                {"caller_pid", caller_pid_json(caller_pid)}});
      return rpc_error(req.id, "close_denied",
                       fmt::format("surface.close denied: caller (surface {}) may only close its own or created "
                                   "surface, not surface {}",
                                   *caller, *id));
    }
    daemon.events.emit_event(reap ? "surface.close_rollback" : "surface.close_creator", "surface", *id,
                             {{"requested_surface", *id},
                              {"creator_surface", *caller},
                              {"caller_pid", caller_pid_json(caller_pid)},
                              {"cause", reap ? "reap" : "owner_close"}});
  }
  if (auto err = close_surface_request(daemon, *id, reap)) {
    const bool exists = get_surface(daemon, *id) != nullptr;
    return rpc_error(req.id, exists ? "close_failed" : "not_found", *err);
  }
  daemon.creators.forget_surface(*id);
  return rpc_ok(req.id, {{"surface_id", *id}, {"closed", true}, {"cause", reap ? "Reap" : "OwnerClose"}});
}

nlohmann::json surface_set_meta(Daemon& daemon, const Request& req, std::optional<std::uint32_t> caller_pid) {
  auto t = target(daemon, req);
  if (!t) return t.error();
  auto agent = param_text(req.params, "agent");
  if (!agent || agent->empty()) return rpc_error(req.id, "invalid_params", "missing agent");
  auto bin = param_text(req.params, "agent_bin").value_or(*agent);
  if (auto caller = seat_of(daemon, caller_pid); caller && *caller != (*t)->id) {
    bool has_meta = false;
    {
      std::lock_guard lk((*t)->pane->meta_mu);
      has_meta = (*t)->pane->agent.has_value();
    }
    if (has_meta) {
      daemon.events.emit_event("meta.set_denied", "system", std::nullopt,
                               {{"agent", *agent},
                                {"requested_surface", (*t)->id},
                                {"caller_surface", *caller},
                                {"caller_pid", caller_pid_json(caller_pid)}});
      return rpc_error(req.id, "meta_denied",
                       fmt::format("set_meta denied: caller (surface {}) may not overwrite the live agent meta of "
                                   "another surface {}",
                                   *caller, (*t)->id));
    }
  }
  {
    std::lock_guard lk((*t)->pane->meta_mu);
    (*t)->pane->agent = *agent;
    (*t)->pane->agent_bin = bin;
  }
  return rpc_ok(req.id, {{"surface_id", (*t)->id}, {"agent", *agent}});
}

std::uint64_t env_u64_or(std::string_view name, std::uint64_t dflt) {
  auto v = vuk::env_compat(name);
  if (!v) return dflt;
  return parse_u64_text(vuk::utf8::trim(*v)).value_or(dflt);
}

nlohmann::json surface_reap(Daemon& daemon, const Request& req, std::optional<std::uint32_t> caller_pid) {
  auto id = param_surface_id(req.params);
  if (!id) return rpc_error(req.id, "invalid_params", "missing surface_id");
  auto table = vuk::system_process_table().snapshot_all();
  auto deny = [&](std::optional<std::uint64_t> caller, const std::string& reason, const std::string& message) {
    daemon.events.emit_event("surface.reap_denied", "surface", *id,
                             {{"requested_surface", *id},
                              {"caller_surface", caller ? nlohmann::json(*caller) : nlohmann::json(nullptr)},
                              {"caller_pid", caller_pid_json(caller_pid)},
                              {"reason", reason}});
    return rpc_error(req.id, "reap_denied", message);
  };
  auto caller = caller_pid ? daemon.callers.resolve_caller_surface(*caller_pid) : std::nullopt;
  if (!caller)
    return deny(std::nullopt, "caller_unresolved",
                "surface.reap denied: caller_unresolved — 발신이 pane 으로 해석되지 않음(익명 회수 금지)");
  std::optional<std::string> caller_role;
  if (auto cs = get_surface(daemon, *caller)) caller_role = role_of(*cs);
  auto t = get_surface(daemon, *id);
  if (!t) return rpc_error(req.id, "not_found", fmt::format("surface {} not found", *id));
  daemon.events.emit_event("surface.reap_requested", "surface", *id,
                           {{"requested_surface", *id},
                            {"caller_surface", *caller},
                            {"caller_pid", caller_pid_json(caller_pid)},
                            {"caller_role", json_or_null(caller_role)}});
  Pane& pane = *t->pane;
  ReapInputs in;
  in.caller_role = caller_role;
  in.exited = t->exited.load();
  {
    std::lock_guard lk(pane.exit_mu);
    if (pane.exit_instant)
      in.exit_age_secs = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(MonoClock::now() - *pane.exit_instant).count());
  }
  auto target_role = role_of(*t);
  in.has_role = target_role.has_value();
  // Seat observation, the process ledger and the seat queues keep no records here yet: no
  // agent seen alive, no registered shells, nothing queued.
  if (pane.pid != 0) {
    std::uint32_t n = 0;
    std::vector<std::uint32_t> frontier{pane.pid};
    while (!frontier.empty()) {
      auto p = frontier.back();
      frontier.pop_back();
      for (const auto& [pid, e] : table)
        if (e.parent && *e.parent == p && pid != p) {
          ++n;
          frontier.push_back(pid);
        }
    }
    in.tree_processes = n;
    in.daemon_ancestor = daemon_descends_from(pane.pid, static_cast<std::uint32_t>(::getpid()), table);
  }
  if (auto reason = reap_eligibility(in)) return deny(*caller, *reason, "surface.reap denied: " + *reason);
  if (!t->exited.load()) return deny(*caller, "state_changed", "surface.reap denied: state_changed");
  if (auto err = close_surface_request(daemon, *id, /*reap=*/true)) {
    const bool exists = get_surface(daemon, *id) != nullptr;
    return rpc_error(req.id, exists ? "close_failed" : "not_found", *err);
  }
  daemon.events.emit_event("surface.reaped", "surface", *id,
                           {{"surface_ref", surface_label(*id)},
                            {"reason", "manual_reclaim"},
                            {"role", json_or_null(target_role)},
                            {"by_surface", *caller},
                            {"by_role", json_or_null(caller_role)}});
  return rpc_ok(req.id, {{"surface_id", *id}, {"reaped", true}, {"role", json_or_null(target_role)}});
}

}  // namespace

std::optional<std::string> reap_eligibility(const ReapInputs& in) {
  if (!in.caller_role || !is_master_or_cso_role(*in.caller_role)) return "caller_role_forbidden";
  if (!in.exited) return "active_surface";
  if (in.agent_seen_alive || in.registered_live > 0 || in.tree_processes > 0) return "agent_still_alive";
  if (in.queued > 0) return "queue_not_empty";
  if (in.daemon_ancestor) return "daemon_ancestor";
  if (!in.exit_age_secs) return "grace_not_elapsed";
  const std::uint64_t grace = in.has_role ? env_u64_or("VUK_REAP_EXITED_GRACE_SECS", 60)
                                          : env_u64_or("VUK_REAP_EXITED_NONROLE_GRACE_SECS", 10);
  if (*in.exit_age_secs < grace) return "grace_not_elapsed";
  return std::nullopt;
}

bool daemon_descends_from(std::uint32_t pane_pid, std::uint32_t daemon_pid,
                          const std::map<std::uint32_t, vuk::ProcessEntry>& table) {
  if (!table.count(daemon_pid)) return true;
  std::uint32_t cur = daemon_pid;
  for (int step = 0; step < 32; ++step) {
    if (cur == pane_pid) return true;
    auto it = table.find(cur);
    if (it == table.end() || !it->second.parent) return false;
    const std::uint32_t parent = *it->second.parent;
    if (parent == cur || parent == 0 || parent == 1) return false;
    cur = parent;
  }
  return false;
}

nlohmann::json report_spawn_failure(EventBus& events, const nlohmann::json& id, const std::string& error) {
  if (error == "pty allocator busy") {
    events.emit_event("surface.pty_allocator_busy", "system", std::nullopt,
                      {{"reason", "pty_allocator_busy"}, {"wait_limit_ms", 5000}});
    return rpc_error(id, "pty_allocator_busy", error);
  }
  return rpc_error(id, "spawn_failed", error);
}

bool close_cause_is_reap(const nlohmann::json& params) {
  const auto* c = param(params, "cause");
  return c && c->is_string() && c->get<std::string>() == "reap";
}

std::optional<DispatchOutcome> handle_surface_method(const std::shared_ptr<Daemon>& daemon, const Request& req,
                                                     std::optional<std::uint32_t> caller_pid) {
  const std::string& m = req.method;
  if (m == "surface.create") return surface_create(daemon, req, caller_pid);
  if (m == "surface.list") return Reply{surface_list(*daemon, req)};
  if (m == "surface.read_text") return Reply{surface_read_text(*daemon, req)};
  if (m == "surface.wait_for") return surface_wait_for(*daemon, req);
  if (m == "surface.attach") return surface_attach(*daemon, req);
  if (m == "surface.resize") return Reply{surface_resize(*daemon, req)};
  if (m == "surface.rename") return Reply{surface_rename(*daemon, req, caller_pid)};
  if (m == "surface.close") return Reply{surface_close(*daemon, req, caller_pid)};
  if (m == "surface.reap") return Reply{surface_reap(*daemon, req, caller_pid)};
  if (m == "surface.set_meta") return Reply{surface_set_meta(*daemon, req, caller_pid)};
  return std::nullopt;
}

}  // namespace vukd
