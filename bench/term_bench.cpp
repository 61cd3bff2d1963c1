// Feed throughput of the terminal-screen emulator, in bytes per second (shown as MB/s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "term/terminal.hpp"

#ifdef VUK_BENCH_VTERM
extern "C" {
#include <vterm.h>
}
#endif

namespace {

constexpr std::size_t kChunk = 16 * 1024;  // what a pane reader reads at a time

// Plain lines of text, like build or test logs.
std::string plain_text() {
  std::string s;
  std::mt19937 rng(1);
  while (s.size() < 4 * 1024 * 1024) {
    const int len = std::uniform_int_distribution<int>(0, 120)(rng);
    for (int i = 0; i < len; ++i) s.push_back(static_cast<char>('a' + (i * 7 + len) % 26));
    s += "\r\n";
  }
  return s;
}

// Syntax-highlighted output: a colour change every few characters, truecolor and 256 colours,
// cursor moves and erases, as coding agents and editors draw.
std::string colour_heavy() {
  std::string s;
  std::mt19937 rng(2);
  int row = 1;
  while (s.size() < 4 * 1024 * 1024) {
    s += "\x1b[" + std::to_string(row) + ";1H\x1b[2K";
    for (int w = 0; w < 12; ++w) {
      const int c = std::uniform_int_distribution<int>(0, 255)(rng);
      if (w % 3 == 0) {
        s += "\x1b[38;2;" + std::to_string(c) + ";" + std::to_string(255 - c) + ";128m";
      } else {
        s += "\x1b[1;38;5;" + std::to_string(c) + "m";
      }
      s += "word";
      s += "\x1b[0m ";
    }
    row = row % 40 + 1;
  }
  return s;
}

// Wide (Korean, Chinese) text mixed with ASCII.
std::string wide_text() {
  std::string s;
  while (s.size() < 4 * 1024 * 1024) s += "한국어 문장과 中文字符 mixed with ascii words ✓\r\n";
  return s;
}

void feed_all(benchmark::State& state, const std::string& data) {
  vuk::term::Terminal t(50, 200);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      benchmark::DoNotOptimize(t.feed(std::string_view(data).substr(at, kChunk)));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

const std::string& sample(int which) {
  static const std::string plain = plain_text();
  static const std::string colour = colour_heavy();
  static const std::string wide = wide_text();
  return which == 0 ? plain : which == 1 ? colour : wide;
}

const char* sample_name(int which) { return which == 0 ? "plain" : which == 1 ? "colour" : "wide"; }

void BM_Feed(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(sample_name(which));
  feed_all(state, sample(which));
}
BENCHMARK(BM_Feed)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

#ifdef VUK_BENCH_VTERM
// The same samples through libvterm with its screen layer (cells, attributes, scrollback off).
void BM_FeedLibvterm(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(sample_name(which));
  const std::string& data = sample(which);
  VTerm* vt = vterm_new(50, 200);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, data.size() - at);
      benchmark::DoNotOptimize(vterm_input_write(vt, data.data() + at, n));
    }
  }
  vterm_free(vt);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_FeedLibvterm)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

void BM_StripEscapes(benchmark::State& state) {
  const std::string& data = sample(1);
  for (auto _ : state) benchmark::DoNotOptimize(vuk::term::strip_escapes(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_StripEscapes)->Unit(benchmark::kMillisecond);

void BM_Redraw(benchmark::State& state) {
  vuk::term::Terminal t(50, 200);
  t.feed(sample(1).substr(0, 256 * 1024));
  for (auto _ : state) benchmark::DoNotOptimize(t.redraw());
}
BENCHMARK(BM_Redraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
