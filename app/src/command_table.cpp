#include "command_table.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "commands.hpp"

namespace vuk_app {

namespace {

struct Row {
  const char* name;
  std::vector<ArgSpec> args;
  RunKind run;
};

// The complete interface between the pages and the command layer.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
    {"log_ime", {{"line", ArgKind::Text}}, RunKind::Sync},
    {"list_dir", {{"path", ArgKind::Text}}, RunKind::Sync},
    {"open_url", {{"url", ArgKind::Text}}, RunKind::Sync},
    {"send_key", {{"socket", ArgKind::TextOpt}, {"surfaceId", ArgKind::U64}, {"key", ArgKind::Text}}, RunKind::Async},
    {"org_fleet", {}, RunKind::Async},
    {"feed_list", {{"status", ArgKind::TextOpt}}, RunKind::Async},
    {"open_path", {{"path", ArgKind::Text}, {"force", ArgKind::BoolOpt}}, RunKind::Sync},
    {"run_skill", {{"name", ArgKind::Text}, {"ticket", ArgKind::Text}, {"agent", ArgKind::TextOpt}, {"closeAfter", ArgKind::U64Opt}, {"runId", ArgKind::TextOpt}}, RunKind::Sync},
    {"trash_list", {}, RunKind::Async},
    {"org_status", {{"socket", ArgKind::TextOpt}}, RunKind::Async},
    {"control_hw", {}, RunKind::Async},
    {"send_input", {{"socket", ArgKind::TextOpt}, {"surfaceId", ArgKind::U64}, {"data", ArgKind::Text}, {"queued", ArgKind::BoolOpt}, {"clearFirst", ArgKind::BoolOpt}, {"machineOrigin", ArgKind::BoolOpt}}, RunKind::Async},
    {"feed_reply", {{"requestId", ArgKind::Text}, {"decision", ArgKind::Text}, {"socket", ArgKind::TextOpt}}, RunKind::Async},
    {"skill_runs", {{"limit", ArgKind::U64Opt}}, RunKind::Async},
    {"list_depts", {}, RunKind::Sync},
    {"trash_order", {{"orderId", ArgKind::Text}}, RunKind::Async},
    {"ceo_pending", {}, RunKind::Sync},
    {"reveal_path", {{"path", ArgKind::Text}}, RunKind::Sync},
    {"make_ticket", {{"task", ArgKind::Text}, {"scope", ArgKind::Text}, {"success", ArgKind::Text}, {"to", ArgKind::Text}, {"slug", ArgKind::TextOpt}}, RunKind::Sync},
    {"app_version", {}, RunKind::Sync},
    {"trash_delete", {{"confirmId", ArgKind::Text}, {"names", ArgKind::TextArray}, {"digest", ArgKind::Text}}, RunKind::Async},
    {"start_master", {}, RunKind::Async},
    {"learn_status", {}, RunKind::Async},
    {"check_update", {}, RunKind::Async},
    {"drain_verify", {{"timeout", ArgKind::U64}}, RunKind::Async},
    {"boot_verdict", {}, RunKind::Sync},
    {"daemon_status", {{"socket", ArgKind::TextOpt}}, RunKind::Async},
    {"list_surfaces", {{"socket", ArgKind::TextOpt}}, RunKind::Async},
    {"close_surface", {{"socket", ArgKind::TextOpt}, {"surfaceId", ArgKind::U64}}, RunKind::Async},
    {"feed_list_all", {{"status", ArgKind::TextOpt}}, RunKind::Async},
    {"office_health", {}, RunKind::Async},
    {"home_dir_path", {}, RunKind::Sync},
    {"skill_out_dir", {}, RunKind::Sync},
    {"rotate_daemon", {{"force", ArgKind::Bool}, {"skipDrain", ArgKind::Bool}}, RunKind::Async},
    {"perm_warnings", {}, RunKind::Sync},
    {"control_skills", {{"window", ArgKind::TextOpt}}, RunKind::Async},
    {"control_alerts", {}, RunKind::Async},
    {"control_weekly", {}, RunKind::Async},
    {"create_surface", {{"socket", ArgKind::TextOpt}, {"cwd", ArgKind::TextOpt}, {"title", ArgKind::TextOpt}, {"rows", ArgKind::U16}, {"cols", ArgKind::U16}}, RunKind::Async},
    {"rename_surface", {{"socket", ArgKind::TextOpt}, {"surfaceId", ArgKind::U64}, {"title", ArgKind::Text}}, RunKind::Async},
    {"resize_surface", {{"socket", ArgKind::TextOpt}, {"surfaceId", ArgKind::U64}, {"rows", ArgKind::U16}, {"cols", ArgKind::U16}}, RunKind::Async},
    {"attach_surface", {{"socket", ArgKind::TextOpt}, {"surfaceId", ArgKind::U64}}, RunKind::Async},
    {"read_text_head", {{"path", ArgKind::Text}, {"maxBytes", ArgKind::U64Opt}}, RunKind::Sync},
    {"install_update", {{"force", ArgKind::Bool}}, RunKind::Async},
    {"dept_tombstones", {}, RunKind::Async},
    {"fresh_start_ack", {}, RunKind::Sync},
    {"onboard_notices", {}, RunKind::Sync},
    {"claude_autostart", {}, RunKind::Async},
    {"control_sessions", {{"window", ArgKind::TextOpt}, {"redact", ArgKind::BoolOpt}}, RunKind::Async},
    {"stop_dept_daemon", {{"name", ArgKind::Text}}, RunKind::Async},
    {"bundle_integrity", {}, RunKind::Sync},
    {"start_dept_master", {{"socket", ArgKind::Text}}, RunKind::Async},
    {"control_analytics", {{"window", ArgKind::TextOpt}}, RunKind::Async},
    {"control_dashboard", {}, RunKind::Async},
    {"save_pasted_image", {{"dataB64", ArgKind::Text}, {"ext", ArgKind::Text}}, RunKind::Sync},
    {"ime_debug_enabled", {}, RunKind::Sync},
    {"app_mouse_enabled", {}, RunKind::Sync},
    {"check_pack_update", {{"manifestUrl", ArgKind::TextOpt}}, RunKind::Async},
    {"smart_app_control", {}, RunKind::Async},
    {"fresh_start_check", {}, RunKind::Sync},
    {"reset_gate_status", {}, RunKind::Sync},
    {"read_dept_catalog", {}, RunKind::Sync},
    {"trash_preview_poll", {{"jobId", ArgKind::Text}}, RunKind::Async},
    {"read_board_catalog", {}, RunKind::Sync},
    {"usage_accounts_all", {}, RunKind::Async},
    {"live_session_count", {}, RunKind::Async},
    {"launch_dept_daemon", {{"name", ArgKind::Text}}, RunKind::Async},
    {"agent_install_view", {}, RunKind::Async},
    {"rotate_dept_daemon", {{"name", ArgKind::Text}, {"force", ArgKind::Bool}, {"skipDrain", ArgKind::Bool}}, RunKind::Async},
    {"cli_install_status", {}, RunKind::Async},
    {"repair_revert_last", {{"socket", ArgKind::TextOpt}}, RunKind::Async},
    {"trash_preview_start", {{"names", ArgKind::TextArray}}, RunKind::Async},
    {"ceo_promotion_drift", {}, RunKind::Sync},
    {"promote_pending_ceo", {}, RunKind::Async},
    {"resource_gate_check", {}, RunKind::Sync},
    {"install_pack_update", {{"manifestUrl", ArgKind::TextOpt}, {"from", ArgKind::TextOpt}}, RunKind::Async},
    {"agent_install_retry", {{"selected", ArgKind::TextArray}}, RunKind::Sync},
    {"install_cli_to_path", {}, RunKind::Async},
    {"claude_missing_hint", {}, RunKind::Async},
    {"control_session_star", {{"sessionId", ArgKind::Text}, {"starred", ArgKind::Bool}, {"note", ArgKind::TextOpt}}, RunKind::Async},
    {"start_surface_stream", {{"socket", ArgKind::TextOpt}, {"surfaceId", ArgKind::U64}}, RunKind::Async},
    {"repair_office_assets", {{"manual", ArgKind::BoolOpt}}, RunKind::Async},
    {"allocate_dept_daemon", {{"catalogKey", ArgKind::TextOpt}, {"teamSpec", ArgKind::TeamOpt}, {"progressId", ArgKind::TextOpt}}, RunKind::Async},
    {"agent_install_status", {}, RunKind::Sync},
    {"repair_approval_list", {{"socket", ArgKind::TextOpt}}, RunKind::Async},
    {"approve_ceo_promotion", {}, RunKind::Async},
    {"control_cost_baseline", {{"window", ArgKind::TextOpt}}, RunKind::Async},
    {"update_attempt_report", {}, RunKind::Async},
    {"agent_install_consent", {{"action", ArgKind::Text}, {"selected", ArgKind::TextArray}}, RunKind::Sync},
    {"factory_reset_preview", {}, RunKind::Async},
    {"factory_reset_execute", {{"purgeLocal", ArgKind::Bool}}, RunKind::Async},
    {"open_privacy_settings", {{"target", ArgKind::Text}}, RunKind::Sync},
    {"resolve_list_endpoints", {{"endpoints", ArgKind::TextOrNullArray}}, RunKind::Sync},
    {"ensure_dept_forwarders", {}, RunKind::Sync},
    {"control_session_detail", {{"sessionId", ArgKind::Text}}, RunKind::Async},
    {"autotest_patch_install", {}, RunKind::Sync},
    {"factory_reset_quit_app", {}, RunKind::Sync},
    {"repair_approval_decide", {{"requestId", ArgKind::Text}, {"decision", ArgKind::Text}, {"socket", ArgKind::TextOpt}}, RunKind::Async},
    {"probe_rotation_binaries", {{"includeMain", ArgKind::BoolOpt}, {"includeDepartments", ArgKind::BoolOpt}}, RunKind::Async},
    {"uninstall_cli_from_path", {}, RunKind::Async},
    {"dept_tombstone_by_socket", {{"socket", ArgKind::Text}, {"name", ArgKind::TextOpt}}, RunKind::Async},
    {"win_wheel_guard_disabled", {}, RunKind::Sync},
    {"agent_install_open_terms", {{"cli", ArgKind::Text}, {"index", ArgKind::U64}}, RunKind::Sync},
    {"stop_dept_daemon_by_socket", {{"socket", ArgKind::Text}}, RunKind::Async},
    {"purge_dept_daemon_by_socket", {{"socket", ArgKind::Text}}, RunKind::Async},
    {"bundle_edits_pending_notices", {}, RunKind::Async},
    {"dept_purge_preview_by_socket", {{"socket", ArgKind::Text}}, RunKind::Sync},
    {"update_checked_launch_enabled", {}, RunKind::Async},
  };
  return table;
}

// How a JSON value is named in a reader message.
std::string unexpected_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string:
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + unexpected_text(v) + ", expected " + std::string(expected);
}

std::expected<json, std::string> read_unsigned(const json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0) {
    return read_unsigned(json(v.get<std::uint64_t>()), max, expected);
  }
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) {
      return std::unexpected("invalid value: " + unexpected_text(v) + ", expected " + std::string(expected));
    }
    return v;
  }
  if (v.is_number_integer()) {  // negative
    return std::unexpected("invalid value: " + unexpected_text(v) + ", expected " + std::string(expected));
  }
  return std::unexpected(invalid_type(v, expected));
}

std::expected<json, std::string> read_team(const json& v) {
  static const char* fields[] = {"id", "display", "purpose"};
  json team = json::object();
  if (v.is_object()) {
    for (const char* f : fields) {
      auto it = v.find(f);
      if (it == v.end()) return std::unexpected(fmt::format("missing field `{}`", f));
      if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
      team[f] = *it;
    }
    return team;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (i >= v.size()) {
        return std::unexpected(fmt::format("invalid length {}, expected struct TeamSpec with 3 elements", v.size()));
      }
      if (!v[i].is_string()) return std::unexpected(invalid_type(v[i], "a string"));
      team[fields[i]] = v[i];
    }
    if (v.size() != 3) {
      return std::unexpected(fmt::format("invalid length {}, expected struct TeamSpec with 3 elements", v.size()));
    }
    return team;
  }
  return std::unexpected(invalid_type(v, "struct TeamSpec"));
}

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> out;
  for (const auto& r : rows()) {
    CommandSpec spec{r.name, r.args, r.run, {}, {}};
    bind_command_body(spec);
    out.push_back(std::move(spec));
  }
  return out;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  static const std::map<std::string, const CommandSpec*, std::less<>> index = [] {
    std::map<std::string, const CommandSpec*, std::less<>> m;
    for (const auto& c : command_table()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::expected<std::optional<json>, std::string> read_arg_value(ArgKind kind, const json* value) {
  bool optional = kind == ArgKind::TextOpt || kind == ArgKind::BoolOpt || kind == ArgKind::U64Opt ||
                  kind == ArgKind::TeamOpt;
  if (!value || (optional && value->is_null())) return std::optional<json>();
  const json& v = *value;
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::TextOpt:
      if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
      return std::optional<json>(v);
    case ArgKind::Bool:
    case ArgKind::BoolOpt:
      if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
      return std::optional<json>(v);
    case ArgKind::U64:
    case ArgKind::U64Opt: {
      auto r = read_unsigned(v, UINT64_MAX, "u64");
      if (!r) return std::unexpected(r.error());
      return std::optional<json>(*r);
    }
    case ArgKind::U16: {
      auto r = read_unsigned(v, 65535, "u16");
      if (!r) return std::unexpected(r.error());
      return std::optional<json>(*r);
    }
    case ArgKind::TextArray:
    case ArgKind::TextOrNullArray: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      for (const auto& item : v) {
        if (item.is_string() || (kind == ArgKind::TextOrNullArray && item.is_null())) continue;
        return std::unexpected(invalid_type(item, kind == ArgKind::TextArray ? "a string" : "a string or null"));
      }
      return std::optional<json>(v);
    }
    case ArgKind::TeamOpt: {
      auto r = read_team(v);
      if (!r) return std::unexpected(r.error());
      return std::optional<json>(*r);
    }
  }
  return std::unexpected(std::string("unknown argument kind"));
}

std::expected<Args, std::string> read_args(const CommandSpec& spec, const json& args) {
  Args out;
  for (const auto& a : spec.args) {
    const json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(a.key);
      if (it != args.end()) value = &*it;
    }
    bool required = a.kind == ArgKind::Text || a.kind == ArgKind::Bool || a.kind == ArgKind::U64 ||
                    a.kind == ArgKind::U16 || a.kind == ArgKind::TextArray ||
                    a.kind == ArgKind::TextOrNullArray;
    if (!value && required) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                         a.key, spec.name, spec.name, a.key));
    }
    auto read = read_arg_value(a.kind, value);
    if (!read) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", a.key, spec.name, read.error()));
    }
    if (*read) out.emplace(a.key, std::move(**read));
  }
  return out;
}

std::string not_built_text(std::string_view name) { return "not_built: " + std::string(name); }

bool invoke_dispatch(const AppHandle& app, std::string_view name, const json& args, Responder respond) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  if (spec->run == RunKind::Sync) {
    auto read = read_args(*spec, args);
    if (!read) {
      respond(std::unexpected(read.error()));
    } else if (spec->sync_body) {
      Outcome out;
      try {
        out = spec->sync_body(app, *read);
      } catch (const std::exception& e) {
        out = std::unexpected(std::string("internal error: ") + e.what());
      }
      respond(std::move(out));
    } else {
      respond(std::unexpected(not_built_text(spec->name)));
    }
    return true;
  }
  asio::co_spawn(
      app.executor(),
      [app, spec, args, respond = std::move(respond)]() -> Awaitable<void> {
        auto read = read_args(*spec, args);
        if (!read) {
          respond(std::unexpected(read.error()));
          co_return;
        }
        if (!spec->async_body) {
          respond(std::unexpected(not_built_text(spec->name)));
          co_return;
        }
        Outcome out;
        try {
          out = co_await spec->async_body(app, std::move(*read));
        } catch (const std::exception& e) {
          out = std::unexpected(std::string("internal error: ") + e.what());
        }
        respond(std::move(out));
      },
      asio::detached);
  return true;
}

}  // namespace vuk_app
