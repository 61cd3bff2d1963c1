#include "regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

namespace vuk {

namespace {

// Bounds on one match: the number of backtracking steps and the nesting depth (the heap the
// interpreter may use for it, in KiB). Ordinary patterns over a pane line stay far below.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKib = 20'000;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("regular expression error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

struct Regex::Code {
  std::string source;
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;
  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() {
    if (mctx) pcre2_match_context_free(mctx);
    if (code) pcre2_code_free(code);
  }
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto c = std::make_shared<Code>();
  c->source = std::string(pattern);
  int err = 0;
  PCRE2_SIZE off = 0;
  c->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
  if (!c->code) return std::unexpected(fmt::format("{} at offset {}", pcre2_message(err), off));
  // JIT is an optimisation only: without it the interpreter runs under the same limits.
  (void)pcre2_jit_compile(c->code, PCRE2_JIT_COMPLETE);
  c->mctx = pcre2_match_context_create(nullptr);
  if (!c->mctx) return std::unexpected(std::string("out of memory"));
  pcre2_set_match_limit(c->mctx, kMatchLimit);
  pcre2_set_depth_limit(c->mctx, kDepthLimit);
  pcre2_set_heap_limit(c->mctx, kHeapLimitKib);
  return Regex(std::move(c));
}

std::optional<Regex::Match> Regex::find(std::string_view subject, std::size_t offset) const {
  if (offset > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (!md) return std::nullopt;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       offset, 0, md, code_->mctx);
  std::optional<Match> out;
  if (rc >= 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out = Match{ov[0], ov[1]};
  }
  pcre2_match_data_free(md);
  return out;
}

const std::string& Regex::source() const { return code_->source; }

}  // namespace vuk
