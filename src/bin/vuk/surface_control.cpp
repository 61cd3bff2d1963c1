#include "surface_control.hpp"

#include "output.hpp"
#include "pipe_names.hpp"
#include "utf8.hpp"
#include "wire.hpp"

namespace vuk::tool {

namespace {

constexpr std::size_t kMaxTitleChars = 120;

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::string member_json(const Json& obj, const char* key) {
  if (!obj.is_object()) return "null";
  auto it = obj.find(key);
  return it == obj.end() ? "null" : wire::dump_compact(*it);
}

std::optional<std::string> member_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<Json, std::string> on_surface(const char* method, std::uint64_t surface_id, Json params = Json::object()) {
  params["surface_id"] = surface_id;
  return rpc_call_and_print(method, params);
}

}  // namespace

std::expected<void, std::string> run_list() {
  auto reply = rpc_call_and_print("surface.list", Json::object());
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object() || !reply->contains("surfaces") || !(*reply)["surfaces"].is_array()) return {};
  for (const auto& row : (*reply)["surfaces"]) {
    out_line(member_text(row, "surface_ref").value_or("?") + "\trole=" + member_text(row, "role").value_or("-") +
             "\tpid=" + member_json(row, "pid") + "\texited=" + member_json(row, "exited") + "\t" +
             member_text(row, "title").value_or("") + "\t" + member_text(row, "cwd").value_or(""));
  }
  return {};
}

std::expected<void, std::string> run_new_surface(const NewSurfaceArgs& args) {
  Json params = Json::object();
  params["cwd"] = text_or_null(args.cwd);
  params["cmd"] = text_or_null(args.cmd);
  params["title"] = text_or_null(args.title);
  params["role"] = text_or_null(args.role);
  params["rows"] = args.rows;
  params["cols"] = args.cols;
  auto reply = rpc_call_and_print("surface.create", params);
  if (!reply) return std::unexpected(reply.error());
  out_line(member_text(*reply, "surface_ref").value_or("?"));
  return {};
}

std::expected<std::string, std::string> clean_title(const std::string& title) {
  // On well-formed UTF-8 the control characters are the bytes below 0x20, 0x7F, and the
  // two-byte sequences C2 80 to C2 9F.
  std::string text = utf8::lossy(title);
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) continue;
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    kept += text[i];
  }
  std::string cleaned(utf8::trim(kept));
  std::size_t chars = utf8::scalar_count(cleaned);
  if (chars > kMaxTitleChars)
    return std::unexpected("title too long: " + std::to_string(chars) +
                           " characters after dropping control characters (max " + std::to_string(kMaxTitleChars) + ")");
  return cleaned;
}

std::expected<void, std::string> run_set_title(std::uint64_t surface_id, const std::string& cleaned_title) {
  Json params = Json::object();
  params["title"] = cleaned_title;
  auto reply = on_surface("surface.rename", surface_id, params);
  if (!reply) return std::unexpected(reply.error());
  auto title = member_text(*reply, "title");
  if (title && !title->empty()) out_line(surface_label(surface_id) + " title=" + *title);
  else out_line(surface_label(surface_id) + " title reset to the automatic one");
  return {};
}

std::expected<void, std::string> run_resize(std::uint64_t surface_id, std::uint16_t rows, std::uint16_t cols) {
  Json params = Json::object();
  params["rows"] = rows;
  params["cols"] = cols;
  auto reply = on_surface("surface.resize", surface_id, params);
  if (!reply) return std::unexpected(reply.error());
  out_line("OK");
  return {};
}

std::expected<void, std::string> run_quiesce(std::uint64_t surface_id, bool on) {
  Json params = Json::object();
  params["on"] = on;
  auto reply = on_surface("surface.quiesce", surface_id, params);
  if (!reply) return std::unexpected(reply.error());
  out_line(surface_label(surface_id) + " quiescing=" + (on ? "on" : "off"));
  return {};
}

std::expected<void, std::string> run_close_surface(bool reap, const std::string& reference, std::uint64_t surface_id) {
  Json params = Json::object();
  if (reap) params["cause"] = "reap";
  auto reply = on_surface("surface.close", surface_id, params);
  if (!reply) return std::unexpected(reply.error());
  out_line("closed " + reference + " (descendants killed" + (reap ? ", reap" : "") + ")");
  return {};
}

int run_reap_surface(const std::string& reference) {
  auto id = parse_surface_ref(reference);
  if (!id) {
    err_line("error: invalid surface ref: " + reference);
    return 1;
  }
  auto reply = on_surface("surface.reap", *id);
  if (!reply) {
    err_line("error: " + reply.error());
    return reply.error().compare(0, 12, "reap_denied:") == 0 ? 7 : 1;
  }
  std::string released;
  if (auto role = member_text(*reply, "role")) released = ", role " + *role + " released";
  out_line("reaped " + reference + " (manual reclaim" + released + ")");
  return 0;
}

int run_reap_due(const std::string& reference) {
  auto id = parse_surface_ref(reference);
  if (!id) {
    err_line("error: invalid surface ref: " + reference);
    return 1;
  }
  auto reply = on_surface("surface.reap_due", *id);
  if (!reply) {
    err_line("error: " + reply.error());
    return 1;
  }
  const Json& r = *reply;
  bool same = r.is_object() && r.contains("surface_id") && r["surface_id"].is_number_unsigned() &&
              r["surface_id"].get<std::uint64_t>() == *id;
  auto outcome = member_text(r, "outcome");
  auto reason = member_text(r, "reason");
  bool valid = outcome == std::optional<std::string>("gone") || outcome == std::optional<std::string>("reaped") ||
               (outcome == std::optional<std::string>("deferred") && reason && !reason->empty());
  if (!same || !valid) {
    err_line("error: invalid surface.reap_due response");
    return 1;
  }
  out_line(wire::dump_compact(r));
  return 0;
}

}  // namespace vuk::tool
