#include "reply_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace vukd {
namespace {

using nlohmann::json;
using vuk::wire::AbiVerifyFailure;
using vuk::wire::AbiVerifyKind;

struct Harness {
  ReplyEncoder::Clock::time_point now{};
  std::vector<std::string> reports;
  std::optional<AbiVerifyKind> force;

  ReplyEncoder make() {
    ReplyEncoder::Hooks h;
    h.now = [this] { return now; };
    h.report = [this](std::string_view s) { reports.emplace_back(s); };
    h.verify = [this](const json& v, std::string_view text) -> std::expected<std::string, AbiVerifyFailure> {
      if (force) return std::unexpected(AbiVerifyFailure{*force});
      return vuk::wire::abi_self_verify(v, text);
    };
    return ReplyEncoder(std::move(h));
  }
};

TEST(ReplyLine, GoodReplyCarriesAnnotations) {
  Harness h;
  auto enc = h.make();
  EXPECT_EQ(enc.encode(vuk::wire::rpc_ok(1, json{{"b", 2}, {"a", 1}})),
            "{\"_flen\":13,\"_pv\":1,\"id\":1,\"ok\":true,\"result\":{\"a\":1,\"b\":2}}\n");
  EXPECT_EQ(enc.drift_total(), 0u);
  EXPECT_TRUE(h.reports.empty());
}

TEST(ReplyLine, DriftFallsBackToPlainLineAndReportsOncePerMinute) {
  Harness h;
  auto enc = h.make();
  // Invalid UTF-8 cannot survive the round trip: the plain form is sent with U+FFFD.
  const json bad = vuk::wire::rpc_ok(1, std::string("a\xff"));
  EXPECT_EQ(enc.encode(bad), "{\"id\":1,\"ok\":true,\"result\":\"a\xEF\xBF\xBD\"}\n");
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0],
            "[vukd] ABI producer self-verify critical (Drift) — falling back to legacy serialization (suppressed 0 "
            "since last)\n");
  h.now += std::chrono::seconds(10);
  enc.encode(bad);
  EXPECT_EQ(h.reports.size(), 1u);
  h.now += std::chrono::seconds(50);  // 60 s after the first report: 60 whole seconds > 59
  enc.encode(bad);
  ASSERT_EQ(h.reports.size(), 2u);
  EXPECT_NE(h.reports[1].find("(suppressed 1 since last)"), std::string::npos);
  EXPECT_EQ(enc.drift_total(), 3u);
}

TEST(ReplyLine, ThrottleNeedsMoreThan59WholeSeconds) {
  Harness h;
  h.force = AbiVerifyKind::LenMismatch;
  auto enc = h.make();
  enc.encode(json{{"id", 1}});
  h.now += std::chrono::milliseconds(59'999);
  enc.encode(json{{"id", 1}});
  EXPECT_EQ(h.reports.size(), 1u);
  h.now += std::chrono::milliseconds(1'001);
  enc.encode(json{{"id", 1}});
  EXPECT_EQ(h.reports.size(), 2u);
  EXPECT_NE(h.reports[1].find("critical (LenMismatch)"), std::string::npos);
}

TEST(ReplyLine, FloatInexactCountsWithoutReport) {
  Harness h;
  h.force = AbiVerifyKind::FloatInexact;
  auto enc = h.make();
  EXPECT_EQ(enc.encode(vuk::wire::rpc_ok(2, 0.1)), "{\"id\":2,\"ok\":true,\"result\":0.1}\n");
  EXPECT_EQ(enc.float_inexact_total(), 1u);
  EXPECT_EQ(enc.drift_total(), 0u);
  EXPECT_TRUE(h.reports.empty());
}

TEST(ReplyLine, TruncatedReplyIsCheckedAndSent) {
  ::setenv("VUK_MAX_RESPONSE_BYTES", "100", 1);
  Harness h;
  auto enc = h.make();
  auto line = enc.encode(vuk::wire::rpc_ok(9, std::string(500, 'x')));
  ::unsetenv("VUK_MAX_RESPONSE_BYTES");
  auto back = vuk::json::parse(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)["error"]["code"], "response_truncated");
  EXPECT_EQ((*back)["id"], 9);
  EXPECT_EQ((*back)["_pv"], 1);
  EXPECT_EQ((*back)["_flen"], vuk::wire::dump_compact((*back)["error"]).size());
}

TEST(ReplyLine, VersionSkewPrintsItsVersions) {
  AbiVerifyFailure f{AbiVerifyKind::VersionSkew, 2, 1};
  EXPECT_EQ(f.printed(), "VersionSkew { peer_pv: 2, local_pv: 1 }");
  EXPECT_EQ(f.severity_name(), "recoverable");
}

}  // namespace
}  // namespace vukd
