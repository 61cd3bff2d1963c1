#pragma once
// The one regular-expression type of the system, over PCRE2 with Unicode semantics (\w, \d,
// \s and \b know letters and digits beyond ASCII). Patterns come from clients too, so every
// match runs under match and depth limits: a pattern that backtracks without end gives "no
// match" instead of stalling the thread that runs it. A compiled pattern is immutable and may
// be shared by threads; copies share the compiled code.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vuk {

class Regex {
 public:
  // A match as byte offsets into the subject, [start, end).
  struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
  };

  // Compiles the pattern as given. The error is the engine's message with the offset of the
  // fault, e.g. "missing closing parenthesis at offset 1".
  static std::expected<Regex, std::string> compile(std::string_view pattern);

  // The leftmost match at or after `offset` (a byte offset), or nothing. A subject that is not
  // valid UTF-8 is searched in its valid stretches; a match that exceeds the limits counts as
  // none.
  std::optional<Match> find(std::string_view subject, std::size_t offset = 0) const;
  // Whether the pattern matches anywhere in the subject.
  bool search(std::string_view subject) const { return find(subject).has_value(); }

  // The pattern text it was compiled from.
  const std::string& source() const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace vuk
