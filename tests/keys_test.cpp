#include "keys.hpp"

#include <gtest/gtest.h>

namespace vuk {
namespace {

struct KeyCase {
  std::string name;
  std::optional<std::string> bytes;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, Bytes) { EXPECT_EQ(key_to_bytes(GetParam().name), GetParam().bytes) << GetParam().name; }

const std::optional<std::string> kUnknown;

INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(
        KeyCase{"Enter", "\r"}, KeyCase{"Return", "\r"}, KeyCase{"Tab", "\t"}, KeyCase{"BTab", "\x1b[Z"},
        KeyCase{"BackTab", "\x1b[Z"}, KeyCase{"Esc", "\x1b"}, KeyCase{"Escape", "\x1b"}, KeyCase{"Space", " "},
        KeyCase{"Backspace", "\x7f"}, KeyCase{"Delete", "\x1b[3~"}, KeyCase{"DC", "\x1b[3~"},
        KeyCase{"Up", "\x1b[A"}, KeyCase{"Down", "\x1b[B"}, KeyCase{"Right", "\x1b[C"}, KeyCase{"Left", "\x1b[D"},
        KeyCase{"Home", "\x1b[H"}, KeyCase{"End", "\x1b[F"}, KeyCase{"PageUp", "\x1b[5~"},
        KeyCase{"PPage", "\x1b[5~"}, KeyCase{"PageDown", "\x1b[6~"}, KeyCase{"NPage", "\x1b[6~"},
        KeyCase{"F1", "\x1bOP"}, KeyCase{"F4", "\x1bOS"}, KeyCase{"F5", "\x1b[15~"}, KeyCase{"F6", "\x1b[17~"},
        KeyCase{"F10", "\x1b[21~"}, KeyCase{"F11", "\x1b[23~"}, KeyCase{"F12", "\x1b[24~"},
        KeyCase{"C-a", "\x01"}, KeyCase{"C-A", "\x01"}, KeyCase{"C-z", "\x1a"}, KeyCase{"C-c", "\x03"},
        KeyCase{"C-M", "\r"}, KeyCase{"C-Space", std::string(1, '\0')}, KeyCase{"C-space", std::string(1, '\0')},
        KeyCase{"C-", kUnknown}, KeyCase{"C-1", kUnknown}, KeyCase{"C-[", kUnknown}, KeyCase{"C-ab", kUnknown},
        KeyCase{"C-é", kUnknown}, KeyCase{"M-x", "\x1bx"}, KeyCase{"M-Enter", "\x1b" "Enter"},
        KeyCase{"M-", "\x1b"}, KeyCase{"M-한", "\x1b한"}, KeyCase{"enter", kUnknown}, KeyCase{"ENTER", kUnknown},
        KeyCase{"space", kUnknown}, KeyCase{"pageup", kUnknown}, KeyCase{"F13", kUnknown}, KeyCase{"", kUnknown},
        KeyCase{"ab", kUnknown}, KeyCase{"~", "~"}, KeyCase{"a", "a"}, KeyCase{"é", "\xC3\xA9"},
        KeyCase{"한", "한"}, KeyCase{"\xff", kUnknown}));

}  // namespace
}  // namespace vuk
