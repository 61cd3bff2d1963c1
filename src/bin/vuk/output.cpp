#include "output.hpp"

#include <cstdio>

namespace vuk::tool {

namespace {
void write_line(std::FILE* f, const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}
}  // namespace

void out_line(const std::string& text) { write_line(stdout, text); }
void err_line(const std::string& text) { write_line(stderr, text); }

std::optional<std::uint64_t> parse_plus_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace vuk::tool
