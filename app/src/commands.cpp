#include "commands.hpp"

#include "dept_registry.hpp"
#include "event_forwarder.hpp"

namespace vuk_app {

namespace {

std::optional<std::string> opt_text(const Args& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  return it->second.get<std::string>();
}

std::string text(const Args& args, const char* key) { return args.at(key).get<std::string>(); }

const std::map<std::string, SyncBody>& sync_bodies() {
  static const std::map<std::string, SyncBody> bodies = {
      {"list_depts", [](const AppHandle&, const Args&) { return list_depts(); }},
      {"read_dept_catalog", [](const AppHandle&, const Args&) { return read_dept_catalog(); }},
      {"dept_purge_preview_by_socket",
       [](const AppHandle&, const Args& a) { return dept_purge_preview_by_socket(text(a, "socket")); }},
      {"ensure_dept_forwarders",
       [](const AppHandle& app, const Args&) -> Outcome {
         ensure_dept_forwarders(app);
         return json(nullptr);
       }},
  };
  return bodies;
}

const std::map<std::string, AsyncBody>& async_bodies() {
  static const std::map<std::string, AsyncBody> bodies = {
      {"dept_tombstones", [](AppHandle, Args) { return dept_tombstones(); }},
      {"dept_tombstone_by_socket",
       [](AppHandle, Args a) { return dept_tombstone_by_socket(text(a, "socket"), opt_text(a, "name")); }},
      {"daemon_status",
       [](AppHandle, Args a) {
         std::string socket = opt_text(a, "socket").value_or(socket_name().path);
         return parse_daemon_reply(std::move(socket), "system.identify", json::object());
       }},
  };
  return bodies;
}

}  // namespace

void bind_command_body(CommandSpec& spec) {
  if (spec.run == RunKind::Sync) {
    if (auto it = sync_bodies().find(spec.name); it != sync_bodies().end()) spec.sync_body = it->second;
  } else {
    if (auto it = async_bodies().find(spec.name); it != async_bodies().end()) spec.async_body = it->second;
  }
}

}  // namespace vuk_app
