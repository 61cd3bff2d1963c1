#include "autopilot.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "atomic_write.hpp"
#include "json_reader.hpp"
#include "show.hpp"
#include "utf8.hpp"
#include "platform/proc.hpp"
#include "wire.hpp"

namespace vukd {
namespace {

void log_line(const std::string& line) { (void)!std::fwrite(line.data(), 1, line.size(), stderr); }

}  // namespace

nlohmann::json serialize_pause_record(const AutopilotPause& r) {
  nlohmann::json j = nlohmann::json::object();
  j["since"] = r.since;
  if (r.reason) j["reason"] = *r.reason;
  if (r.actor_pid) j["actor_pid"] = *r.actor_pid;
  if (r.actor_surface) j["actor_surface"] = *r.actor_surface;
  if (r.actor_role) j["actor_role"] = *r.actor_role;
  return j;
}

std::string autopilot_damage_line(const std::string& detail) {
  return fmt::format("[vukd] autopilot.json 손상 — 동결 유지 · vuk resume 로 해제 ({})\n", detail);
}

AutopilotLoad read_autopilot_file(const std::filesystem::path& file, double now) {
  AutopilotLoad out;
  auto frozen = [&](std::string detail) {
    out.paused = true;
    out.record = AutopilotPause{now, {}, {}, {}, {}};
    out.damage = std::move(detail);
    return out;
  };

  auto bytes = vuk::platform::read_small_file(file.string());
  if (!bytes && errno == ENOENT) return out;
  if (!bytes) return frozen("읽기 실패: " + vuk::show::os_error(errno));
  const std::string& text = *bytes;
  if (!vuk::utf8::valid(text)) return frozen("읽기 실패: stream did not contain valid UTF-8");
  auto parsed = vuk::json::parse(text);
  if (!parsed) return frozen("JSON 파싱 실패: " + parsed.error());
  const nlohmann::json& j = *parsed;
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  const nlohmann::json* paused = member("paused");
  if (!paused || !paused->is_boolean()) return frozen("paused 불리언 부재");
  if (!paused->get<bool>()) return out;

  AutopilotPause r;
  const nlohmann::json* since = member("since");
  r.since = since && since->is_number() ? since->get<double>() : now;
  if (const auto* v = member("reason"); v && v->is_string()) {
    auto t = vuk::utf8::trim(v->get_ref<const std::string&>());
    if (!t.empty()) r.reason = std::string(t);
  }
  if (const auto* v = member("actor_role"); v && v->is_string()) r.actor_role = v->get<std::string>();
  if (const auto* v = member("actor_pid"); v && v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX)
    r.actor_pid = static_cast<uint32_t>(v->get<uint64_t>());
  if (const auto* v = member("actor_surface"); v && v->is_number_unsigned())
    r.actor_surface = v->get<uint64_t>();
  out.paused = true;
  out.record = std::move(r);
  return out;
}

void Autopilot::load(const AutopilotLoad& loaded) {
  std::lock_guard lk(record_mu_);
  record_ = loaded.record;
  paused_.store(loaded.paused, std::memory_order_release);
}

std::optional<AutopilotPause> Autopilot::record() const {
  std::lock_guard lk(record_mu_);
  return record_;
}

double Autopilot::begin_pause(double now, std::optional<std::string> reason,
                              std::optional<uint32_t> actor_pid) {
  {
    std::lock_guard lk(record_mu_);
    record_ = AutopilotPause{now, std::move(reason), actor_pid, {}, {}};
  }
  paused_.store(true, std::memory_order_release);
  return now;
}

void Autopilot::set_actor(double since, std::optional<uint64_t> surface, std::optional<std::string> role) {
  std::lock_guard lk(record_mu_);
  if (!record_ || record_->since != since) return;
  record_->actor_surface = surface;
  record_->actor_role = std::move(role);
}

void Autopilot::clear() {
  paused_.store(false, std::memory_order_release);
  std::lock_guard lk(record_mu_);
  record_.reset();
}

std::expected<void, std::string> Autopilot::persist() {
  std::lock_guard persist(persist_mu_);
  std::optional<AutopilotPause> rec = record();
  const bool on = paused();
  nlohmann::json j = nlohmann::json::object();
  if (on && rec) j = serialize_pause_record(*rec);
  j["paused"] = on && rec.has_value();
  vuk::AtomicWriteOptions opts;
  opts.durable = true;
  auto written = vuk::write_atomic(file_, vuk::wire::dump_compact(j), opts);
  if (!written) {
    log_line(fmt::format("[vukd] autopilot.json 영속 실패({}) — 디스크에는 직전 완본이 남는다\n",
                         written.error().message));
    return std::unexpected(written.error().message);
  }
  return {};
}

}  // namespace vukd
