#include "wire.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vuk::wire {
namespace {

// Sets (or removes) one environment variable for the life of the object. Each test runs in a
// process of its own, before any thread exists.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Envelope, MembersInByteOrder) {
  EXPECT_EQ(dump_compact(rpc_ok(5, Value{{"z", 1}, {"a", 2}})), R"({"id":5,"ok":true,"result":{"a":2,"z":1}})");
  EXPECT_EQ(dump_compact(rpc_error("x", "bad_params", "no")),
            R"({"error":{"code":"bad_params","message":"no"},"id":"x","ok":false})");
}

TEST(Envelope, ReplyLineCarriesFlenAndPv) {
  auto line = abi_self_verify(rpc_ok(5, nullptr));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "{\"_flen\":4,\"_pv\":1,\"id\":5,\"ok\":true,\"result\":null}\n");

  auto err = rpc_error(1, "not_found", "없음");
  auto eline = abi_self_verify(err);
  ASSERT_TRUE(eline);
  const auto error_len = dump_compact(err["error"]).size();
  EXPECT_EQ(*eline, "{\"_flen\":" + std::to_string(error_len) +
                        ",\"_pv\":1,\"error\":{\"code\":\"not_found\",\"message\":\"없음\"},\"id\":1,\"ok\":false}\n");
  EXPECT_EQ(response_payload_len(Value{{"id", 1}}), std::nullopt);
  EXPECT_EQ(*abi_self_verify(Value{{"id", 1}}), "{\"_flen\":0,\"_pv\":1,\"id\":1}\n");
}

TEST(Envelope, SelfCheckSkippedButStillAnnotated) {
  ScopedEnv off("VUK_ABI_VERIFY", "0");
  Value bad = rpc_ok(1, std::string("\xff"));
  auto line = abi_self_verify(bad);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"_flen\":"), std::string::npos);
  EXPECT_NE(line->find("\"_pv\":1"), std::string::npos);
}

TEST(Envelope, SelfCheckFindsDrift) {
  // Invalid UTF-8 and a NaN do not survive the round trip.
  EXPECT_EQ(abi_self_verify(rpc_ok(1, std::string("\xff"))).error().kind, AbiVerifyKind::Drift);
  EXPECT_EQ(abi_self_verify(rpc_ok(1, std::nan(""))).error().kind, AbiVerifyKind::Drift);
  EXPECT_EQ(abi_self_verify(Value::array({1})).error().kind, AbiVerifyKind::Drift);
  // A signed integer built in code reads back as unsigned: the same number, no drift.
  EXPECT_TRUE(abi_self_verify(rpc_ok(1, Value(std::int64_t{7}))));
}

TEST(Envelope, EqualityKeepsKinds) {
  EXPECT_TRUE(exactly_equal(Value(std::int64_t{3}), Value(std::uint64_t{3})));
  EXPECT_FALSE(exactly_equal(Value(3), Value(3.0)));
  EXPECT_FALSE(exactly_equal(Value(-1), Value(std::uint64_t{18446744073709551615u})));
  const double a = 1.0, b = std::nextafter(1.0, 2.0);
  EXPECT_FALSE(exactly_equal(Value{{"x", a}}, Value{{"x", b}}));
  EXPECT_TRUE(equal_within_float_tolerance(Value{{"x", a}}, Value{{"x", b}}));
  EXPECT_FALSE(equal_within_float_tolerance(Value{{"x", 1.0}}, Value{{"x", 1.001}}));
  EXPECT_TRUE(equal_within_float_tolerance(Value(0.0), Value(std::ldexp(1.0, -1021))));
}

TEST(Cap, DefaultBoundaryIsInclusive) {
  ScopedEnv unset("VUK_MAX_RESPONSE_BYTES", nullptr);
  // {"id":1,"ok":true,"result":"<n>"} is 30 bytes plus n.
  const std::size_t cap = kDefaultResponseCap;
  auto exact = rpc_ok(1, std::string(cap - 30, 'x'));
  ASSERT_EQ(dump_compact(exact).size(), cap);
  EXPECT_FALSE(cap_rpc_response(exact));
  auto over = rpc_ok(1, std::string(cap - 29, 'x'));
  auto t = cap_rpc_response(over);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["error"]["original_bytes"], cap + 1);
}

TEST(Cap, EnvironmentCapAndTruncationEnvelope) {
  ScopedEnv cap("VUK_MAX_RESPONSE_BYTES", "100");
  auto big = rpc_ok("abc", std::string(150 - 34, 'x'));
  ASSERT_EQ(dump_compact(big).size(), 150u);
  auto t = cap_rpc_response(big);
  ASSERT_TRUE(t);
  EXPECT_EQ(dump_compact(*t),
            "{\"error\":{\"cap_bytes\":100,\"code\":\"response_truncated\",\"message\":\"RPC response 150 bytes "
            "exceeds cap 100 — truncated (set VUK_MAX_RESPONSE_BYTES or use streaming)\",\"original_bytes\":150},"
            "\"id\":\"abc\",\"ok\":false}");
  auto no_id = cap_rpc_response(Value{{"ok", true}, {"result", std::string(200, 'y')}});
  ASSERT_TRUE(no_id);
  EXPECT_TRUE((*no_id)["id"].is_null());
}

TEST(Cap, BadValuesFallBackToDefault) {
  for (const char* v : {"-5", "abc", "", "+", "-", " 100", "99999999999999999999999"}) {
    ScopedEnv cap("VUK_MAX_RESPONSE_BYTES", v);
    EXPECT_EQ(response_cap_bytes(), kDefaultResponseCap) << v;
  }
  {
    ScopedEnv cap("VUK_MAX_RESPONSE_BYTES", "+0");
    EXPECT_EQ(response_cap_bytes(), 0u);
  }
  ScopedEnv unset("VUK_MAX_RESPONSE_BYTES", nullptr);
  ScopedEnv legacy("ZARKU_MAX_RESPONSE_BYTES", "10");
  EXPECT_EQ(response_cap_bytes(), kDefaultResponseCap);
}

struct RequestCase {
  std::string line;
  std::string error;
};

class RequestErrors : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestErrors, Text) {
  auto r = read_request(GetParam().line);
  ASSERT_FALSE(r) << GetParam().line;
  EXPECT_EQ(r.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestErrors,
    ::testing::Values(
        RequestCase{"5", "invalid type: integer `5`, expected struct Request at line 1 column 1"},
        RequestCase{"\"x\"", "invalid type: string \"x\", expected struct Request at line 1 column 3"},
        RequestCase{"null", "invalid type: null, expected struct Request at line 1 column 4"},
        RequestCase{"true", "invalid type: boolean `true`, expected struct Request at line 1 column 4"},
        RequestCase{"[]", "invalid length 1, expected struct Request with 3 elements at line 1 column 1"},
        RequestCase{"[1]", "invalid length 1, expected struct Request with 3 elements at line 1 column 2"},
        RequestCase{"[1,\"m\",{},4]", "trailing characters at line 1 column 11"},
        RequestCase{"{\"id\":1}", "missing field `method` at line 1 column 7"},
        RequestCase{"{\"id\":1,\"id\":2,\"method\":\"a\"}", "duplicate field `id` at line 1 column 12"},
        RequestCase{"{\"method\":5}", "invalid type: integer `5`, expected a string at line 1 column 11"},
        RequestCase{"{\"method\":\"a\"} {}", "trailing characters at line 1 column 16"}));

TEST(Request, ObjectAndArrayForms) {
  auto a = read_request(R"({"params":{"x":1},"method":"surface.list","id":"q","other":[1]})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->id, "q");
  EXPECT_EQ(a->method, "surface.list");
  EXPECT_EQ(a->params, Value({{"x", 1}}));
  auto b = read_request(R"([7,"system.ping"])");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->id, 7);
  EXPECT_TRUE(b->params.is_null());
  auto c = read_request(R"({"method":"m"})");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->id.is_null());
}

TEST(Request, NestingLimitCountsTheRequest) {
  auto nest = [](int levels) {
    return std::string("{\"method\":\"m\",\"params\":") + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_request(nest(127)));
  auto r = read_request(nest(128));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 150");
}

}  // namespace
}  // namespace vuk::wire

namespace vuk::wire {
namespace {

TEST(Envelope, LineFromWrittenTextEqualsRebuiltLine) {
  // The line spliced from the already written text must equal the line written from scratch.
  for (const Value& env : {rpc_ok(Value::array({1, "x"}), Value{{"k", {1.5, nullptr, "é\"\n"}}}),
                           rpc_error(nullptr, "internal_error", "dispatch task failed: x"), Value::object(),
                           Value{{"_pv", 7}, {"id", 1}}, Value{{"a", 1}}}) {
    Value rebuilt = env;
    rebuilt["_flen"] = response_payload_len(env).value_or(0);
    rebuilt["_pv"] = 1;
    auto line = abi_self_verify(env, dump_compact(env));
    ASSERT_TRUE(line) << env.dump();
    EXPECT_EQ(*line, dump_compact(rebuilt) + "\n");
  }
}

}  // namespace
}  // namespace vuk::wire
