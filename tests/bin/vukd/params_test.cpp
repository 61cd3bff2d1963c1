// Parameter readers and value checks, as tables of cases.
#include "params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/scoped_env.hpp"

namespace {

using vukd::Json;

Json P(const char* text) { return Json::parse(text); }

TEST(Params, LookupsOnNonObjectsFindNothing) {
  for (const char* params : {"null", "[1,2]", "\"surface_id\"", "5", "[{\"pid\":1}]"}) {
    Json p = P(params);
    EXPECT_EQ(vukd::param(p, "pid"), nullptr) << params;
    EXPECT_FALSE(vukd::param_u64(p, "pid")) << params;
    EXPECT_FALSE(vukd::param_text(p, "text")) << params;
    EXPECT_FALSE(vukd::param_surface_id(p)) << params;
    EXPECT_FALSE(vukd::param_flag(p, "queued")) << params;
  }
}

TEST(Params, U64) {
  struct Case {
    const char* value;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"42", 42},
      {"\"42\"", 42},
      {"\"+42\"", 42},
      {"0", 0},
      {"\"18446744073709551615\"", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"\"18446744073709551616\"", std::nullopt},
      {"\"99999999999999999999999\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"-\"", std::nullopt},
      {"\"-5\"", std::nullopt},
      {"\"4x2\"", std::nullopt},
      {"\" 42\"", std::nullopt},
      {"\"++4\"", std::nullopt},
      {"-5", std::nullopt},
      {"7.0", std::nullopt},
      {"7.5", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    Json p = Json::object();
    p["pid"] = Json::parse(c.value);
    EXPECT_EQ(vukd::param_u64(p, "pid"), c.want) << c.value;
  }
  EXPECT_FALSE(vukd::param_u64(Json::object(), "pid"));
  // A non-negative integer built in code (signed kind) counts too.
  EXPECT_EQ(vukd::param_u64(Json{{"pid", int64_t{9}}}, "pid"), 9u);
  EXPECT_FALSE(vukd::param_u64(Json{{"pid", int64_t{-9}}}, "pid"));
}

TEST(Params, SurfaceId) {
  struct Case {
    const char* value;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"12", 12},           {"\"surface:12\"", 12}, {"\" 12 \"", 12},     {"\"+7\"", 7},
      {"\"surface:+7\"", 7}, {"\"surface:\"", {}},  {"\"\"", {}},         {"\"-1\"", {}},
      {"-7", {}},           {"7.0", {}},            {"true", {}},         {"null", {}},
      {"\"Surface:7\"", {}}, {"\"surface: 7\"", {}}, {"\"7x\"", {}},      {"\"surface:0\"", 0},
  };
  for (const auto& c : cases) {
    Json p = Json::object();
    p["surface_id"] = Json::parse(c.value);
    EXPECT_EQ(vukd::param_surface_id(p), c.want) << c.value;
    EXPECT_EQ(vukd::surface_ref_param(Json::parse(c.value)), c.want) << c.value;
  }
}

TEST(Params, TextAndFlag) {
  Json p = P(R"({"a":"x","e":"","n":5,"t":true,"f":false,"s":"true","one":1})");
  EXPECT_EQ(vukd::param_text(p, "a"), "x");
  EXPECT_EQ(vukd::param_text(p, "e"), "");
  EXPECT_FALSE(vukd::param_text(p, "n"));  // a number is not turned into text
  EXPECT_TRUE(vukd::param_flag(p, "t"));
  for (const char* k : {"f", "s", "one", "absent", "a"}) EXPECT_FALSE(vukd::param_flag(p, k)) << k;
}

TEST(Params, Dimension) {
  struct Case {
    const char* params;
    std::optional<uint16_t> want;  // none: refused
    const char* message;
  };
  const Case cases[] = {
      {R"({})", 35, ""},
      {R"({"rows":1000})", 1000, ""},
      {R"({"rows":"1000"})", 1000, ""},
      {R"({"rows":1})", 1, ""},
      {R"({"rows":"abc"})", 35, ""},
      {R"({"rows":-3})", 35, ""},
      {R"({"rows":0})", {}, "rows out of range (1..=1000): 0"},
      {R"({"rows":1001})", {}, "rows out of range (1..=1000): 1001"},
      {R"({"rows":"+70000"})", {}, "rows out of range (1..=1000): 70000"},
  };
  for (const auto& c : cases) {
    auto r = vukd::param_dimension(P(c.params), "rows", 35, 1000);
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << c.params;
      EXPECT_EQ(*r, *c.want) << c.params;
    } else {
      ASSERT_FALSE(r.has_value()) << c.params;
      EXPECT_EQ(r.error(), c.message);
    }
  }
  auto cols = vukd::param_dimension(P(R"({"cols":4001})"), "cols", 120, 4000);
  ASSERT_FALSE(cols);
  EXPECT_EQ(cols.error(), "cols out of range (1..=4000): 4001");
}

TEST(Params, Redact) {
  struct Case {
    const char* params;
    std::optional<const char*> env;
    std::optional<bool> want;  // none: refused
  };
  const Case cases[] = {
      {R"({"redact":true})", std::nullopt, true},  {R"({"redact":false})", std::nullopt, false},
      {R"({})", std::nullopt, false},              {R"({"redact":null})", "1", true},
      {R"({"redact":false})", "1", true},          {R"({"redact":false})", "true", false},
      {R"({"redact":"yes"})", std::nullopt, {}},   {R"({"redact":1})", "1", {}},
      {R"([true])", std::nullopt, false},
  };
  for (const auto& c : cases) {
    vuk::test::ScopedEnv env({{"VUK_CONTROL_REDACT", c.env ? std::optional<std::string>(*c.env) : std::nullopt}});
    auto r = vukd::param_redact(P(c.params));
    if (c.want) {
      ASSERT_TRUE(r.has_value()) << c.params;
      EXPECT_EQ(*r, *c.want) << c.params << " env " << c.env.value_or("-");
    } else {
      ASSERT_FALSE(r.has_value()) << c.params;
      EXPECT_EQ(r.error(), "redact must be a JSON boolean (got a non-boolean)");
    }
  }
}

TEST(Params, TruthyAndBootGates) {
  for (auto [t, want] : std::vector<std::pair<std::optional<std::string_view>, bool>>{
           {"1", true}, {" true ", true}, {"\ttrue\n", true}, {"TRUE", false}, {"yes", false},
           {"0", false}, {"", false}, {std::nullopt, false}, {"1 1", false}})
    EXPECT_EQ(vukd::param_truthy(t), want) << t.value_or("<none>");

  {
    vuk::test::ScopedEnv env({{"VUK_BOOT_GATES", std::string("0")}});
    EXPECT_FALSE(vukd::boot_gates_filter("tok"));
  }
  {
    vuk::test::ScopedEnv env({{"VUK_BOOT_GATES", std::nullopt}, {"ZARKU_BOOT_GATES", std::string("0")}});
    EXPECT_FALSE(vukd::boot_gates_filter("tok"));
  }
  for (const char* v : {"1", "00", " 0"}) {
    vuk::test::ScopedEnv env({{"VUK_BOOT_GATES", std::string(v)}});
    EXPECT_EQ(vukd::boot_gates_filter("tok"), "tok") << v;
  }
}

TEST(Params, FireId) {
  const double start = 1'700'000'000.75;
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"1700000000:4:9", 9},         {"  1700000000:4:9 ", 9}, {"+1700000000:+4:+9", 9},
      {"1699999999:4:9", {}},        {"1700000000:5:9", {}},   {"1700000000:4:9:1", {}},
      {"1700000000:4", {}},          {"1700000000:4:", {}},    {":4:9", {}},
      {"+:4:9", {}},                 {"-1700000000:4:9", {}},  {"1700000000:4:x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(vukd::parse_fire_id(start, 4, c.text), c.want) << c.text;
  EXPECT_EQ(vukd::parse_fire_id(std::nan(""), 4, "0:4:1"), 1u);
  EXPECT_EQ(vukd::parse_fire_id(-5, 4, "0:4:1"), 1u);
  EXPECT_EQ(vukd::parse_fire_id(1e300, 4, "18446744073709551615:4:1"), 1u);
}

TEST(Params, ValueChecks) {
  EXPECT_TRUE(vukd::is_submit_key("Enter"));
  EXPECT_TRUE(vukd::is_submit_key("Return"));
  EXPECT_FALSE(vukd::is_submit_key("enter"));
  EXPECT_FALSE(vukd::is_submit_key("Enter "));

  EXPECT_TRUE(vukd::ends_with_line_break("a\n"));
  EXPECT_TRUE(vukd::ends_with_line_break("a\r"));
  EXPECT_FALSE(vukd::ends_with_line_break(""));
  EXPECT_FALSE(vukd::ends_with_line_break("a\n "));

  struct Visible {
    std::string text;
    bool none_visible;
  };
  const Visible vis[] = {
      {"", true},
      {"\x1b[2J\r", true},
      {"a", false},
      {"\x1b]0;title", true},              // never ends
      {"\x1b]0;title\x07", true},
      {"\x1b]0;t\x1b\\", true},            // ended by ESC and the one character after it
      {"\x1b]0;t\x1b\\x", false},
      {"\x1b[31mred", false},
      {"\x1b" "c", true},                   // ESC and one other character
      {"\x1b", true},
      {"\xc2\x9b" "1;2H", true},             // the one-character CSI (U+009B)
      {"\xc2\x9b" "1;2Hx", false},
      {"\t\r\n\x7f\xc2\x85", true},
      {" ", false},
      {"\x1b[", true},
  };
  for (const auto& v : vis) EXPECT_EQ(vukd::has_no_visible_text(v.text), v.none_visible) << testing::PrintToString(v.text);

  EXPECT_TRUE(vukd::is_master_or_cso_role("master"));
  EXPECT_TRUE(vukd::is_master_or_cso_role("cso"));
  EXPECT_TRUE(vukd::is_master_or_cso_role("cso-2"));
  EXPECT_FALSE(vukd::is_master_or_cso_role("Master"));
  EXPECT_FALSE(vukd::is_master_or_cso_role("xcso"));

  EXPECT_TRUE(vukd::reply_repeats_resolution("withdrawn", "a", "a"));
  EXPECT_TRUE(vukd::reply_repeats_resolution("answered", "a", "a"));
  EXPECT_FALSE(vukd::reply_repeats_resolution("answered", "", ""));
  EXPECT_FALSE(vukd::reply_repeats_resolution("answered", "a", std::nullopt));
  EXPECT_FALSE(vukd::reply_repeats_resolution("allow", "a", "a"));
  EXPECT_FALSE(vukd::reply_repeats_resolution("answered", "a", "b"));

  EXPECT_TRUE(vukd::reply_decision_permitted("deny", true, false, {}, false, {}, {}));
  EXPECT_TRUE(vukd::reply_decision_permitted("allow", false, true, {}, false, {}, {}));
  EXPECT_FALSE(vukd::reply_decision_permitted("allow", false, false, {}, false, {}, {}));
  EXPECT_TRUE(vukd::reply_decision_permitted("superseded", false, false, 3, true, "x", "x"));
  EXPECT_FALSE(vukd::reply_decision_permitted("superseded", false, false, 0, true, "x", "x"));
  EXPECT_FALSE(vukd::reply_decision_permitted("superseded", false, false, 3, false, "x", "x"));
  EXPECT_FALSE(vukd::reply_decision_permitted("superseded", false, false, 3, true, "x", "y"));
  EXPECT_FALSE(vukd::reply_decision_permitted("deny", false, true, 3, true, "x", "x"));

  std::vector<Json> entries = {P(R"({"surface_id":4})"), P(R"({"surface_id":"4"})"),
                               P(R"({"surface_id":4.0})"), P(R"({"surface_id":5})"),
                               P(R"({"surface_id":4,"x":1})"), P("[4]")};
  EXPECT_EQ(vukd::count_entries_for_surface(entries, 4), 2u);
}

TEST(Params, ReturnAbsorbDecision) {
  using In = vukd::ReturnAbsorbInputs;
  auto base = [] {
    In in;
    in.window_secs = 30;
    in.pair_return = true;
    in.key = "Enter";
    in.has_sender = true;
    in.ticket_age_secs = 5.0;
    return in;
  };
  struct Case {
    const char* name;
    In in;
    int want;
  };
  std::vector<Case> cases;
  cases.push_back({"window 0", [&] { auto i = base(); i.window_secs = 0; i.pair_return = false; return i; }(), 0});
  cases.push_back({"no pair", [&] { auto i = base(); i.pair_return = false; return i; }(), 1});
  cases.push_back({"not submit", [&] { auto i = base(); i.key = "Tab"; return i; }(), 2});
  cases.push_back({"authoritative", [&] { auto i = base(); i.authoritative = true; i.has_sender = false; return i; }(), 3});
  cases.push_back({"no sender", [&] { auto i = base(); i.has_sender = false; return i; }(), 4});
  cases.push_back({"no ticket", [&] { auto i = base(); i.ticket_age_secs.reset(); return i; }(), 5});
  cases.push_back({"expired", [&] { auto i = base(); i.ticket_age_secs = 30.0; return i; }(), 6});
  cases.push_back({"29.9 is 29 whole", [&] { auto i = base(); i.ticket_age_secs = 29.9; return i; }(), 8});
  cases.push_back({"queued", [&] { auto i = base(); i.queued = true; i.counter_f = 1; return i; }(), 8});
  cases.push_back({"typed", [&] { auto i = base(); i.counter_f = 2; i.counter_g = 0; return i; }(), 9});
  cases.push_back({"G moved", [&] { auto i = base(); i.counter_f = 2; i.counter_g = 1; return i; }(), 8});
  cases.push_back({"F zero", [&] { auto i = base(); return i; }(), 8});
  for (const auto& c : cases) EXPECT_EQ(vukd::return_absorb_decision(c.in), c.want) << c.name;
}

TEST(Params, StripControlChars) {
  std::string title;
  for (int i = 0; i < 118; ++i) title += (i % 10 == 0) ? "가" : "a";
  std::string with_controls = title;
  for (int i = 0; i < 12; ++i) with_controls.insert(with_controls.begin() + i * 3, '\x01');
  auto ok = vukd::strip_control_chars(with_controls);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, title);

  auto too_long = vukd::strip_control_chars(std::string(121, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "title too long: 121 characters after dropping control characters (max 120)");
  EXPECT_TRUE(vukd::strip_control_chars(std::string(120, 'x')).has_value());

  auto only = vukd::strip_control_chars("\x01 \t \x7f\xc2\x80\xc2\x9f ");
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(*only, "");
  EXPECT_EQ(*vukd::strip_control_chars("  a\x1b[1mb  "), "a[1mb");
  EXPECT_EQ(*vukd::strip_control_chars("\xe3\x80\x80title\xe3\x80\x80"), "title");  // ideographic space
}

TEST(Params, SpawnEnvWithoutSeatToken) {
  auto pairs = vukd::spawn_env_without_seat_token(
      P(R"({"env":{"B":5,"VUK_SEAT_TOKEN":"secret","A":"1","C":"","Z":null}})"));
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"C", ""}}));
  EXPECT_TRUE(vukd::spawn_env_without_seat_token(P(R"({"env":["A=1"]})")).empty());
  EXPECT_TRUE(vukd::spawn_env_without_seat_token(P("null")).empty());
}

TEST(Params, SharedReaders) {
  Json p = P(R"({"from":"surface:3","gui_click_id":"c1","n":{"k":5,"s":"5","neg":-1}})");
  EXPECT_EQ(vukd::sender_from_param("known", p), "known");
  EXPECT_EQ(vukd::sender_from_param(std::nullopt, p), "surface:3");
  EXPECT_FALSE(vukd::sender_from_param(std::nullopt, P(R"({"from":3})")));
  EXPECT_EQ(vukd::gui_click_id_param(std::nullopt, p), "c1");
  EXPECT_EQ(vukd::gui_click_id_param("k", p), "k");

  const Json& n = p["n"];
  EXPECT_EQ(vukd::json_u64_field(&n, "k"), 5u);
  EXPECT_FALSE(vukd::json_u64_field(&n, "s"));
  EXPECT_FALSE(vukd::json_u64_field(&n, "neg"));
  EXPECT_FALSE(vukd::json_u64_field(nullptr, "k"));

  EXPECT_FALSE(vukd::nonblank_or_none(std::string("   ")));
  EXPECT_FALSE(vukd::nonblank_or_none(std::string("")));
  EXPECT_FALSE(vukd::nonblank_or_none(std::nullopt));
  EXPECT_EQ(vukd::nonblank_or_none(std::string(" a ")), " a ");
  EXPECT_EQ(vukd::trimmed_text("\u2003 a b \n"), "a b");

  EXPECT_EQ(vukd::surface_identity_json(7).dump(), R"({"surface_id":7,"surface_ref":"surface:7"})");
  EXPECT_EQ(vukd::u64_to_string(18446744073709551615ull), "18446744073709551615");
}

TEST(Params, SortRowsAndOldest) {
  std::vector<Json> rows = {P(R"({"surface_id":3,"n":1})"), P(R"({"n":2})"),
                            P(R"({"surface_id":0,"n":3})"), P(R"({"surface_id":"1","n":4})"),
                            P(R"({"surface_id":2,"n":5})")};
  vukd::sort_rows_by_surface_id(rows);
  std::vector<int> order;
  for (auto& r : rows) order.push_back(r["n"].get<int>());
  EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5, 1}));

  std::vector<std::pair<double, int>> items = {{5.0, 1}, {2.0, 2}, {2.0, 3}, {-0.0, 4}, {0.0, 5}};
  auto t = [](const auto& p) { return p.first; };
  EXPECT_EQ(vukd::oldest_by_time(items.begin(), items.end(), t)->second, 4);
  items.push_back({-1.0, 6});
  EXPECT_EQ(vukd::oldest_by_time(items.begin(), items.end(), t)->second, 6);
  std::vector<std::pair<double, int>> none;
  EXPECT_EQ(vukd::oldest_by_time(none.begin(), none.end(), t), none.end());
  std::vector<std::pair<double, int>> nan = {{std::nan(""), 1}, {1.0, 2}};
  EXPECT_EQ(vukd::oldest_by_time(nan.begin(), nan.end(), t)->second, 2);
}

}  // namespace
