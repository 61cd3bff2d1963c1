#include "json_reader.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vuk::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;
};

class SyntaxErrors : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportTextAndPosition) {
  auto r = parse(GetParam().text);
  ASSERT_FALSE(r.has_value()) << GetParam().text;
  EXPECT_EQ(r.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SyntaxErrors,
    ::testing::Values(SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
                      SyntaxCase{"   ", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"[1, 2", "EOF while parsing a list at line 1 column 5"},
                      SyntaxCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
                      SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
                      SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
                      SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                      SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
                      SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
                      SyntaxCase{"trux", "expected ident at line 1 column 4"},
                      SyntaxCase{"nul!", "expected ident at line 1 column 4"},
                      SyntaxCase{"x", "expected value at line 1 column 1"},
                      SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
                      SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
                      SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
                      SyntaxCase{"\"a\\q\"", "invalid escape at line 1 column 4"},
                      SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 6"},
                      SyntaxCase{"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
                      SyntaxCase{"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
                      SyntaxCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
                      SyntaxCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
                      SyntaxCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
                      SyntaxCase{"01", "invalid number at line 1 column 2"},
                      SyntaxCase{"-x", "invalid number at line 1 column 2"},
                      SyntaxCase{"1.x", "invalid number at line 1 column 3"},
                      SyntaxCase{"1e400", "number out of range at line 1 column 5"},
                      SyntaxCase{"{} x", "trailing characters at line 1 column 4"},
                      SyntaxCase{"[\n1,\n  2 x]", "expected `,` or `]` at line 3 column 5"}));

TEST(JsonReader, NumberKindsStayDistinct) {
  auto u = parse("18446744073709551615");
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->is_number_unsigned());
  EXPECT_EQ(u->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  auto i = parse("-9223372036854775808");
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->is_number_integer() && !i->is_number_unsigned());
  EXPECT_EQ(i->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

  for (const char* t : {"1.0", "1e3", "18446744073709551616", "-9223372036854775809", "1e-400"}) {
    auto f = parse(t);
    ASSERT_TRUE(f) << t;
    EXPECT_TRUE(f->is_number_float()) << t;
  }
  EXPECT_EQ(parse("1e3")->get<double>(), 1000.0);
  EXPECT_TRUE(parse("-0")->is_number_unsigned());
}

TEST(JsonReader, StringsAndDuplicateKeys) {
  auto s = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 한")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "a\"\\/\b\f\n\r\té\xF0\x9F\x98\x80 한");
  auto o = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->dump(), R"({"a":2,"b":3})");  // last value wins, keys in byte order
}

TEST(JsonReader, NestingLimit) {
  std::string ok(127, '['), deep(128, '[');
  ok += std::string(127, ']');
  deep += std::string(128, ']');
  EXPECT_TRUE(parse(ok).has_value());
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  // Objects count too.
  std::string objs;
  for (int i = 0; i < 128; ++i) objs += "{\"a\":";
  objs += "1";
  objs += std::string(128, '}');
  EXPECT_EQ(parse(objs).error(), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, FoundTexts) {
  EXPECT_EQ(describe(nullptr), "null");
  EXPECT_EQ(describe(true), "boolean `true`");
  EXPECT_EQ(describe(-5), "integer `-5`");
  EXPECT_EQ(describe(2.0), "floating point `2.0`");
  EXPECT_EQ(describe(1.5), "floating point `1.5`");
  EXPECT_EQ(describe(1e-7), "floating point `0.0000001`");
  EXPECT_EQ(describe(1e20), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe("a\"b\t\n\r\\"), "string \"a\\\"b\\t\\n\\r\\\\\"");
  EXPECT_EQ(describe(Value::array()), "sequence");
  EXPECT_EQ(describe(Value::object()), "map");
}

// The record of the examples: three required fields.
struct LockOwner {
  std::string lane;
  std::uint64_t seat = 0;
  std::string incarnation;
};

const Record<LockOwner>& lock_owner() {
  static const Record<LockOwner> r("LockOwner", {required("lane", &LockOwner::lane, text()),
                                                 required("seat", &LockOwner::seat, u64()),
                                                 required("incarnation", &LockOwner::incarnation, text())});
  return r;
}

struct ValueCase {
  std::string json;
  std::string error;  // empty: accepted
};

class LockOwnerFromValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(LockOwnerFromValue, Decodes) {
  auto v = parse(GetParam().json);
  ASSERT_TRUE(v) << v.error();
  auto r = lock_owner().from_value(*v);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->lane, "a");
    EXPECT_EQ(r->seat, 1u);
    EXPECT_EQ(r->incarnation, "i");
  } else {
    ASSERT_FALSE(r) << GetParam().json;
    EXPECT_EQ(r.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockOwnerFromValue,
    ::testing::Values(
        ValueCase{R"({"seat": 1, "lane": "a"})", "missing field `incarnation`"},
        ValueCase{R"({})", "missing field `lane`"},
        ValueCase{R"({"seat": "x", "lane": 5, "incarnation": "i"})", "invalid type: integer `5`, expected a string"},
        ValueCase{R"({"lane": "a", "seat": 1, "incarnation": "i", "extra": [1, {"x": null}]})", ""},
        ValueCase{R"({"lane": "a", "seat": -1, "incarnation": "i"})", "invalid value: integer `-1`, expected u64"},
        ValueCase{R"({"lane": "a", "seat": 1.0, "incarnation": "i"})",
                  "invalid type: floating point `1.0`, expected u64"},
        ValueCase{R"({"lane": "a", "seat": null, "incarnation": "i"})", "invalid type: null, expected u64"},
        ValueCase{R"(["a", 1, "i"])", ""},
        ValueCase{R"(["a", 1])", "invalid length 2, expected struct LockOwner with 3 elements"},
        ValueCase{R"(["a", 1, "i", 0])", "invalid length 4, expected fewer elements in array"},
        ValueCase{R"([])", "invalid length 0, expected struct LockOwner with 3 elements"},
        ValueCase{R"("a")", "invalid type: string \"a\", expected struct LockOwner"},
        ValueCase{R"(null)", "invalid type: null, expected struct LockOwner"}));

TEST(RecordReader, TextFormKeepsWrittenOrderAndPositions) {
  // In the text form the first key written is reported first, with its position.
  EXPECT_EQ(lock_owner().from_text(R"({"seat": "x", "lane": 5})").error(),
            "invalid type: string \"x\", expected u64 at line 1 column 12");
  EXPECT_EQ(lock_owner().from_text(R"({"lane":"a","lane":"b"})").error(),
            "duplicate field `lane` at line 1 column 18");
  EXPECT_EQ(lock_owner().from_text(R"({"lane":"a","seat":1,"incarnation":"i"} x)").error(),
            "trailing characters at line 1 column 41");
  EXPECT_EQ(lock_owner().from_text(R"(["a",1,"i",0])").error(), "trailing characters at line 1 column 12");
  EXPECT_EQ(lock_owner().from_text(R"(["a",1,"i",])").error(), "trailing comma at line 1 column 12");
  EXPECT_EQ(lock_owner().from_text(R"({"lane":"a","seat":[1],"incarnation":"i"})").error(),
            "invalid type: sequence, expected u64 at line 1 column 19");
  EXPECT_EQ(lock_owner().from_text("{\"lane\":\"a\",\n\"seat\":1}").error(),
            "missing field `incarnation` at line 2 column 8");
  // An unknown key's value must still be well-formed.
  EXPECT_EQ(lock_owner().from_text(R"({"x":[1,}, "lane":"a"})").error(), "expected value at line 1 column 9");
  auto ok = lock_owner().from_text(" {\"incarnation\":\"i\",\"x\":{\"y\":[]},\"seat\":7,\"lane\":\"a\"}\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->seat, 7u);
}

struct Mixed {
  std::optional<std::string> note;
  std::uint32_t count = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::pair<std::string, bool> pair;
  std::string state;
  std::optional<LockOwner> owner;
};

const Record<Mixed>& mixed() {
  static const Record<Mixed> r(
      "Mixed", {optional("note", &Mixed::note, text()), defaulted("count", &Mixed::count, u32(), 9u),
                defaulted("ratio", &Mixed::ratio, f64(), 0.5),
                defaulted("tags", &Mixed::tags, list_of(text()), std::vector<std::string>{}),
                defaulted("pair", &Mixed::pair, pair_of(text(), boolean()), std::pair<std::string, bool>{"", false}),
                defaulted("state", &Mixed::state, unit_enum({"on", "off"}), std::string("off")),
                optional("owner", &Mixed::owner, lock_owner().kind())});
  return r;
}

TEST(RecordReader, KindsAndAbsence) {
  auto d = mixed().from_value(parse("{}").value());
  ASSERT_TRUE(d) << d.error();
  EXPECT_FALSE(d->note);
  EXPECT_EQ(d->count, 9u);
  EXPECT_EQ(d->ratio, 0.5);
  EXPECT_EQ(d->state, "off");

  auto v = mixed().from_value(parse(R"({"note":null,"count":4294967295,"ratio":7,"tags":[],"pair":["x",true],
      "state":{"on":null},"owner":["a",1,"i"]})")
                                  .value());
  ASSERT_TRUE(v) << v.error();
  EXPECT_FALSE(v->note);
  EXPECT_EQ(v->count, 4294967295u);
  EXPECT_EQ(v->ratio, 7.0);
  EXPECT_EQ(v->pair.first, "x");
  EXPECT_EQ(v->state, "on");
  ASSERT_TRUE(v->owner);
  EXPECT_EQ(v->owner->lane, "a");

  struct Bad {
    std::string json, error;
  };
  for (const auto& c : std::vector<Bad>{
           {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"count":1.5})", "invalid type: floating point `1.5`, expected u32"},
           {R"({"count":null})", "invalid type: null, expected u32"},
           {R"({"note":5})", "invalid type: integer `5`, expected a string"},
           {R"({"tags":null})", "invalid type: null, expected a sequence"},
           {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string"},
           {R"({"pair":["a"]})", "invalid length 1, expected a tuple of size 2"},
           {R"({"pair":[]})", "invalid length 0, expected a tuple of size 2"},
           {R"({"pair":["a",true,"c"]})", "invalid length 3, expected fewer elements in array"},
           {R"({"state":"maybe"})", "unknown variant `maybe`, expected `on` or `off`"},
           {R"({"state":{}})", "invalid value: map, expected map with a single key"},
           {R"({"state":{"on":1}})", "invalid type: integer `1`, expected unit"},
           {R"({"state":5})", "invalid type: integer `5`, expected string or map"},
           {R"({"owner":{"lane":"a"}})", "missing field `seat`"},
           {R"({"ratio":"x"})", "invalid type: string \"x\", expected f64"},
       }) {
    auto r = mixed().from_value(parse(c.json).value());
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // Array form: defaulted fields may be left off the end, an optional one may not.
  EXPECT_EQ(mixed().from_value(parse("[]").value()).error(),
            "invalid length 0, expected struct Mixed with 7 elements");
  auto arr = mixed().from_value(parse(R"([null, 3, 1.5, [], ["p", false], "on", null])").value());
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->count, 3u);
}

TEST(RecordReader, UnknownVariantLists) {
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {"a"}), "unknown variant `x`, expected `a`");
}

TEST(RecordReader, NestedRecordInTextForm) {
  auto r = mixed().from_text(R"({"owner":{"lane":"a","seat":1,"incarnation":"i","seat":2}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `seat` at line 1 column 54");
}

}  // namespace
}  // namespace vuk::json

namespace vuk::json {
namespace {

// An enumeration with a struct variant, like a file's target state.
struct FileState {
  std::string sha256;
  std::uint32_t mode = 0;
};
struct Target {
  std::string kind;  // "absent" or "file"
  std::optional<FileState> file;
};

const Record<FileState>& file_state() {
  static const Record<FileState> r("FileState", {required("sha256", &FileState::sha256, text()),
                                                 required("mode", &FileState::mode, u32())});
  return r;
}

Kind<Target> target_kind() {
  return enumeration<Target>({unit_variant("absent", Target{"absent", std::nullopt}),
                              struct_variant<Target, FileState>("file", file_state(), [](FileState f) {
                                return Target{"file", std::move(f)};
                              }),
                              unit_variant("link", Target{"link", std::nullopt})});
}

TEST(Enumeration, ShapesAndErrors) {
  auto k = target_kind();
  EXPECT_EQ(k.from_value("absent")->kind, "absent");
  EXPECT_EQ(k.from_value(parse(R"({"absent":null})").value())->kind, "absent");
  auto f = k.from_value(parse(R"({"file":{"mode":420,"sha256":"ab","x":1}})").value());
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->file->mode, 420u);
  struct Bad {
    std::string json, error;
  };
  for (const auto& c : std::vector<Bad>{
           {R"("file")", "invalid type: unit variant, expected struct variant"},
           {R"("file:abc:644")", "unknown variant `file:abc:644`, expected one of `absent`, `file`, `link`"},
           {R"({})", "invalid value: map, expected map with a single key"},
           {R"({"absent":null,"file":{}})", "invalid value: map, expected map with a single key"},
           {R"({"nope":null})", "unknown variant `nope`, expected one of `absent`, `file`, `link`"},
           {R"({"absent":1})", "invalid type: integer `1`, expected unit"},
           {R"({"file":null})", "invalid type: null, expected struct variant"},
           {R"({"file":[1]})", "invalid type: sequence, expected struct variant"},
           {R"({"file":{"sha256":"ab"}})", "missing field `mode`"},
           {R"({"file":{"mode":-1,"sha256":1}})", "invalid value: integer `-1`, expected u32"},
           {R"([1])", "invalid type: sequence, expected string or map"},
           {R"(null)", "invalid type: null, expected string or map"},
       }) {
    auto r = k.from_value(parse(c.json).value());
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace vuk::json
