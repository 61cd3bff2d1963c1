#include "paste_fence.hpp"

namespace vuk {

namespace {

constexpr std::string_view kCsi = "\xC2\x9B";
constexpr std::string_view kMarkers[] = {"\x1b[200~", "\x1b[201~", "\xC2\x9B" "200~", "\xC2\x9B" "201~"};

bool param_or_intermediate(char c) { return c >= 0x20 && c <= 0x3F; }
bool intermediate(char c) { return c >= 0x20 && c <= 0x2F; }

template <class Pred>
bool all_of(std::string_view s, Pred p) {
  for (char c : s)
    if (!p(c)) return false;
  return true;
}

// Whether the sequence introduced at `at` (ESC, or the two bytes of CSI) runs to the end of
// `s` without its final character.
bool unfinished(std::string_view s, std::size_t at, bool csi) {
  if (csi) return all_of(s.substr(at + kCsi.size()), param_or_intermediate);
  std::string_view rest = s.substr(at + 1);
  if (rest.empty()) return true;
  const char c = rest[0];
  if (c == 'N' || c == 'O') return rest.size() == 1;
  if (c == '[') {
    if (rest.size() >= 2 && rest[1] == '[') return rest.size() == 2;
    return all_of(rest.substr(1), param_or_intermediate);
  }
  if (intermediate(c)) return all_of(rest.substr(1), intermediate);
  return false;
}

}  // namespace

std::optional<std::string> strip_escape_sequences(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos && text.find(kCsi) == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  for (char c : text) {
    out.push_back(c);
    if (c != '~' || out.size() < 6) continue;
    std::string_view tail(out.data() + out.size() - 6, 6);
    for (auto m : kMarkers) {
      if (tail == m) {
        out.resize(out.size() - 6);
        changed = true;
        break;
      }
    }
  }
  for (;;) {
    const std::size_t esc = out.rfind('\x1b');
    const std::size_t csi = out.rfind(kCsi);
    std::size_t at;
    bool is_csi;
    if (esc == std::string::npos && csi == std::string::npos) break;
    if (esc == std::string::npos || (csi != std::string::npos && csi > esc)) {
      at = csi;
      is_csi = true;
    } else {
      at = esc;
      is_csi = false;
    }
    if (!unfinished(out, at, is_csi)) break;
    out.resize(at);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::string fence_string(std::string text) {
  if (auto fenced = strip_escape_sequences(text)) return std::move(*fenced);
  return text;
}

namespace paste_fence {

std::string wrap(std::string_view text) {
  auto fenced = strip_escape_sequences(text);
  std::string_view body = fenced ? std::string_view(*fenced) : text;
  std::string out;
  out.reserve(OPEN.size() + body.size() + CLOSE.size());
  out.append(OPEN);
  out.append(body);
  out.append(CLOSE);
  return out;
}

}  // namespace paste_fence
}  // namespace vuk
