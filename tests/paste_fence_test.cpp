#include "paste_fence.hpp"

#include <gtest/gtest.h>

namespace vuk {
namespace {

const std::string ESC = "\x1b";
const std::string CSI = "\xC2\x9B";

struct FenceCase {
  std::string in;
  std::optional<std::string> out;  // nothing: unchanged
};

class Fence : public ::testing::TestWithParam<FenceCase> {};

TEST_P(Fence, Strips) {
  EXPECT_EQ(strip_escape_sequences(GetParam().in), GetParam().out);
  EXPECT_EQ(fence_string(GetParam().in), GetParam().out.value_or(GetParam().in));
}

const std::optional<std::string> kSame;

INSTANTIATE_TEST_SUITE_P(
    Table, Fence,
    ::testing::Values(FenceCase{"hello", kSame},
                      FenceCase{"a" + ESC + "[200~b", "ab"},
                      FenceCase{"a" + ESC + "[201~b", "ab"},
                      FenceCase{"a" + CSI + "200~b", "ab"},
                      FenceCase{"a" + CSI + "201~b", "ab"},
                      FenceCase{"a" + ESC + "[31mred" + ESC + "[0m", kSame},
                      FenceCase{"x" + ESC, "x"},
                      FenceCase{"x" + ESC + "[", "x"},
                      FenceCase{"x" + ESC + "[1;3", "x"},
                      FenceCase{"x" + CSI + "12", "x"},
                      FenceCase{"x" + CSI, "x"},
                      FenceCase{"x" + ESC + "[31m", kSame},
                      FenceCase{"x" + ESC + "[1;" + ESC + "[", "x"},
                      FenceCase{"x" + ESC + "[m" + ESC + "[", "x" + ESC + "[m"},
                      FenceCase{ESC + "[20" + ESC + "[200~" + "0~", ""},
                      FenceCase{"x" + ESC + "(", "x"},
                      FenceCase{"x" + ESC + "(B", kSame},
                      FenceCase{"x" + ESC + "O", "x"},
                      FenceCase{"x" + ESC + "OP", kSame},
                      FenceCase{"x" + ESC + "[[", "x"},
                      FenceCase{"x" + ESC + "[[A", kSame},
                      FenceCase{"한" + ESC + "[1", "한"},
                      FenceCase{ESC + "[200", ""}));

TEST(PasteFence, Wrap) {
  EXPECT_EQ(paste_fence::OPEN, "\x1b[200~");
  EXPECT_EQ(paste_fence::CLOSE, "\x1b[201~");
  EXPECT_EQ(paste_fence::wrap("hello"), "\x1b[200~hello\x1b[201~");
  EXPECT_EQ(paste_fence::wrap("a\x1b[201~b\x1b"), "\x1b[200~ab\x1b[201~");
}

}  // namespace
}  // namespace vuk
