#include "pane_output.hpp"

#include <algorithm>

#include "term/terminal.hpp"
#include "utf8.hpp"

namespace vukd {

namespace {

constexpr std::size_t kEscHoldBack = 128;  // an ESC this far from the end never holds back
constexpr auto kRepaintAfterNudge = std::chrono::seconds(3);
constexpr auto kRepaintQuiet = std::chrono::seconds(1);

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Expected length of a sequence led by b, 0 when b cannot lead one.
std::size_t lead_len(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether `escape` (starting with ESC) is still open at the end of the bytes.
bool escape_incomplete(std::string_view escape) {
  if (escape.size() == 1) return true;
  const char kind = escape[1];
  if (kind == '[') {
    for (std::size_t i = 2; i < escape.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(escape[i]);
      if (b >= 0x40 && b <= 0x7E) return false;
    }
    return true;
  }
  if (kind == ']') {
    for (std::size_t i = 2; i < escape.size(); ++i) {
      if (escape[i] == '\x07') return false;
      if (escape[i] == '\x1b' && i + 1 < escape.size() && escape[i + 1] == '\\') return false;
    }
    return true;
  }
  return false;
}

}  // namespace

double epoch_secs_now() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return us < 0 ? 0.0 : static_cast<double>(us) / 1e6;
}

bool line_masked(const std::vector<LineRange>& ranges, std::uint64_t n) {
  for (const auto& r : ranges)
    if (n >= r.start && n < r.end) return true;
  return false;
}

std::size_t output_cut(std::string_view pending) {
  std::size_t cut = pending.size();
  auto esc = pending.rfind('\x1b');
  if (esc != std::string_view::npos && pending.size() - esc < kEscHoldBack &&
      escape_incomplete(pending.substr(esc)))
    cut = esc;
  std::string_view head = pending.substr(0, cut);
  if (vuk::utf8::valid(head)) return cut;
  // An unfinished character at the very end of otherwise valid bytes waits for the rest.
  for (std::size_t back = 1; back <= 3 && back <= head.size(); ++back) {
    std::size_t q = head.size() - back;
    unsigned char b = static_cast<unsigned char>(head[q]);
    if (is_cont(b)) continue;
    std::size_t need = lead_len(b);
    if (need > back && vuk::utf8::valid(head.substr(0, q))) return q;
    break;
  }
  return cut;  // an invalid sequence earlier: converted lossily as it stands
}

bool PaneLines::repaint_open(const Repaint& r, MonoTime now) {
  if (!r.deadline || *r.deadline <= now) return false;
  if (!r.nudged_at) return true;
  MonoTime limit = *r.nudged_at + kRepaintAfterNudge;
  if (r.last_output && *r.last_output >= *r.nudged_at)
    limit = std::max(limit, *r.last_output + kRepaintQuiet);
  return now < limit;
}

bool PaneLines::repaint_step(MonoTime now, bool touch, bool close) {
  std::lock_guard lk(repaint_mu_);
  if (!repaint_.deadline) return false;
  if (repaint_open(repaint_, now)) {
    if (touch) repaint_.last_output = now;
    return true;
  }
  if (close) {
    repaint_.deadline.reset();
    repaint_.nudged_at.reset();
    repaint_.last_output.reset();
  }
  return false;
}

void PaneLines::open_repaint_window(MonoTime deadline) {
  std::lock_guard lk(repaint_mu_);
  repaint_.deadline = deadline;
  repaint_.nudged_at.reset();
  repaint_.last_output.reset();
}

void PaneLines::mark_repaint_nudged(MonoTime at) {
  std::lock_guard lk(repaint_mu_);
  repaint_.nudged_at = at;
}

bool PaneLines::repaint_due(MonoTime now) const {
  std::lock_guard lk(repaint_mu_);
  return repaint_open(repaint_, now);
}

PaneLines::Chunk PaneLines::process(std::string_view bytes, MonoTime now) {
  Chunk out;
  out.repaint = repaint_step(now, /*touch=*/true, /*close=*/true);
  {
    std::lock_guard lk(output_mu_);
    pending_.append(bytes);
    std::size_t cut = output_cut(pending_);
    if (cut == 0) return out;
    std::string text = vuk::term::strip_escapes(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t start = i;
      (void)vuk::utf8::detail::next(text, i);
      std::string_view ch(text.data() + start, i - start);
      if (cr_) {
        cr_ = false;
        if (ch != "\n") current_.clear();
      }
      if (ch == "\n") {
        out.lines.push_back(std::move(current_));
        current_.clear();
      } else if (ch == "\r") {
        cr_ = true;
      } else if (current_.size() < kMaxLineBytes) {
        current_.append(ch);
      }
    }
  }
  if (out.lines.empty()) return out;
  std::lock_guard lk(lines_mu_);
  for (const auto& l : out.lines) {
    if (ring_.size() >= kRingLines) ring_.pop_front();
    ring_.push_back(l);
  }
  const std::uint64_t old = count_.fetch_add(out.lines.size());
  const std::uint64_t now_count = old + out.lines.size();
  if (out.repaint) {
    std::lock_guard rk(repaint_mu_);
    auto& m = repaint_.masked;
    const std::uint64_t oldest = now_count - ring_.size();
    std::erase_if(m, [&](const LineRange& r) { return r.end <= oldest; });
    if (!m.empty() && m.back().end == old) {
      m.back().end = now_count;
    } else if (!m.empty() && m.back().end > old) {
      m.back().end = std::max(m.back().end, now_count);
    } else {
      m.push_back({old, now_count});
    }
    if (m.size() > kMaxMaskedRanges) m.erase(m.begin(), m.end() - kMaxMaskedRanges);
  }
  return out;
}

PaneLines::Slice PaneLines::from_line(std::uint64_t since, std::size_t max) const {
  std::lock_guard lk(lines_mu_);
  Slice s;
  s.total = count_.load();
  s.first = s.total - ring_.size();
  s.start = std::max(since, s.first);
  if (s.start >= s.total) {
    s.start = std::max(s.start, s.first);
    return s;
  }
  std::size_t off = static_cast<std::size_t>(s.start - s.first);
  std::size_t n = std::min(max, ring_.size() - off);
  s.lines.assign(ring_.begin() + static_cast<std::ptrdiff_t>(off),
                 ring_.begin() + static_cast<std::ptrdiff_t>(off + n));
  return s;
}

PaneLines::Slice PaneLines::tail(std::size_t n) const {
  std::lock_guard lk(lines_mu_);
  Slice s;
  s.total = count_.load();
  s.first = s.total - ring_.size();
  std::size_t k = std::min(n, ring_.size());
  s.start = s.total - k;
  s.lines.assign(ring_.end() - static_cast<std::ptrdiff_t>(k), ring_.end());
  return s;
}

std::vector<LineRange> PaneLines::masked_ranges() const {
  std::lock_guard lk(repaint_mu_);
  return repaint_.masked;
}

std::vector<std::string> PaneLines::transcript_lines(const std::vector<std::string>& lines,
                                                     MonoTime now) {
  std::vector<std::string> out;
  if (lines.empty() || repaint_step(now, /*touch=*/false, /*close=*/true)) return out;
  std::lock_guard lk(recorded_mu_);
  for (const auto& l : lines) {
    std::string_view t = vuk::utf8::trim(l);
    if (vuk::utf8::scalar_count(t) < 3 || t == last_recorded_) continue;
    last_recorded_ = std::string(t);
    out.emplace_back(t);
  }
  return out;
}

}  // namespace vukd
