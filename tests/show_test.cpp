#include "show.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vuk::show {
namespace {

TEST(Show, Options) {
  EXPECT_EQ(option(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(option(std::optional<int>()), "None");
  EXPECT_EQ(option(std::optional<std::string>("a\"b")), "Some(\"a\\\"b\")");
}

TEST(Show, QuotedEscapes) {
  EXPECT_EQ(quoted("plain 한글 é"), "\"plain 한글 é\"");
  EXPECT_EQ(quoted(std::string_view("q\"b\\t\tn\nr\rz\0", 12)), "\"q\\\"b\\\\t\\tn\\nr\\rz\\0\"");
  EXPECT_EQ(quoted("it's"), "\"it's\"");
  EXPECT_EQ(quoted("\x1b[0m"), "\"\\u{1b}[0m\"");
  EXPECT_EQ(quoted("a\xE2\x80\x8B" "b"), "\"a\\u{200b}b\"");      // zero-width space
  EXPECT_EQ(quoted("e\xCC\x81"), "\"e\\u{301}\"");                // combining acute
  EXPECT_EQ(quoted("\xC2\xA0"), "\"\\u{a0}\"");                   // no-break space
  EXPECT_EQ(quoted("\xff"), "\"\xEF\xBF\xBD\"");
}

TEST(Show, Lists) {
  EXPECT_EQ(list({}), "[]");
  EXPECT_EQ(list({"1", "2"}), "[1, 2]");
  EXPECT_EQ(debug_list({"a", "b c"}), "[\"a\", \"b c\"]");
}

TEST(Show, OsErrors) {
  EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(error_kind(ENOENT), "NotFound");
  EXPECT_EQ(error_kind(EEXIST), "AlreadyExists");
  EXPECT_EQ(error_kind(EPROTO), "Uncategorized");
}

}  // namespace
}  // namespace vuk::show
