// UTF-8 helpers: validity, lossy decoding by maximal subparts, trimming and counting.
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\x28", "\uFFFD("},
      {"\xF0\x9F\x98", "\uFFFD"},          // a cut-off four-byte sequence is one subpart
      {"a\xFF\xFE" "b", "a\uFFFD\uFFFDb"},  // two invalid bytes, two replacements
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
      {"한", "한"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(vuk::utf8::lossy(in), want);
    EXPECT_EQ(vuk::utf8::valid(in), in == want);
  }
}

TEST(Utf8, TrimAndCount) {
  EXPECT_EQ(vuk::utf8::trim("\u3000\t a b \u00a0\n"), "a b");
  EXPECT_EQ(vuk::utf8::trim(" \xFF "), "\xFF") << "ill-formed bytes are kept";
  EXPECT_EQ(vuk::utf8::trim("\u200b x"), "\u200b x") << "zero width space is not White_Space";
  EXPECT_EQ(vuk::utf8::trim("   "), "");
  EXPECT_EQ(vuk::utf8::scalar_count("a한\xFF"), 3u);
  EXPECT_EQ(vuk::utf8::prefix_scalars("한글abc", 3), "한글a");
  EXPECT_EQ(vuk::utf8::prefix_scalars("ab", 5), "ab");
}

}  // namespace
