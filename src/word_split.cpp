#include "word_split.hpp"

#include "utf8.hpp"

namespace vuk {

namespace {
bool separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

// Works on bytes: every special character is ASCII, and the bytes of a multi-byte UTF-8
// character are never ASCII, so they pass through whole. A backslash takes the whole next
// character, whatever its length; of ill-formed bytes it takes only what a decoder would read as
// one character, so an ASCII byte after a stray lead byte keeps its meaning.
std::optional<std::vector<std::string>> split_command_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool begun = false;
  char quote = 0;
  // The length of the character at i: a well-formed UTF-8 sequence, or one ill-formed sequence
  // (never reaching into a following quote, blank or backslash, which would hide it).
  auto char_len = [&](std::size_t i) -> std::size_t {
    std::size_t next = i;
    utf8::detail::next(text, next);
    return next - i;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else word.push_back(c);
      ++i;
      continue;
    }
    if (quote == '"') {
      if (c == '"') {
        quote = 0;
        ++i;
      } else if (c == '\\') {
        if (i + 1 >= text.size()) {
          word.push_back('\\');  // the text ends inside the quote
          ++i;
        } else {
          const char n = text[i + 1];
          if (n != '"' && n != '$' && n != '\\' && n != '`') word.push_back('\\');
          const std::size_t len = char_len(i + 1);
          word.append(text.substr(i + 1, len));
          i += 1 + len;
        }
      } else {
        word.push_back(c);
        ++i;
      }
      continue;
    }
    if (separator(c)) {
      if (begun) {
        words.push_back(std::move(word));
        word.clear();
        begun = false;
      }
      ++i;
    } else if (c == '"' || c == '\'') {
      quote = c;
      begun = true;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) {
        ++i;  // a final backslash is dropped
      } else {
        const std::size_t len = char_len(i + 1);
        word.append(text.substr(i + 1, len));
        begun = true;
        i += 1 + len;
      }
    } else {
      word.push_back(c);
      begun = true;
      ++i;
    }
  }
  if (quote) return std::nullopt;
  if (begun) words.push_back(std::move(word));
  return words;
}

}  // namespace vuk
