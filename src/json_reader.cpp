#include "json_reader.hpp"

#include <charconv>
#include <limits>

#include "show.hpp"
#include "utf8.hpp"

namespace vuk::json {

// Syntax error texts of the reader.
namespace msg {
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace msg

// ------------------------------------------------------------------------------------------
// Message pieces

std::string float_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  std::string sign;
  if (!s.empty() && s.front() == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // digits d1 d2 ... with the decimal point after d1, times 10^exp.
  long point = 1 + static_cast<long>(exp);
  std::string out = sign;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + show::quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}
std::string invalid_value(const Value& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view name, const std::vector<std::string>& variants) {
  std::string out = "unknown variant `" + std::string(name) + "`, expected ";
  auto tick = [](const std::string& s) { return "`" + s + "`"; };
  if (variants.empty()) {
    out += "there are no variants";
  } else if (variants.size() == 1) {
    out += tick(variants[0]);
  } else if (variants.size() == 2) {
    out += tick(variants[0]) + " or " + tick(variants[1]);
  } else {
    out += "one of ";
    for (size_t i = 0; i < variants.size(); ++i) {
      if (i) out += ", ";
      out += tick(variants[i]);
    }
  }
  return out;
}

// ------------------------------------------------------------------------------------------
// TextReader

TextReader::TextReader(std::string_view text) : text_(text) {}

std::string TextReader::position_text(std::size_t index) const {
  std::size_t line = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - start);
}

std::string TextReader::error_here(std::string_view m) const { return std::string(m) + position_text(pos_); }

std::string TextReader::error_peek(std::string_view m) const {
  return std::string(m) + position_text(std::min(text_.size(), pos_ + 1));
}

std::optional<char> TextReader::peek() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos_;
      continue;
    }
    return c;
  }
  return std::nullopt;
}

std::expected<void, std::string> TextReader::enter() {
  if (depth_ + 1 > kMaxDepth) return std::unexpected(error_peek(msg::recursion_limit));
  ++depth_;
  return {};
}

std::expected<Value, std::string> TextReader::value() {
  auto c = peek();
  if (!c) return std::unexpected(error_peek(msg::eof_value));
  return parse_any();
}

std::expected<void, std::string> TextReader::end() {
  if (peek()) return std::unexpected(error_peek(msg::trailing_characters));
  return {};
}

std::expected<bool, std::string> TextReader::next_key(bool& first) {
  auto c = peek();
  if (!c) return std::unexpected(error_peek(msg::eof_object));
  if (*c == '}') return false;
  if (first) {
    first = false;
    if (*c == '"') return true;
    return std::unexpected(error_peek(msg::key_must_be_string));
  }
  if (*c != ',') return std::unexpected(error_peek(msg::expected_object_comma));
  bump();
  auto d = peek();
  if (!d) return std::unexpected(error_peek(msg::eof_value));
  if (*d == '"') return true;
  if (*d == '}') return std::unexpected(error_peek(msg::trailing_comma));
  return std::unexpected(error_peek(msg::key_must_be_string));
}

std::expected<bool, std::string> TextReader::next_element(bool& first) {
  auto c = peek();
  if (!c) return std::unexpected(error_peek(msg::eof_list));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(error_peek(msg::expected_list_comma));
  bump();
  auto d = peek();
  if (!d) return std::unexpected(error_peek(msg::eof_value));
  if (*d == ']') return std::unexpected(error_peek(msg::trailing_comma));
  return true;
}

std::expected<std::string, std::string> TextReader::key() {
  peek();
  bump();  // the opening quote, checked by next_key
  return parse_string();
}

std::expected<void, std::string> TextReader::colon() {
  auto c = peek();
  if (!c) return std::unexpected(error_peek(msg::eof_object));
  if (*c != ':') return std::unexpected(error_peek(msg::expected_colon));
  bump();
  return {};
}

std::expected<void, std::string> TextReader::end_object() {
  auto c = peek();
  if (!c) return std::unexpected(error_peek(msg::eof_object));
  if (*c == '}') {
    bump();
    return {};
  }
  if (*c == ',') return std::unexpected(error_peek(msg::trailing_comma));
  return std::unexpected(error_peek(msg::trailing_characters));
}

std::expected<void, std::string> TextReader::end_array() {
  auto c = peek();
  if (!c) return std::unexpected(error_peek(msg::eof_list));
  if (*c == ']') {
    bump();
    return {};
  }
  if (*c == ',') {
    bump();
    auto d = peek();
    if (d && *d == ']') return std::unexpected(error_peek(msg::trailing_comma));
  }
  return std::unexpected(error_peek(msg::trailing_characters));
}

std::expected<void, std::string> TextReader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_value));
    char got = text_[pos_++];
    if (got != want) return std::unexpected(error_here(msg::expected_ident));
  }
  return {};
}

std::expected<Value, std::string> TextReader::parse_any() {
  const char c = text_[pos_];
  switch (c) {
    case 'n':
      ++pos_;
      if (auto e = parse_ident("ull"); !e) return std::unexpected(e.error());
      return Value(nullptr);
    case 't':
      ++pos_;
      if (auto e = parse_ident("rue"); !e) return std::unexpected(e.error());
      return Value(true);
    case 'f':
      ++pos_;
      if (auto e = parse_ident("alse"); !e) return std::unexpected(e.error());
      return Value(false);
    case '"': {
      ++pos_;
      auto s = parse_string();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case '[': {
      if (auto e = enter(); !e) return std::unexpected(e.error());
      ++pos_;
      Value arr = Value::array();
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = value();
        if (!v) return std::unexpected(v.error());
        arr.push_back(std::move(*v));
      }
      auto closed = end_array();
      leave();
      if (!closed) return std::unexpected(closed.error());
      return arr;
    }
    case '{': {
      if (auto e = enter(); !e) return std::unexpected(e.error());
      ++pos_;
      Value obj = Value::object();
      bool first = true;
      for (;;) {
        auto more = next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto k = key();
        if (!k) return std::unexpected(k.error());
        if (auto e = colon(); !e) return std::unexpected(e.error());
        auto v = value();
        if (!v) return std::unexpected(v.error());
        obj[std::move(*k)] = std::move(*v);  // a repeated key keeps its last value
      }
      auto closed = end_object();
      leave();
      if (!closed) return std::unexpected(closed.error());
      return obj;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
      return std::unexpected(error_peek(msg::expected_value));
  }
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}
}  // namespace

std::expected<std::string, std::string> TextReader::parse_string() {
  std::string out;
  auto hex4 = [&]() -> std::expected<std::uint32_t, std::string> {
    if (pos_ + 4 > text_.size()) {
      pos_ = text_.size();
      return std::unexpected(error_here(msg::eof_string));
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(text_[pos_]);
      ++pos_;
      if (d < 0) return std::unexpected(error_here(msg::invalid_escape));
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    return n;
  };
  for (;;) {
    // Copy the plain run in one go.
    std::size_t run = pos_;
    while (run < text_.size()) {
      auto c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_string));
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error_here(msg::control_character));
    }
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(text_, pos_);
      if (len == 0) {
        ++pos_;
        return std::unexpected(error_here(msg::invalid_code_point));
      }
      out.append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    // Backslash escape.
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_string));
    char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto n = hex4();
        if (!n) return std::unexpected(n.error());
        if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error_here(msg::lone_surrogate));
        if (*n < 0xD800 || *n > 0xDBFF) {
          vuk::utf8::append(out, *n);
          break;
        }
        // A leading surrogate must be followed by an escaped trailing one.
        if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_string));
        if (text_[pos_] != '\\') {
          ++pos_;
          return std::unexpected(error_here(msg::unexpected_end_of_hex));
        }
        ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_string));
        if (text_[pos_] != 'u') {
          ++pos_;
          return std::unexpected(error_here(msg::unexpected_end_of_hex));
        }
        ++pos_;
        auto m = hex4();
        if (!m) return std::unexpected(m.error());
        if (*m < 0xDC00 || *m > 0xDFFF) return std::unexpected(error_here(msg::lone_surrogate));
        vuk::utf8::append(out, (((*n - 0xD800) << 10) | (*m - 0xDC00)) + 0x10000);
        break;
      }
      default:
        return std::unexpected(error_here(msg::invalid_escape));
    }
  }
}

std::expected<Value, std::string> TextReader::parse_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto at_digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_value));
  if (!at_digit()) {
    ++pos_;
    return std::unexpected(error_here(msg::invalid_number));
  }
  if (text_[pos_] == '0') {
    ++pos_;
    if (at_digit()) {
      ++pos_;
      return std::unexpected(error_here(msg::invalid_number));
    }
  } else {
    while (at_digit()) ++pos_;
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_value));
    if (!at_digit()) {
      ++pos_;
      return std::unexpected(error_here(msg::invalid_number));
    }
    while (at_digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error_here(msg::eof_value));
    if (!at_digit()) {
      ++pos_;
      return std::unexpected(error_here(msg::invalid_number));
    }
    while (at_digit()) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (!is_float) {
    if (!negative) {
      std::uint64_t u;
      auto r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) return Value(u);
    } else {
      std::int64_t i;
      auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) {
        if (i == 0) return Value(std::uint64_t{0});  // "-0" is the whole number 0
        return Value(i);
      }
    }
    // Whole numbers beyond 64 bits are read as floats.
  }
  double d;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    std::string_view sv(first, static_cast<size_t>(last - first));
    auto epos = sv.find_first_of("eE");
    bool tiny = epos != std::string_view::npos && epos + 1 < sv.size() && sv[epos + 1] == '-';
    if (!tiny) return std::unexpected(error_here(msg::number_out_of_range));
    return Value(negative ? -0.0 : 0.0);
  }
  if (r.ec != std::errc() || r.ptr != last) return std::unexpected(error_here(msg::invalid_number));
  return Value(d);
}

std::expected<Value, std::string> parse(std::string_view text) {
  TextReader r(text);
  auto v = r.value();
  if (!v) return v;
  if (auto e = r.end(); !e) return std::unexpected(e.error());
  return v;
}

// ------------------------------------------------------------------------------------------
// Kinds

Kind<std::string> text() {
  return detail::scalar_kind<std::string>([](const Value& v) -> std::expected<std::string, std::string> {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  });
}

Kind<std::string> path() {
  return detail::scalar_kind<std::string>([](const Value& v) -> std::expected<std::string, std::string> {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "path string"));
    return v.get<std::string>();
  });
}

namespace {
template <class U>
std::expected<U, std::string> read_unsigned(const Value& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<U>::max()) return std::unexpected(invalid_value(v, name));
    return static_cast<U>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<U>::max())
      return std::unexpected(invalid_value(v, name));
    return static_cast<U>(i);
  }
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

Kind<std::uint32_t> u32() {
  return detail::scalar_kind<std::uint32_t>([](const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); });
}

Kind<std::uint64_t> u64() {
  return detail::scalar_kind<std::uint64_t>([](const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); });
}

Kind<std::int64_t> i64() {
  return detail::scalar_kind<std::int64_t>([](const Value& v) -> std::expected<std::int64_t, std::string> {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(invalid_value(v, "i64"));
      return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::unexpected(invalid_type(v, "i64"));
  });
}

Kind<double> f64() {
  return detail::scalar_kind<double>([](const Value& v) -> std::expected<double, std::string> {
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    if (v.is_number_float()) return v.get<double>();
    return std::unexpected(invalid_type(v, "f64"));
  });
}

Kind<bool> boolean() {
  return detail::scalar_kind<bool>([](const Value& v) -> std::expected<bool, std::string> {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  });
}

Kind<Value> any() {
  return Kind<Value>{[](const Value& v) -> std::expected<Value, std::string> { return v; },
                     [](TextReader& r) { return r.value(); }};
}

Kind<std::string> unit_enum(std::vector<std::string> variants) {
  std::vector<Variant<std::string>> vs;
  for (auto& n : variants) vs.push_back(unit_variant(n, n));
  return enumeration(std::move(vs));
}

}  // namespace vuk::json
