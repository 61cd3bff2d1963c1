#include "params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "env.hpp"
#include "pipe_names.hpp"
#include "utf8.hpp"

namespace vukd {

std::string missing(std::string_view key) { return fmt::format("missing {}", key); }

const Json* param(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<uint64_t> json_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<uint64_t> parse_u64_text(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string> param_text(const Json& params, std::string_view key) {
  const Json* v = param(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<uint64_t> param_u64(const Json& params, std::string_view key) {
  const Json* v = param(params, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return parse_u64_text(v->get_ref<const std::string&>());
  return json_unsigned(*v);
}

std::optional<uint64_t> surface_ref_param(const Json& v) {
  if (v.is_string()) return vuk::parse_surface_ref(v.get_ref<const std::string&>());
  return json_unsigned(v);
}

std::optional<uint64_t> param_surface_id(const Json& params) {
  const Json* v = param(params, "surface_id");
  return v ? surface_ref_param(*v) : std::nullopt;
}

bool param_flag(const Json& params, std::string_view key) {
  const Json* v = param(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::expected<uint16_t, std::string> param_dimension(const Json& params, std::string_view name,
                                                     uint16_t dflt, uint16_t max) {
  auto v = param_u64(params, name);
  if (!v) return dflt;
  if (*v >= 1 && *v <= max) return static_cast<uint16_t>(*v);
  return std::unexpected(fmt::format("{} out of range (1..={}): {}", name, max, *v));
}

std::expected<bool, std::string> param_redact(const Json& params) {
  const Json* v = param(params, "redact");
  if (v && v->is_boolean() && v->get<bool>()) return true;
  if (v && !v->is_null() && !v->is_boolean())
    return std::unexpected(std::string("redact must be a JSON boolean (got a non-boolean)"));
  return vuk::env_switch_is("VUK_CONTROL_REDACT", "1");
}

bool param_truthy(std::optional<std::string_view> text) {
  if (!text) return false;
  auto t = vuk::utf8::trim(*text);
  return t == "1" || t == "true";
}

std::optional<std::string> boot_gates_filter(std::optional<std::string> seat_token) {
  if (vuk::env_compat(vuk::ENV_BOOT_GATES) == std::optional<std::string>("0")) return std::nullopt;
  return seat_token;
}

std::optional<uint64_t> parse_fire_id(double daemon_started_at, uint64_t surface_id,
                                      std::string_view text) {
  text = vuk::utf8::trim(text);
  auto c1 = text.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  auto c2 = text.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  auto start = parse_u64_text(text.substr(0, c1));
  auto seat = parse_u64_text(text.substr(c1 + 1, c2 - c1 - 1));
  auto fire = parse_u64_text(text.substr(c2 + 1));
  if (!start || !seat || !fire) return std::nullopt;
  uint64_t own_start = 0;
  if (std::isnan(daemon_started_at) || daemon_started_at <= 0) {
    own_start = 0;
  } else if (daemon_started_at >= 18446744073709551616.0) {
    own_start = std::numeric_limits<uint64_t>::max();
  } else {
    own_start = static_cast<uint64_t>(daemon_started_at);
  }
  if (*start != own_start || *seat != surface_id) return std::nullopt;
  return fire;
}

bool is_submit_key(std::string_view key) { return key == "Enter" || key == "Return"; }

bool ends_with_line_break(std::string_view text) {
  return !text.empty() && (text.back() == '\r' || text.back() == '\n');
}

namespace {
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }
bool is_csi_final(char32_t c) { return c >= 64 && c <= 126; }

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> cps;
  vuk::utf8::for_each_scalar(text, [&](char32_t c) { cps.push_back(c); });
  return cps;
}
}  // namespace

bool has_no_visible_text(std::string_view text) {
  const auto cp = code_points(text);
  const size_t n = cp.size();
  size_t i = 0;
  while (i < n) {
    const char32_t c = cp[i];
    if (c == 0x1b && i + 1 < n) {
      const char32_t d = cp[i + 1];
      if (d == '[') {
        size_t j = i + 2;
        while (j < n && !is_csi_final(cp[j])) ++j;
        i = j + 1;
      } else if (d == ']') {
        size_t j = i + 2;
        while (j < n) {
          if (cp[j] == 0x07) {
            ++j;
            break;
          }
          if (cp[j] == 0x1b) {
            j += 2;
            break;
          }
          ++j;
        }
        i = j;
      } else {
        i += 2;
      }
      continue;
    }
    if (c == 0x9b) {
      size_t j = i + 1;
      while (j < n && !is_csi_final(cp[j])) ++j;
      i = j + 1;
      continue;
    }
    if (!is_control(c)) return false;
    ++i;
  }
  return true;
}

bool is_master_or_cso_role(std::string_view role) {
  return role == "master" || role.starts_with("cso");
}

bool reply_repeats_resolution(std::string_view decision, std::optional<std::string_view> a,
                              std::optional<std::string_view> b) {
  if (decision != "withdrawn" && decision != "answered") return false;
  return a && b && !a->empty() && *a == *b;
}

bool reply_decision_permitted(std::string_view decision, bool forced, bool allow_flag,
                              std::optional<uint64_t> reference, bool flag,
                              std::optional<std::string_view> id_a,
                              std::optional<std::string_view> id_b) {
  if (forced) return true;
  if (decision == "allow") return allow_flag;
  if (decision == "superseded")
    return reference && *reference != 0 && flag && id_a && id_b && *id_a == *id_b;
  return false;
}

size_t count_entries_for_surface(const std::vector<Json>& entries, uint64_t surface_id) {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const Json& e) {
    return json_u64_field(&e, "surface_id") == std::optional<uint64_t>(surface_id);
  }));
}

int return_absorb_decision(const ReturnAbsorbInputs& in) {
  if (in.window_secs == 0) return 0;
  if (!in.pair_return) return 1;
  if (!is_submit_key(in.key)) return 2;
  if (in.authoritative) return 3;
  if (!in.has_sender) return 4;
  if (!in.ticket_age_secs) return 5;
  const double whole = std::floor(*in.ticket_age_secs);
  if (whole >= static_cast<double>(in.window_secs)) return 6;
  if (in.queued) return 8;
  if (in.counter_g == 0 && in.counter_f != 0) return 9;
  return 8;
}

std::expected<std::string, std::string> strip_control_chars(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    const char32_t c = vuk::utf8::detail::next(text, i);
    if (!is_control(c)) kept.append(text.substr(at, i - at));
  }
  auto trimmed = vuk::utf8::trim(kept);
  const size_t n = vuk::utf8::scalar_count(trimmed);
  if (n > 120)
    return std::unexpected(fmt::format(
        "title too long: {} characters after dropping control characters (max 120)", n));
  return std::string(trimmed);
}

std::vector<std::pair<std::string, std::string>> spawn_env_without_seat_token(const Json& params) {
  std::vector<std::pair<std::string, std::string>> out;
  const Json* env = param(params, "env");
  if (!env || !env->is_object()) return out;
  for (const auto& [k, v] : env->items()) {
    if (k == "VUK_SEAT_TOKEN" || !v.is_string()) continue;
    out.emplace_back(k, v.get<std::string>());
  }
  return out;
}

std::optional<std::string> sender_from_param(std::optional<std::string> known, const Json& params) {
  if (known) return known;
  return param_text(params, "from");
}

std::optional<std::string> gui_click_id_param(std::optional<std::string> known, const Json& params) {
  if (known) return known;
  return param_text(params, "gui_click_id");
}

std::optional<uint64_t> json_u64_field(const Json* object, std::string_view name) {
  if (!object) return std::nullopt;
  const Json* v = param(*object, name);
  return v ? json_unsigned(*v) : std::nullopt;
}

std::optional<std::string> nonblank_or_none(std::optional<std::string> text) {
  if (!text || vuk::utf8::trim(*text).empty()) return std::nullopt;
  return text;
}

std::string trimmed_text(std::string_view text) { return std::string(vuk::utf8::trim(text)); }

Json surface_identity_json(uint64_t surface_id) {
  return Json{{"surface_id", surface_id}, {"surface_ref", vuk::surface_label(surface_id)}};
}

void sort_rows_by_surface_id(std::vector<Json>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return json_u64_field(&a, "surface_id").value_or(0) < json_u64_field(&b, "surface_id").value_or(0);
  });
}

std::string u64_to_string(uint64_t v) { return std::to_string(v); }

}  // namespace vukd
