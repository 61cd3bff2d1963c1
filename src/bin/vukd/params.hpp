#pragma once
// Reading request parameters. A request's `params` is read only by key lookups; when it is not
// a JSON object every lookup finds nothing. A member of the wrong kind reads as absent, and the
// handler answers with its own "missing <key>"; only the dimension and redact readers refuse
// by themselves. Also the small value checks and row helpers that several handlers share.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vukd {

using Json = nlohmann::json;

// "missing <key>", the refusal text of a required parameter that reads as absent.
std::string missing(std::string_view key);

// The member of params, or null when params is not an object or lacks it.
const Json* param(const Json& params, std::string_view key);

// A JSON number holding a non-negative integer (a float such as 7.0 is not one).
std::optional<uint64_t> json_unsigned(const Json& v);

// Decimal text: one optional leading "+", then ASCII digits only, no overflow of 64 bits.
std::optional<uint64_t> parse_u64_text(std::string_view s);

// A JSON string member, copied (the empty string included).
std::optional<std::string> param_text(const Json& params, std::string_view key);
// A non-negative JSON integer, or a string read by parse_u64_text.
std::optional<uint64_t> param_u64(const Json& params, std::string_view key);
// `surface_id`: a non-negative JSON integer, or a surface reference text ("surface:7", " 7 ").
std::optional<uint64_t> param_surface_id(const Json& params);
// A flag is set only by JSON true.
bool param_flag(const Json& params, std::string_view key);

// A pane dimension: absent gives the default; 1..=max gives the value; anything else fails
// with "<name> out of range (1..=<max>): <value>".
std::expected<uint16_t, std::string> param_dimension(const Json& params, std::string_view name,
                                                     uint16_t dflt, uint16_t max);
// `redact`: JSON true -> true; another non-null, non-boolean value fails; otherwise whether
// VUK_CONTROL_REDACT is exactly "1".
std::expected<bool, std::string> param_redact(const Json& params);
// " 1 " and "true" (trimmed) are true; anything else, and nothing, is false.
bool param_truthy(std::optional<std::string_view> text);
// A presented seat token reads as absent while VUK_BOOT_GATES is "0".
std::optional<std::string> boot_gates_filter(std::optional<std::string> seat_token);
// "<daemon start secs>:<surface id>:<n>" of this daemon run and this surface gives n.
std::optional<uint64_t> parse_fire_id(double daemon_started_at, uint64_t surface_id,
                                      std::string_view text);

// --- value checks ---
bool is_submit_key(std::string_view key);
bool ends_with_line_break(std::string_view text);
// Only control characters and terminal escape sequences (the empty text included).
bool has_no_visible_text(std::string_view text);
bool is_master_or_cso_role(std::string_view role);
bool reply_repeats_resolution(std::string_view decision, std::optional<std::string_view> a,
                              std::optional<std::string_view> b);
bool reply_decision_permitted(std::string_view decision, bool forced, bool allow_flag,
                              std::optional<uint64_t> reference, bool flag,
                              std::optional<std::string_view> id_a,
                              std::optional<std::string_view> id_b);
size_t count_entries_for_surface(const std::vector<Json>& entries, uint64_t surface_id);

// The pairing of a Return with the text it belongs to: 0..9 as the send-key handler reads
// them (7 is the handler's own refinement of 8 and never given here).
struct ReturnAbsorbInputs {
  uint64_t window_secs = 0;
  bool pair_return = false;
  std::string_view key;
  bool authoritative = false;
  bool has_sender = false;
  std::optional<double> ticket_age_secs;
  bool queued = false;
  uint64_t counter_f = 0;
  uint64_t counter_g = 0;
};
int return_absorb_decision(const ReturnAbsorbInputs& in);

// A title without C0/C1 controls and DEL, trimmed; more than 120 characters fails with
// "title too long: <n> characters after dropping control characters (max 120)".
std::expected<std::string, std::string> strip_control_chars(std::string_view text);

// The `env` parameter of surface.create as (name, value) pairs in key order: string members
// only, never VUK_SEAT_TOKEN (a pane's seat token is issued by the daemon alone).
std::vector<std::pair<std::string, std::string>> spawn_env_without_seat_token(const Json& params);

// --- shared readers and row helpers ---
std::optional<std::string> sender_from_param(std::optional<std::string> known, const Json& params);
std::optional<std::string> gui_click_id_param(std::optional<std::string> known, const Json& params);
// 7, "7" and "surface:7" name surface 7.
std::optional<uint64_t> surface_ref_param(const Json& v);
std::optional<uint64_t> json_u64_field(const Json* object, std::string_view name);
// None for absent, empty or all-white-space text; otherwise the text unchanged.
std::optional<std::string> nonblank_or_none(std::optional<std::string> text);
std::string trimmed_text(std::string_view text);
// {"surface_id": id, "surface_ref": "surface:<id>"}
Json surface_identity_json(uint64_t surface_id);
// Stable, by `surface_id`; a row without an unsigned id sorts as 0.
void sort_rows_by_surface_id(std::vector<Json>& rows);
std::string u64_to_string(uint64_t v);

// The item with the smallest time (total order of doubles); the first among equals.
template <class It, class TimeOf>
It oldest_by_time(It first, It last, TimeOf time_of) {
  It best = last;
  for (It it = first; it != last; ++it) {
    if (best == last) {
      best = it;
      continue;
    }
    double a = time_of(*it), b = time_of(*best);
    // Total order: NaNs compare by their sign, above infinity when positive.
    auto key = [](double d) {
      int64_t bits;
      static_assert(sizeof bits == sizeof d);
      std::memcpy(&bits, &d, sizeof d);
      return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
    };
    if (key(a) < key(b)) best = it;
  }
  return best;
}

}  // namespace vukd
