#include "decimal.hpp"

#include <gtest/gtest.h>

namespace vuk {
namespace {

TEST(Decimal, StrictUnsigned) {
  EXPECT_EQ(parse_u64_decimal("0"), 0u);
  EXPECT_EQ(parse_u64_decimal("+42"), 42u);
  EXPECT_EQ(parse_u64_decimal("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "-", "-1", " 1", "1 ", "1a", "++1", "18446744073709551616", "１"}) {
    EXPECT_EQ(parse_u64_decimal(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vuk
