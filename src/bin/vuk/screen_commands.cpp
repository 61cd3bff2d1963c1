#include "screen_commands.hpp"

#include <chrono>
#include <cstdio>

#include "output.hpp"
#include "wire.hpp"

namespace vuk::tool {

namespace {

std::string member_json(const Json& obj, const char* key) {
  if (!obj.is_object()) return "null";
  auto it = obj.find(key);
  return it == obj.end() ? "null" : wire::dump_compact(*it);
}

std::string member_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<void, std::string> run_read_screen(std::uint64_t surface_id, const cli::ReadScreen& args) {
  Json params = Json::object();
  params["surface_id"] = surface_id;
  if (args.composer) {
    params["composer"] = true;
  } else if (args.since) {
    params["since_line"] = *args.since;
    params["max_lines"] = args.max_lines;
  } else {
    params["lines"] = args.lines ? Json(*args.lines) : Json(nullptr);
  }
  auto reply = rpc_call_and_print("surface.read_text", params);
  if (!reply) return std::unexpected(reply.error());
  if (args.composer) {
    Json out = Json::object();
    out["text"] = member_text(*reply, "text");
    out["composer"] = reply->is_object() && reply->contains("composer") ? (*reply)["composer"] : Json(nullptr);
    if (reply->is_object() && reply->contains("quiet_secs")) out["quiet_secs"] = (*reply)["quiet_secs"];
    out_line(wire::dump_compact(out));
    return {};
  }
  if (args.since) {
    std::string text = member_text(*reply, "text");
    if (!text.empty()) out_line(text);
    err_line("[next_cursor=" + member_json(*reply, "next_cursor") + " latest=" + member_json(*reply, "latest_cursor") +
             " truncated=" + member_json(*reply, "truncated") + "]");
    return {};
  }
  out_line(member_text(*reply, "text"));
  return {};
}

CallOutcome watch_request(std::uint64_t surface_id, const cli::Watch& args) {
  Json params = Json::object();
  params["surface_id"] = surface_id;
  params["pattern"] = args.until;
  params["timeout_secs"] = args.timeout;
  params["since_line"] = args.since ? Json(*args.since) : Json(nullptr);
  return rpc_call_and_print("surface.wait_for", params);
}

int run_watch(std::uint64_t surface_id, const cli::Watch& args) {
  auto reply = watch_request(surface_id, args);
  if (!reply) {
    err_line("error: " + reply.error());
    return 1;
  }
  const Json& r = *reply;
  bool matched = r.is_object() && r.contains("matched") && r["matched"].is_boolean() && r["matched"].get<bool>();
  if (matched) {
    out_line(member_text(r, "line"));
    err_line("[matched line " + member_json(r, "line_no") + " — next_cursor=" + member_json(r, "next_cursor") + "]");
    return 0;
  }
  std::string reason = "?";
  if (r.is_object() && r.contains("reason") && r["reason"].is_string()) reason = r["reason"].get<std::string>();
  err_line("[no match: " + reason + " — next_cursor=" + member_json(r, "next_cursor") + "]");
  return 3;
}

std::optional<ScreenText> read_screen_text(std::uint64_t surface_id) {
  Json params = Json::object();
  params["surface_id"] = surface_id;
  auto reply = rpc_call_and_print("surface.read_text", params);
  if (!reply || !reply->is_object() || !reply->contains("text") || !(*reply)["text"].is_string()) return std::nullopt;
  ScreenText out{(*reply)["text"].get<std::string>(), std::nullopt};
  if (reply->contains("rows") && (*reply)["rows"].is_number_unsigned()) out.rows = (*reply)["rows"].get<std::uint64_t>();
  return out;
}

std::optional<std::string> screen_text(std::uint64_t surface_id) {
  auto s = read_screen_text(surface_id);
  if (!s) return std::nullopt;
  return s->text;
}

std::expected<std::string, std::string> read_lines_on_socket(const std::string& socket, std::optional<Seconds> timeout,
                                                             std::uint64_t surface_id, std::uint64_t lines) {
  Json params = Json::object();
  params["surface_id"] = surface_id;
  params["lines"] = lines;
  auto reply = rpc_call_on_socket(socket, "surface.read_text", params, timeout);
  if (!reply) return std::unexpected(reply.error());
  return member_text(*reply, "text");
}

double unix_now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  double s = std::chrono::duration<double>(d).count();
  return s < 0 ? 0 : s;
}

}  // namespace vuk::tool
