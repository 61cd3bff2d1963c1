#pragma once
// The one strict JSON reader of the system.
//
// Every JSON text that must be read strictly (request lines, records, ledgers, pack and repair
// files) goes through this module. It has two halves:
//
//  * `parse` / `TextReader`: a lexer and parser over UTF-8 text that builds `nlohmann::json`
//    values. Numbers keep their kind: a non-negative whole number that fits 64 bits is unsigned,
//    a negative one that fits is signed, everything else (fraction, exponent, out of range) is a
//    float. Objects keep the last value of a repeated key. Failures are one text such as
//    "EOF while parsing a list at line 1 column 7"; see the message list in json_reader.cpp.
//    Arrays and objects nest at most 127 levels ("recursion limit exceeded" at the 128th).
//
//  * `Record<T>`: the table-driven reader of declared record types. A record is a name and an
//    ordered list of fields (required, optional or defaulted), read from an object (keys matched
//    exactly, unknown keys skipped) or from an array (fields by position). It reads from a parsed
//    value (`from_value`, errors without position) or straight from text (`from_text`, keys in
//    written order, a repeated key refused, every error ending " at line L column C").
//
// Error texts follow one pattern: "missing field `k`", "duplicate field `k`",
// "invalid type: <found>, expected <expected>", "invalid value: <found>, expected <expected>",
// "invalid length <n>, expected <expected>", "unknown variant `v`, expected <list>".

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vuk::json {

using Value = nlohmann::json;

// Deepest nesting of arrays and objects accepted (the outermost counts as the first level).
inline constexpr unsigned kMaxDepth = 127;

// How a value shows in "invalid type"/"invalid value" texts: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);
// A float as the messages show it: shortest text that reads back the same, always with a
// decimal point ("2.0", "0.0000001", "-0.0").
std::string float_text(double d);

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `name`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, const std::vector<std::string>& variants);

// A cursor over JSON text. Positions are 1-based lines and byte columns.
class TextReader {
 public:
  explicit TextReader(std::string_view text);

  // Reads one whole value at the current position (leading whitespace skipped).
  std::expected<Value, std::string> value();
  // Succeeds when only whitespace is left; otherwise "trailing characters".
  std::expected<void, std::string> end();

  // --- pieces for the record reader and for kinds that read straight from text ---
  // Skips whitespace and returns the next byte without consuming it (nothing at the end).
  std::optional<char> peek();
  void bump() { ++pos_; }
  // `msg` with the position after the bytes consumed so far.
  std::string error_here(std::string_view msg) const;
  // `msg` with the position of the next byte.
  std::string error_peek(std::string_view msg) const;
  // Enters one level of nesting at the current '[' or '{' (not yet consumed). Fails with
  // "recursion limit exceeded" at the 128th level.
  std::expected<void, std::string> enter();
  void leave() { --depth_; }
  // Object and array walking with the JSON punctuation rules. `first` is updated.
  std::expected<bool, std::string> next_key(bool& first);
  std::expected<bool, std::string> next_element(bool& first);
  std::expected<std::string, std::string> key();  // reads the key string (at its '"')
  std::expected<void, std::string> colon();       // reads the ':' after a key
  std::expected<void, std::string> end_object();  // at '}' (consumes it)
  std::expected<void, std::string> end_array();   // at ']' (consumes it)

 private:
  std::expected<Value, std::string> parse_any();
  std::expected<std::string, std::string> parse_string();  // after the opening quote
  std::expected<Value, std::string> parse_number();
  std::expected<void, std::string> parse_ident(std::string_view rest);
  std::string position_text(std::size_t index) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  unsigned depth_ = 0;
};

// Parses a whole text holding exactly one JSON value (whitespace around it allowed).
std::expected<Value, std::string> parse(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Value kinds of record fields.

template <class V>
struct Kind {
  std::function<std::expected<V, std::string>(const Value&)> from_value;
  // Reads the value straight from text; errors carry the position.
  std::function<std::expected<V, std::string>(TextReader&)> from_text;
};

namespace detail {
// Text reading for kinds decided on a parsed value. A scalar kind refuses '[' and '{' before
// reading them, like a streaming reader would.
template <class V>
std::function<std::expected<V, std::string>(TextReader&)> via_value(
    std::function<std::expected<V, std::string>(const Value&)> fv, bool scalar) {
  return [fv = std::move(fv), scalar](TextReader& r) -> std::expected<V, std::string> {
    auto c = r.peek();
    if (scalar && c && (*c == '[' || *c == '{')) {
      auto probe = fv(*c == '[' ? Value::array() : Value::object());
      if (!probe) return std::unexpected(r.error_here(probe.error()));
    }
    auto v = r.value();
    if (!v) return std::unexpected(v.error());
    auto out = fv(*v);
    if (!out) return std::unexpected(r.error_here(out.error()));
    return out;
  };
}
template <class V>
Kind<V> scalar_kind(std::function<std::expected<V, std::string>(const Value&)> fv) {
  return Kind<V>{fv, via_value<V>(fv, true)};
}
}  // namespace detail

Kind<std::string> text();            // a string ("a string")
Kind<std::string> path();            // a string taken as a path ("path string")
Kind<std::uint32_t> u32();
Kind<std::uint64_t> u64();
Kind<std::int64_t> i64();
Kind<double> f64();                  // any number, whole numbers converted
Kind<bool> boolean();
Kind<Value> any();                   // any JSON value, null included, kept as it is
// A string naming one of `variants` (or an object with that one key and a null value).
Kind<std::string> unit_enum(std::vector<std::string> variants);

template <class V>
Kind<std::optional<V>> optional_of(Kind<V> k) {
  auto fv = [k](const Value& v) -> std::expected<std::optional<V>, std::string> {
    if (v.is_null()) return std::optional<V>{};
    auto r = k.from_value(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<V>{std::move(*r)};
  };
  auto ft = [k](TextReader& r) -> std::expected<std::optional<V>, std::string> {
    auto c = r.peek();
    if (c && *c == 'n') {
      auto v = r.value();
      if (!v) return std::unexpected(v.error());
      if (v->is_null()) return std::optional<V>{};
    }
    auto x = k.from_text(r);
    if (!x) return std::unexpected(x.error());
    return std::optional<V>{std::move(*x)};
  };
  return Kind<std::optional<V>>{fv, ft};
}

template <class V>
Kind<std::vector<V>> list_of(Kind<V> k) {
  auto fv = [k](const Value& v) -> std::expected<std::vector<V>, std::string> {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<V> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto x = k.from_value(e);
      if (!x) return std::unexpected(x.error());
      out.push_back(std::move(*x));
    }
    return out;
  };
  return Kind<std::vector<V>>{fv, detail::via_value<std::vector<V>>(fv, false)};
}

template <class A, class B>
Kind<std::pair<A, B>> pair_of(Kind<A> ka, Kind<B> kb) {
  auto fv = [ka, kb](const Value& v) -> std::expected<std::pair<A, B>, std::string> {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
    if (v.size() < 2) return std::unexpected(invalid_length(v.size(), "a tuple of size 2"));
    auto a = ka.from_value(v[0]);
    if (!a) return std::unexpected(a.error());
    auto b = kb.from_value(v[1]);
    if (!b) return std::unexpected(b.error());
    if (v.size() > 2) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return std::pair<A, B>{std::move(*a), std::move(*b)};
  };
  return Kind<std::pair<A, B>>{fv, detail::via_value<std::pair<A, B>>(fv, false)};
}

// ---------------------------------------------------------------------------------------------
// Declared record types.

enum class Absence { required, optional, defaulted };

template <class T>
struct Field {
  std::string key;
  Absence absence;
  std::function<std::optional<std::string>(T&, const Value&)> from_value;
  std::function<std::optional<std::string>(T&, TextReader&)> from_text;
  std::function<void(T&)> on_absent;  // optional: none; defaulted: the default
};

namespace detail {
template <class T, class V, class M>
Field<T> make_field(std::string key, Absence a, M T::*member, Kind<V> k, std::function<void(T&)> absent) {
  Field<T> f;
  f.key = std::move(key);
  f.absence = a;
  f.from_value = [member, k](T& t, const Value& v) -> std::optional<std::string> {
    auto x = k.from_value(v);
    if (!x) return x.error();
    t.*member = std::move(*x);
    return std::nullopt;
  };
  f.from_text = [member, k](T& t, TextReader& r) -> std::optional<std::string> {
    auto x = k.from_text(r);
    if (!x) return x.error();
    t.*member = std::move(*x);
    return std::nullopt;
  };
  f.on_absent = std::move(absent);
  return f;
}
}  // namespace detail

// A field that must be present.
template <class T, class V>
Field<T> required(std::string key, V T::*member, Kind<V> k) {
  return detail::make_field<T, V, V>(std::move(key), Absence::required, member, std::move(k), nullptr);
}
// A field that may be absent or null (none); in the array form it must still be given.
template <class T, class V>
Field<T> optional(std::string key, std::optional<V> T::*member, Kind<V> k) {
  return detail::make_field<T, std::optional<V>, std::optional<V>>(
      std::move(key), Absence::optional, member, optional_of(std::move(k)),
      [member](T& t) { t.*member = std::nullopt; });
}
// A field that takes `def` when absent (null is refused unless the kind accepts it).
template <class T, class V>
Field<T> defaulted(std::string key, V T::*member, Kind<V> k, V def) {
  return detail::make_field<T, V, V>(std::move(key), Absence::defaulted, member, std::move(k),
                                     [member, def](T& t) { t.*member = def; });
}

template <class T>
class Record {
 public:
  Record(std::string name, std::vector<Field<T>> fields) : name_(std::move(name)), fields_(std::move(fields)) {}

  const std::string& name() const { return name_; }

  // Reads the record from a parsed value (object or array form); errors carry no position.
  std::expected<T, std::string> from_value(const Value& v) const {
    if (v.is_object()) return object_from_value(v);
    if (v.is_array()) return array_from_value(v);
    return std::unexpected(invalid_type(v, "struct " + name_));
  }

  // Reads the record from an object only (the fields of a struct variant).
  std::expected<T, std::string> from_object(const Value& v) const {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct variant"));
    return object_from_value(v);
  }

  // Reads the record at the reader's position; errors carry the position.
  std::expected<T, std::string> read(TextReader& r) const {
    auto c = r.peek();
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    if (*c != '{' && *c != '[') {
      auto v = r.value();
      if (!v) return std::unexpected(v.error());
      return std::unexpected(r.error_here(invalid_type(*v, "struct " + name_)));
    }
    bool obj = *c == '{';
    if (auto e = r.enter(); !e) return std::unexpected(e.error());
    r.bump();
    auto out = obj ? object_from_text(r) : array_from_text(r);
    if (!out) return out;
    auto closed = obj ? r.end_object() : r.end_array();
    r.leave();
    if (!closed) return std::unexpected(closed.error());
    return out;
  }

  // Reads a whole text holding the record and nothing but whitespace after it.
  std::expected<T, std::string> from_text(std::string_view text) const {
    TextReader r(text);
    auto out = read(r);
    if (!out) return out;
    if (auto e = r.end(); !e) return std::unexpected(e.error());
    return out;
  }

  // This record as the kind of a field of another record (the record must outlive the kind).
  Kind<T> kind() const {
    return Kind<T>{[this](const Value& v) { return from_value(v); },
                   [this](TextReader& r) { return read(r); }};
  }

 private:
  const Field<T>* find(std::string_view key, std::size_t& idx) const {
    for (idx = 0; idx < fields_.size(); ++idx)
      if (fields_[idx].key == key) return &fields_[idx];
    return nullptr;
  }

  std::optional<std::string> finish_absent(T& t, const std::vector<bool>& seen) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i].absence == Absence::required) return missing_field(fields_[i].key);
      fields_[i].on_absent(t);
    }
    return std::nullopt;
  }

  std::expected<T, std::string> object_from_value(const Value& v) const {
    T t{};
    std::vector<bool> seen(fields_.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {  // ascending byte order of keys
      std::size_t idx;
      const Field<T>* f = find(it.key(), idx);
      if (!f) continue;
      if (auto e = f->from_value(t, it.value())) return std::unexpected(*e);
      seen[idx] = true;
    }
    if (auto e = finish_absent(t, seen)) return std::unexpected(*e);
    return t;
  }

  std::string length_expected() const {
    return "struct " + name_ + " with " + std::to_string(fields_.size()) + " elements";
  }

  std::expected<T, std::string> array_from_value(const Value& v) const {
    T t{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (n < v.size()) {
        if (auto e = fields_[i].from_value(t, v[n++])) return std::unexpected(*e);
      } else if (fields_[i].absence == Absence::defaulted) {
        fields_[i].on_absent(t);
      } else {
        return std::unexpected(invalid_length(i, length_expected()));
      }
    }
    if (n < v.size()) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return t;
  }

  std::expected<T, std::string> object_from_text(TextReader& r) const {
    T t{};
    std::vector<bool> seen(fields_.size(), false);
    bool first = true;
    for (;;) {
      auto more = r.next_key(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto k = r.key();
      if (!k) return std::unexpected(k.error());
      std::size_t idx;
      const Field<T>* f = find(*k, idx);
      if (!f) {
        if (auto c = r.colon(); !c) return std::unexpected(c.error());
        auto skipped = r.value();  // must be well-formed, content not examined
        if (!skipped) return std::unexpected(skipped.error());
        continue;
      }
      if (seen[idx]) return std::unexpected(r.error_here(duplicate_field(*k)));
      if (auto c = r.colon(); !c) return std::unexpected(c.error());
      if (auto e = f->from_text(t, r)) return std::unexpected(*e);
      seen[idx] = true;
    }
    if (auto e = finish_absent(t, seen)) return std::unexpected(r.error_here(*e));
    return t;
  }

  std::expected<T, std::string> array_from_text(TextReader& r) const {
    T t{};
    bool first = true;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        if (auto e = fields_[i].from_text(t, r)) return std::unexpected(*e);
      } else if (fields_[i].absence == Absence::defaulted) {
        fields_[i].on_absent(t);
      } else {
        return std::unexpected(r.error_here(invalid_length(i, length_expected())));
      }
    }
    return t;  // elements beyond the last field are refused by end_array
  }

  std::string name_;
  std::vector<Field<T>> fields_;
};

// ---------------------------------------------------------------------------------------------
// Enumerations: a string naming a variant, or an object with exactly one key (the variant's
// name) whose value is null for a unit variant or the fields object of a struct variant.

template <class E>
struct Variant {
  std::string name;
  std::optional<E> unit;                                              // unit variant
  std::function<std::expected<E, std::string>(const Value&)> fields;  // struct variant
};

template <class E>
Variant<E> unit_variant(std::string name, E value) {
  return Variant<E>{std::move(name), std::move(value), nullptr};
}

// A variant carrying the fields of record `S` (object form only), turned into E by `wrap`.
template <class E, class S>
Variant<E> struct_variant(std::string name, const Record<S>& fields, std::function<E(S)> wrap) {
  return Variant<E>{std::move(name), std::nullopt,
                    [&fields, wrap = std::move(wrap)](const Value& v) -> std::expected<E, std::string> {
                      auto s = fields.from_object(v);
                      if (!s) return std::unexpected(s.error());
                      return wrap(std::move(*s));
                    }};
}

template <class E>
Kind<E> enumeration(std::vector<Variant<E>> variants) {
  auto fv = [variants](const Value& v) -> std::expected<E, std::string> {
    auto lookup = [&](const std::string& name) -> std::expected<const Variant<E>*, std::string> {
      for (const auto& var : variants)
        if (var.name == name) return &var;
      std::vector<std::string> names;
      for (const auto& var : variants) names.push_back(var.name);
      return std::unexpected(unknown_variant(name, names));
    };
    if (v.is_string()) {
      auto var = lookup(v.template get<std::string>());
      if (!var) return std::unexpected(var.error());
      if (!(*var)->unit) return std::unexpected(std::string("invalid type: unit variant, expected struct variant"));
      return *(*var)->unit;
    }
    if (v.is_object()) {
      if (v.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
      auto it = v.begin();
      auto var = lookup(it.key());
      if (!var) return std::unexpected(var.error());
      if ((*var)->unit) {
        if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
        return *(*var)->unit;
      }
      return (*var)->fields(it.value());
    }
    return std::unexpected(invalid_type(v, "string or map"));
  };
  return Kind<E>{fv, detail::via_value<E>(fv, false)};
}

}  // namespace vuk::json
