#pragma once
// Small UTF-8 text helpers shared by the readers of environment values, pipe names and
// lane names: validity, lossy decoding, Unicode white-space trimming and scalar counting.

#include <cstddef>
#include <string>
#include <string_view>

namespace vuk::utf8 {

// True when the bytes are well-formed UTF-8.
bool valid(std::string_view bytes);

// The bytes with every ill-formed sequence (each maximal subpart) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without Unicode white space at either end. Ill-formed bytes are never trimmed.
std::string_view trim(std::string_view text);

// Appends the UTF-8 encoding of `cp` (a Unicode scalar value).
void append(std::string& out, char32_t cp);

// Number of Unicode scalar values (an ill-formed sequence counts as one).
std::size_t scalar_count(std::string_view text);

// The first n scalar values of the text (all of it when it has fewer).
std::string_view prefix_scalars(std::string_view text, std::size_t n);

// Calls f(code point) for each scalar value; an ill-formed sequence is passed as U+FFFD.
template <class F>
void for_each_scalar(std::string_view text, F&& f);

namespace detail {
// Decodes one scalar at text[i] and advances i; ill-formed input gives U+FFFD.
char32_t next(std::string_view text, std::size_t& i);
}  // namespace detail

template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) f(detail::next(text, i));
}

}  // namespace vuk::utf8
