// Random bytes from the kernel.
#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace platform = vuk::platform;

namespace {

TEST(RandomBytes, FillsTheWholeBufferWithFreshBytes) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(platform::random_bytes(a));
  ASSERT_TRUE(platform::random_bytes(b));
  EXPECT_NE(a, b);

  // A large request is filled to its last byte.
  std::vector<std::uint8_t> big(1 << 20, 0);
  ASSERT_TRUE(platform::random_bytes(big));
  EXPECT_TRUE(std::any_of(big.end() - 64, big.end(), [](auto x) { return x != 0; }));

  std::array<std::uint8_t, 0> none{};
  EXPECT_TRUE(platform::random_bytes(none));
}

TEST(RandomBytes, Hex) {
  auto h = platform::random_hex(16);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size(), 32u);
  EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos) << *h;
  EXPECT_NE(*h, *platform::random_hex(16));
}

}  // namespace
