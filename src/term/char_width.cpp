#include "term/char_width.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace vuk::term {

namespace {

int compute_width(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  // Hangul jungseong and jongseong combine with the leading consonant into one syllable.
  if ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF)) return 0;
  if (cp == 0x00AD) return 1;  // soft hyphen is shown by terminals
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
      return 2;
    default:
      return 1;
  }
}

// Widths of the Basic Multilingual Plane, two bits per character, computed once.
struct BmpTable {
  std::array<std::uint8_t, 0x10000 / 4> bits{};
  BmpTable() {
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
      bits[cp >> 2] |= static_cast<std::uint8_t>(compute_width(cp) << ((cp & 3) * 2));
    }
  }
};

}  // namespace

int char_width(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 1;
  if (cp < 0x10000) {
    static const BmpTable table;
    return (table.bits[cp >> 2] >> ((cp & 3) * 2)) & 3;
  }
  return compute_width(cp);
}

}  // namespace vuk::term
