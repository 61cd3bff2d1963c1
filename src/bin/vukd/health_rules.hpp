#pragma once
// Health rules: named regular expressions matched against every complete output line of every
// pane. A match that is a symptom (the agent signed out, its token expired, a rate limit) raises
// `health.alert` (at most every 30 s per surface and rule) and, for a rule with the action
// "pause-queue" that matched often enough within 60 s, holds the seat's queue for a while
// (`health.action`). Agents talk about alerts all day, so matches that are mentions rather than
// symptoms (the machinery's own words, rule names, quoted text, Korean prose) are set aside and
// counted instead.
//
// Patterns run through vuk::Regex, whose match limits keep a client's rule from stalling the
// pane reader that runs the rules.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "events.hpp"
#include "pane_output.hpp"
#include "regex.hpp"

namespace vukd {

struct HealthRule {
  std::string name;
  std::optional<std::string> action;  // "pause-queue" is the one with an effect
  vuk::Regex pattern;
  std::uint64_t pause_secs = 300;
  std::uint32_t threshold = 3;
};

// The evidence mask, "‹health-rule›".
inline constexpr std::string_view kHealthMask = "\xe2\x80\xb9health-rule\xe2\x80\xba";

// A rule with no action, pause 300 s and threshold 3; nothing when the pattern does not compile.
std::optional<HealthRule> default_health_rule(std::string_view name, std::string_view pattern);

// The five built-in rules in their order: not_logged_in, auth_401, token_expired,
// login_required, rate_limited.
std::vector<HealthRule> builtin_health_rules();

// Every rule match replaced by the mask, in up to 8 passes, cut to 200 characters; the mask
// alone when matches remain after the last pass.
std::string mask_health_line(std::string_view text, const std::vector<HealthRule>& rules);

// Characters of the text in the Hangul, kana and CJK-ideograph blocks the narration test
// counts (the text may be given in two pieces).
std::size_t count_wide_chars(std::string_view a, std::string_view b = {});
// The same over the line outside the match [start, end) (byte offsets).
std::size_t count_cjk_outside_match(std::string_view line, std::size_t start, std::size_t end);

// VUK_HEALTH_NARRATION_CJK_MIN (exact name): "+"? digits fitting 64 bits, else 8; 0 turns the
// narration test off. `narration_cjk_min` reads it once per process.
std::uint64_t parse_narration_cjk_min(const std::optional<std::string>& value);
std::uint64_t narration_cjk_min();

// Why a match of a rule at [start, end) of the line is set aside: "alert-machinery-token",
// "rule-name-mention", "quoted-mention" or "narration-prose"; nothing when it is accepted.
std::optional<std::string> screen_health_match(std::string_view line, std::size_t start,
                                               std::size_t end,
                                               const std::vector<HealthRule>& rules,
                                               std::uint64_t cjk_min);

// What the rules read and set on one pane.
struct HealthSeat {
  std::mutex write_mu;  // the daemon's pane writers stamp their writes here
  std::optional<MonoTime> last_daemon_write_at;
  std::mutex pause_mu;  // the seat's queue delivers nothing while now is before this
  std::optional<MonoTime> health_pause_until;
};

// The daemon's health state: the rule list and what the rules saw.
class HealthRules {
 public:
  static constexpr std::size_t kMaxRules = 256;
  static constexpr std::size_t kRecentCap = 50;

  HealthRules() : rules(builtin_health_rules()) {}

  // Replaces the rule of the same name in place or appends it (at most 256 rules; false when
  // full). The threshold is kept within 1..100 and the pause at most 3,600 s.
  bool upsert_rule(HealthRule rule);

  // Forgets the alert stamps and match windows of a closed surface.
  void forget_surface(std::uint64_t surface_id);

  // {"<rule>": {"<reason>": n}} and the observation list, for status reports.
  nlohmann::json suppressed_json();
  nlohmann::json recent_json();

  std::mutex rules_mu;  // held for a whole batch of lines
  std::vector<HealthRule> rules;
  std::mutex suppressed_mu;
  std::map<std::pair<std::string, std::string>, std::uint64_t> suppressed;
  std::mutex recent_mu;
  std::deque<nlohmann::json> recent;
  std::mutex alert_last_mu;
  std::map<std::pair<std::uint64_t, std::string>, MonoTime> alert_last;
  std::mutex hit_windows_mu;
  std::map<std::pair<std::uint64_t, std::string>, std::vector<double>> hit_windows;
};

// One pane as the rules see it for one batch.
struct HealthTarget {
  std::uint64_t surface_id = 0;
  HealthSeat& seat;
  bool repaint_due = false;  // the pane is redrawing old content on request
  // How many queue entries the pane's writer has already taken on (none known: 0).
  std::function<std::size_t()> inflight_entries;
};

// The clock of one batch: a monotonic instant and wall-clock seconds since 1970.
struct HealthNow {
  MonoTime mono;
  double wall = 0;
};
HealthNow health_now();

// Screens one batch of complete lines (escape sequences removed) of one pane.
void run_health_rules(HealthRules& health, EventBus& events, const HealthTarget& target,
                      const std::vector<std::string>& lines, HealthNow now);

}  // namespace vukd
