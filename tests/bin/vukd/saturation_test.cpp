// The dispatch saturation monitor's reports over a run of checks.
#include "saturation.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SaturationMonitor, ReportsOncePerEpisodeAndRecovery) {
  vukd::SaturationMonitor m(128);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(m.check(0)) << i;  // 25 s: not yet
  auto sat = m.check(0);                                      // 30 s
  ASSERT_TRUE(sat);
  EXPECT_EQ(sat->event, "dispatch.saturated");
  EXPECT_EQ(sat->payload["saturated_secs"], 30);
  EXPECT_EQ(sat->payload["inflight_max"], 128);
  EXPECT_EQ(sat->payload["note"], vukd::saturation_note(30, 128));
  EXPECT_EQ(sat->note,
            "데몬 RPC 입장 게이트가 30초째 포화(동시 실행 128건 전부 점유)다 — ping 은 응답하지만 키 입력·훅·CLI "
            "요청이 대기 중이다. 멈춘 요청(느린 파일시스템 경로 등)을 의심하라.");
  for (int i = 0; i < 114; ++i) EXPECT_FALSE(m.check(0));  // ten minutes: still one report
  auto rec = m.check(1);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->event, "dispatch.recovered");
  EXPECT_EQ(rec->payload, nlohmann::json({{"inflight_max", 128}, {"available", 1}}));
  EXPECT_FALSE(m.check(5));
}

TEST(SaturationMonitor, ShortSaturationIsForgotten) {
  vukd::SaturationMonitor m(128);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(m.check(0));
  EXPECT_FALSE(m.check(3));
  EXPECT_EQ(m.saturated_secs(), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(m.check(0));
  EXPECT_TRUE(m.check(0));
}

}  // namespace
