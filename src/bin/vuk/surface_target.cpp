#include "surface_target.hpp"

#include "env.hpp"
#include "pipe_names.hpp"
#include "utf8.hpp"

namespace vuk::tool {

namespace {

std::optional<std::uint64_t> json_id(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> row_id(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find("surface_id");
  return it == row.end() ? std::nullopt : json_id(*it);
}

std::u32string scalars(std::string_view s) {
  std::u32string out;
  utf8::for_each_scalar(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

constexpr const char* kNoTarget = "no --surface/--to given and VUK_SURFACE_ID is not set";

}  // namespace

std::optional<std::uint64_t> lane_caller_surface() {
  const auto& cs = connection_settings();
  if (!cs.lane_aware || env_compat("VUK_SOCKET")) return std::nullopt;
  if (!cs.lane_choice || !cs.lane_choice->lane) return std::nullopt;
  return cs.lane_choice->lane->caller_surface;
}

std::expected<std::uint64_t, std::string> resolve_target_surface(const std::optional<std::string>& surface,
                                                                 const std::optional<std::string>& to) {
  if (to) {
    Json params = Json::object();
    params["role"] = *to;
    auto reply = rpc_call_and_print("system.resolve_role", params);
    if (!reply) return std::unexpected(reply.error());
    if (reply->is_object()) {
      if (auto it = reply->find("surface_id"); it != reply->end())
        if (auto id = json_id(*it)) return *id;
    }
    return std::unexpected("role '" + *to + "' resolved to invalid surface");
  }
  if (surface) {
    if (auto id = parse_surface_ref(*surface)) return *id;
    return std::unexpected("invalid surface ref: " + *surface);
  }
  if (auto own = env_compat("VUK_SURFACE_ID")) {
    if (auto id = parse_surface_ref(*own)) return *id;
    return std::unexpected(kNoTarget);
  }
  if (auto caller = lane_caller_surface()) return *caller;
  return std::unexpected(kNoTarget);
}

bool role_glob_match(std::string_view pattern, std::string_view text) {
  std::u32string p = scalars(pattern);
  std::u32string t = scalars(text);
  // Classic wildcard matching with one backtrack point; equivalent to trying every suffix.
  std::size_t pi = 0, ti = 0;
  std::size_t star = std::u32string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::u32string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::expected<std::vector<std::uint64_t>, std::string> resolve_target_surfaces(
    const std::optional<std::string>& surface, const std::optional<std::string>& to) {
  if (to && to->find('*') != std::string::npos) {
    auto reply = rpc_call_and_print("surface.list", Json::object());
    if (!reply) return std::unexpected(reply.error());
    std::vector<std::uint64_t> out;
    if (reply->is_object()) {
      auto rows = reply->find("surfaces");
      if (rows != reply->end() && rows->is_array()) {
        for (const auto& row : *rows) {
          if (!row.is_object()) continue;
          auto exited = row.find("exited");
          if (exited == row.end() || !exited->is_boolean() || exited->get<bool>()) continue;
          auto role = row.find("role");
          if (role == row.end() || !role->is_string() || !role_glob_match(*to, role->get<std::string>())) continue;
          if (auto id = row_id(row)) out.push_back(*id);
        }
      }
    }
    if (out.empty()) return std::unexpected("no live roles match '" + *to + "'");
    return out;
  }
  auto one = resolve_target_surface(surface, to);
  if (!one) return std::unexpected(one.error());
  return std::vector<std::uint64_t>{*one};
}

std::expected<Json, std::string> surface_list_rows(const Json& reply) {
  if (reply.is_object()) {
    auto it = reply.find("surfaces");
    if (it != reply.end() && it->is_array()) return *it;
  }
  return std::unexpected("surface.list 응답에 배열 `surfaces` 가 없다(스키마 스큐)");
}

std::expected<Json, std::string> find_surface_row(std::uint64_t surface_id) {
  auto reply = rpc_call_and_print("surface.list", Json::object());
  if (!reply) return std::unexpected(reply.error());
  if (reply->is_object()) {
    auto rows = reply->find("surfaces");
    if (rows != reply->end() && rows->is_array())
      for (const auto& row : *rows)
        if (row_id(row) == surface_id) return row;
  }
  return std::unexpected("surface " + std::to_string(surface_id) + " not found");
}

AgentAlive surface_agent_alive(std::uint64_t surface_id) {
  auto reply = rpc_call_and_print("surface.list", Json::object());
  if (!reply) return AgentAlive::CannotTell;
  auto rows = surface_list_rows(*reply);
  if (!rows) return AgentAlive::CannotTell;
  for (const auto& row : *rows) {
    if (row_id(row) != surface_id) continue;
    auto alive = row.find("agent_alive");
    if (alive == row.end() || !alive->is_boolean()) return AgentAlive::CannotTell;
    return alive->get<bool>() ? AgentAlive::Alive : AgentAlive::NotAlive;
  }
  return AgentAlive::CannotTell;
}

std::optional<std::string> row_agent(const Json& rows, std::uint64_t surface_id) {
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows) {
    if (row_id(row) != surface_id) continue;
    auto agent = row.find("agent");
    if (agent != row.end() && agent->is_string() && !agent->get<std::string>().empty())
      return agent->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vuk::tool
