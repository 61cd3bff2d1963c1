#include "utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vuk::utf8 {

namespace {

// Decodes one code point at i; returns a negative value for an ill-formed sequence.
UChar32 decode(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t pos = static_cast<int32_t>(i);
  const auto len = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(s, pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

}  // namespace

namespace detail {
char32_t next(std::string_view text, std::size_t& i) {
  UChar32 c = decode(text, i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}
}  // namespace detail

bool valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (decode(bytes, i) < 0) return false;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  if (valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    if (decode(bytes, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim(std::string_view text) {
  // Leading: decode forward.
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    UChar32 c = decode(text, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // Trailing: decode backward from the end.
  std::size_t end = text.size();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (end > begin) {
    int32_t pos = static_cast<int32_t>(end);
    UChar32 c = 0;
    U8_PREV(s, static_cast<int32_t>(begin), pos, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = static_cast<std::size_t>(pos);
  }
  return text.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    decode(text, i);
    ++n;
  }
  return n;
}

std::string_view prefix_scalars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) decode(text, i);
  return text.substr(0, i);
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace vuk::utf8
