#include "state_files.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include "env.hpp"
#include "utf8.hpp"
#include "platform/proc.hpp"

namespace vukd {
namespace {

namespace js = vuk::json;

// The whole file as UTF-8 text; none on any failure.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file) {
  auto out = vuk::platform::read_small_file(file.string());
  if (!out || !vuk::utf8::valid(*out)) return std::nullopt;
  return std::move(*out);
}

template <class T>
std::optional<std::vector<T>> read_record_list(const std::filesystem::path& file, const js::Record<T>& rec) {
  auto text = read_utf8_file(file);
  if (!text) return std::nullopt;
  auto list = js::list_of(rec.kind());
  js::TextReader r(*text);
  auto out = list.from_text(r);
  if (!out || !r.end()) return std::nullopt;
  return std::move(*out);
}

uint64_t int_setting(std::string_view name, uint64_t dflt) {
  auto v = vuk::env_compat(name);
  if (!v) return dflt;
  auto f = parse_setting_float(*v);
  return f ? saturating_u64(*f) : dflt;
}

}  // namespace

const js::Record<PersistedWriteHold>& write_hold_record() {
  static const js::Record<PersistedWriteHold> rec(
      "PersistedWriteHold",
      {js::required("kind", &PersistedWriteHold::kind, js::text()),
       js::required("reason", &PersistedWriteHold::reason, js::text()),
       js::required("request_id", &PersistedWriteHold::request_id, js::text()),
       js::required("entry_ids", &PersistedWriteHold::entry_ids, js::list_of(js::text())),
       js::required("body_offset", &PersistedWriteHold::body_offset, js::u64()),
       js::required("held_at", &PersistedWriteHold::held_at, js::f64())});
  return rec;
}

const js::Record<PersistedHeldBody>& held_body_record() {
  static const js::Record<PersistedHeldBody> rec(
      "PersistedHeldBody",
      {js::required("request_id", &PersistedHeldBody::request_id, js::text()),
       js::required("surface_id", &PersistedHeldBody::surface_id, js::u64()),
       js::optional("role", &PersistedHeldBody::role, js::text()),
       js::required("held_at", &PersistedHeldBody::held_at, js::f64()),
       js::required("chars", &PersistedHeldBody::chars, js::u64()),
       js::required("text_sha256", &PersistedHeldBody::text_sha256, js::text())});
  return rec;
}

std::map<std::string, PersistedWriteHold> load_write_holds(const std::filesystem::path& file) {
  std::map<std::string, PersistedWriteHold> out;
  auto holds = read_record_list(file, write_hold_record());
  if (!holds) return out;
  for (const auto& h : *holds)
    for (const auto& id : h.entry_ids) out.insert_or_assign(id, h);
  return out;
}

std::vector<PersistedHeldBody> load_held_bodies(const std::filesystem::path& file) {
  auto bodies = read_record_list(file, held_body_record());
  return bodies ? std::move(*bodies) : std::vector<PersistedHeldBody>{};
}

std::optional<double> parse_setting_float(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (p != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large in magnitude is infinite; too small is zero.
    const bool neg = s.front() == '-';
    const bool tiny = s.find_first_of("eE") != std::string_view::npos &&
                      s.find('-', s.find_first_of("eE")) != std::string_view::npos;
    if (tiny) return neg ? -0.0 : 0.0;
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

uint64_t saturating_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

DaemonSettings read_daemon_settings() {
  DaemonSettings s;
  auto lang = vuk::env_var("LANG");
  std::string upper = lang.value_or("");
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  s.lang = upper.find("UTF") != std::string::npos ? *lang : "en_US.UTF-8";

  const unsigned cpus = std::thread::hardware_concurrency();
  s.load_threshold = cpus ? 2.0 * cpus : 16.0;
  if (auto v = vuk::env_compat("VUK_LOAD_THRESHOLD"))
    if (auto f = parse_setting_float(*v)) s.load_threshold = *f;
  s.proc_threshold = int_setting("VUK_PROC_THRESHOLD", 50);
  s.dup_threshold = int_setting("VUK_DUP_THRESHOLD", 3);
  s.dup_endpoint_threshold = int_setting("VUK_DUP_ENDPOINT_THRESHOLD", 2);
  s.idle_seconds = int_setting("VUK_IDLE_SECONDS", 300);
  s.max_active_workers = int_setting("VUK_MAX_ACTIVE_WORKERS", 8);
  s.autokill_dup = vuk::env_compat("VUK_AUTOKILL_DUP") == std::optional<std::string>("1");
  s.approve_auto_route = vuk::env_compat("VUK_APPROVE_AUTO_ROUTE") == std::optional<std::string>("1");
  return s;
}

std::string make_instance_tag(double started_at, uint32_t pid) {
  return fmt::format("{:x}-{:x}", saturating_u64(started_at), pid);
}

}  // namespace vukd
