#include "health_rules.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "env.hpp"
#include "utf8.hpp"

namespace vukd {

namespace {

constexpr std::size_t kMaskPasses = 8;
constexpr std::size_t kEvidenceChars = 200;
constexpr std::uint64_t kAlertEverySecs = 30;
constexpr double kWindowSecs = 60;
constexpr std::uint64_t kMaxPauseSecs = 3600;
constexpr std::uint32_t kMaxThreshold = 100;

// The texts that mark a line as the alert machinery's own talk, in the order tested.
constexpr std::array<std::string_view, 16> kMachineryTokens = {
    "alert.rate_limit", "alert.account_rate", "rate_limit:master:", "\xe2\x80\xb9health-rule",
    "health.alert",     "health.action",      "health.storm",       "watchdog.",
    "add-health-rule",  "health-rules",       "health.add_rule",    "health.list_rules",
    "recent_health",    "run_health_rules",   "rule=",              "\"rule\":",
};

bool wide_char(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0x3130 && c <= 0x318F) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x4E00 && c <= 0x9FFF);
}

// The code point that ends just before byte `pos`, or nothing at the start.
std::optional<char32_t> char_before(std::string_view s, std::size_t pos, std::size_t* start = nullptr) {
  if (pos == 0) return std::nullopt;
  std::size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && pos - i < 4) --i;
  std::size_t j = i;
  char32_t c = vuk::utf8::detail::next(s, j);
  if (start) *start = i;
  return c;
}

std::optional<char32_t> char_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return std::nullopt;
  return vuk::utf8::detail::next(s, pos);
}

bool quote_pair(char32_t b, char32_t a) {
  static constexpr std::pair<char32_t, char32_t> kPairs[] = {
      {U'"', U'"'},           {U'\'', U'\''},         {U'`', U'`'},           {0x00AB, 0x00BB},
      {0x2018, 0x2019},       {0x201C, 0x201D},       {0x300C, 0x300D},
  };
  for (auto [x, y] : kPairs)
    if (b == x && a == y) return true;
  return false;
}


}  // namespace

std::optional<HealthRule> default_health_rule(std::string_view name, std::string_view pattern) {
  auto re = vuk::Regex::compile(pattern);
  if (!re) return std::nullopt;
  return HealthRule{std::string(name), std::nullopt, std::move(*re), 300, 3};
}

std::vector<HealthRule> builtin_health_rules() {
  static const std::pair<std::string_view, std::string_view> kBuiltins[] = {
      {"not_logged_in", R"RX((?i)not logged in)RX"},
      {"auth_401", R"RX((?i)\b401\b.*(unauthorized|auth)|unauthorized.*\b401\b|authentication[_ ]?error)RX"},
      {"token_expired",
       R"RX((?i)(token|credential|session).{0,20}(expired|invalid)|expired.{0,20}(token|credential))RX"},
      {"login_required", R"RX((?i)(please|run).{0,30}(/login|log ?in again))RX"},
      {"rate_limited",
       R"RX((?i)rate.?limit(ed)?|too many requests|(?:^|[^\w,"'`“”‘’「」«»])429(?:$|[^\w,"'`“”‘’「」«»]|,(?:\D|$))|[:,{\[=]\s*"429"|you(?:'ve| have) hit your (?:weekly|usage|monthly spend) limit\b|you have exhausted your quota\b|RESOURCE_EXHAUSTED\b)RX"},
  };
  std::vector<HealthRule> out;
  for (auto [name, pattern] : kBuiltins)
    if (auto r = default_health_rule(name, pattern)) out.push_back(std::move(*r));
  return out;
}

std::string mask_health_line(std::string_view text, const std::vector<HealthRule>& rules) {
  std::string cur(text);
  for (std::size_t pass = 0; pass < kMaskPasses; ++pass) {
    for (const auto& r : rules) {
      if (auto m = r.pattern.find(cur)) cur.replace(m->start, m->end - m->start, kHealthMask);
    }
    cur = std::string(vuk::utf8::prefix_scalars(cur, kEvidenceChars));
    bool any = std::any_of(rules.begin(), rules.end(),
                           [&](const HealthRule& r) { return r.pattern.search(cur); });
    if (!any) return cur;
  }
  return std::string(kHealthMask);
}

std::size_t count_wide_chars(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  auto count = [&](char32_t c) { n += wide_char(c) ? 1 : 0; };
  vuk::utf8::for_each_scalar(a, count);
  vuk::utf8::for_each_scalar(b, count);
  return n;
}

std::size_t count_cjk_outside_match(std::string_view line, std::size_t start, std::size_t end) {
  start = std::min(start, line.size());
  end = std::clamp(end, start, line.size());
  return count_wide_chars(line.substr(0, start), line.substr(end));
}

std::uint64_t parse_narration_cjk_min(const std::optional<std::string>& value) {
  constexpr std::uint64_t kDefault = 8;
  if (!value || value->empty()) return kDefault;
  std::string_view v = *value;
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefault;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefault;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return kDefault;
    n = n * 10 + d;
  }
  return n;
}

std::uint64_t narration_cjk_min() {
  static const std::uint64_t v = parse_narration_cjk_min(vuk::env_var("VUK_HEALTH_NARRATION_CJK_MIN"));
  return v;
}

std::optional<std::string> screen_health_match(std::string_view line, std::size_t s, std::size_t e,
                                               const std::vector<HealthRule>& rules,
                                               std::uint64_t cjk_min) {
  for (auto tok : kMachineryTokens)
    if (line.find(tok) != std::string_view::npos) return "alert-machinery-token";
  for (const auto& r : rules) {
    if (r.name.find_first_of("-._") == std::string::npos) continue;
    if (line.find(r.name) != std::string_view::npos) return "rule-name-mention";
  }
  std::size_t b_start = 0;
  auto b = char_before(line, s, &b_start);
  auto a = char_at(line, e);
  bool structured = false;
  if (b && *b == U'"' && b_start > 0) {
    std::size_t pos = b_start;
    while (auto c = char_before(line, pos, &pos)) {
      if (vuk::utf8::is_white_space(*c)) continue;
      structured = *c == U',' || *c == U':' || *c == U'=' || *c == U'[' || *c == U'{';
      break;
    }
  }
  if (!structured && b && a && quote_pair(*b, *a)) return "quoted-mention";
  if (cjk_min != 0 && count_cjk_outside_match(line, s, e) >= cjk_min) return "narration-prose";
  return std::nullopt;
}

bool HealthRules::upsert_rule(HealthRule rule) {
  rule.threshold = std::clamp<std::uint32_t>(rule.threshold, 1, kMaxThreshold);
  rule.pause_secs = std::min(rule.pause_secs, kMaxPauseSecs);
  std::lock_guard lk(rules_mu);
  for (auto& r : rules) {
    if (r.name == rule.name) {
      r = std::move(rule);
      return true;
    }
  }
  if (rules.size() >= kMaxRules) return false;
  rules.push_back(std::move(rule));
  return true;
}

void HealthRules::forget_surface(std::uint64_t id) {
  {
    std::lock_guard lk(alert_last_mu);
    std::erase_if(alert_last, [&](const auto& kv) { return kv.first.first == id; });
  }
  std::lock_guard lk(hit_windows_mu);
  std::erase_if(hit_windows, [&](const auto& kv) { return kv.first.first == id; });
}

nlohmann::json HealthRules::suppressed_json() {
  std::lock_guard lk(suppressed_mu);
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, n] : suppressed) out[key.first][key.second] = n;
  return out;
}

nlohmann::json HealthRules::recent_json() {
  std::lock_guard lk(recent_mu);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& o : recent) out.push_back(o);
  return out;
}

HealthNow health_now() { return {MonoClock::now(), epoch_secs_now()}; }

namespace {

void record_observation(HealthRules& h, nlohmann::json obs) {
  std::lock_guard lk(h.recent_mu);
  if (h.recent.size() >= HealthRules::kRecentCap) {
    auto it = std::find_if(h.recent.begin(), h.recent.end(),
                           [](const nlohmann::json& o) { return !o["discourse"].is_null(); });
    h.recent.erase(it != h.recent.end() ? it : h.recent.begin());
  }
  h.recent.push_back(std::move(obs));
}

void alert_and_act(HealthRules& h, EventBus& events, const HealthTarget& t, const HealthRule& rule,
                   const std::string& masked, HealthNow now) {
  const auto key = std::make_pair(t.surface_id, rule.name);
  bool alert = true;
  {
    std::lock_guard lk(h.alert_last_mu);
    auto it = h.alert_last.find(key);
    if (it != h.alert_last.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now.mono - it->second).count() <=
            static_cast<std::int64_t>(kAlertEverySecs) - 1)
      alert = false;
    else
      h.alert_last[key] = now.mono;
  }
  if (alert) {
    events.emit_event("health.alert", "health", t.surface_id,
                      {{"evidence_kind", "terminal_pattern"},
                       {"line", masked},
                       {"masked", true},
                       {"observed_at", now.wall},
                       {"rule", rule.name},
                       {"source", "pty_scrollback"},
                       {"surface_id", t.surface_id}});
  }
  if (!rule.action) return;
  std::size_t n = 0;
  {
    std::lock_guard lk(h.hit_windows_mu);
    auto& times = h.hit_windows[key];
    times.push_back(now.wall);
    std::erase_if(times, [&](double x) { return !(now.wall - x <= kWindowSecs); });
    n = times.size();
  }
  if (n < rule.threshold || *rule.action != "pause-queue") return;
  {
    std::lock_guard lk(t.seat.pause_mu);
    t.seat.health_pause_until = now.mono + std::chrono::seconds(rule.pause_secs);
  }
  std::size_t inflight = t.inflight_entries ? t.inflight_entries() : 0;
  if (inflight > 0) {
    events.emit_event("queue.inject_uncancellable", "queue", t.surface_id,
                      {{"entries", inflight},
                       {"hint",
                        "pause 전이 시점에 writer 가 이미 쓰기로 확정한 배달이 있다 — 그 항목은 "
                        "나간다(다음 배달부터 정지)"},
                       {"reason", "health_pause_queue"},
                       {"rule", rule.name}});
  }
  events.emit_event("health.action", "health", t.surface_id,
                    {{"action", "pause-queue"},
                     {"matches_in_window", n},
                     {"pause_secs", rule.pause_secs},
                     {"rule", rule.name}});
}

}  // namespace

void run_health_rules(HealthRules& h, EventBus& events, const HealthTarget& t,
                      const std::vector<std::string>& lines, HealthNow now) {
  {
    std::lock_guard lk(t.seat.write_mu);
    if (t.seat.last_daemon_write_at &&
        std::chrono::duration_cast<std::chrono::seconds>(now.mono - *t.seat.last_daemon_write_at)
                .count() <= 1)
      return;  // the echo of the daemon's own typing
  }
  if (t.repaint_due) return;
  const std::uint64_t cjk_min = narration_cjk_min();
  std::lock_guard rules_lock(h.rules_mu);
  for (const auto& line : lines) {
    for (const auto& rule : h.rules) {
      auto m = rule.pattern.find(line);
      if (!m) continue;
      auto reason = screen_health_match(line, m->start, m->end, h.rules, cjk_min);
      if (reason) {
        std::lock_guard lk(h.suppressed_mu);
        ++h.suppressed[{rule.name, *reason}];
      }
      if (reason && *reason == "alert-machinery-token") continue;
      std::string masked = mask_health_line(line, h.rules);
      record_observation(h, {{"discourse", reason ? nlohmann::json(*reason) : nlohmann::json()},
                             {"evidence_kind", "terminal_pattern"},
                             {"line", masked},
                             {"masked", true},
                             {"rule", rule.name},
                             {"source", "pty_scrollback"},
                             {"surface_id", t.surface_id},
                             {"ts", now.wall}});
      if (reason) continue;
      alert_and_act(h, events, t, rule, masked, now);
    }
  }
}

}  // namespace vukd
