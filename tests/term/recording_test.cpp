// Replays recordings of real full-screen programs (made with tests/fixtures/term/record.py in a
// 24x80 pseudo terminal) and compares the screen with what tmux shows for the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.hpp"
#include "term/terminal.hpp"
#include "term_test_util.hpp"

namespace vuk::term {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kRows = 24;
constexpr std::uint16_t kCols = 80;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string rstrip(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(rstrip(line));
  return out;
}

// What tmux shows after the recording is written into one of its panes.
struct TmuxView {
  std::vector<std::string> screen;
  std::vector<std::string> history;
  int cursor_row = -1;
  int cursor_col = -1;
  bool alternate = false;
};

TmuxView tmux_view(const fs::path& recording) {
  const std::string tmux = find_program("tmux");
  if (tmux.empty()) throw std::runtime_error("tmux is not installed (scripts/setup-deps)");
  test::TempDir dir;
  const std::string sock = dir / "sock";
  {
    std::ofstream conf(dir / "tmux.conf");
    conf << "set -g status off\nset -g history-limit 10000\n";
  }
  // Output processing and echo off: the bytes reach tmux unchanged, and tmux's own answers to
  // the program's queries do not come back as text. The title set after the recording tells
  // when tmux has parsed all of it (it parses the pane's output in order).
  const std::string pane_cmd = "stty -opost -echo; cat '" + recording.string() +
                               "'; printf '\\033]2;vuk-replayed\\033\\\\'; sleep 60";
  test::RunOptions opts;
  opts.timeout_seconds = 20;
  opts.env["TMUX"] = std::nullopt;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {tmux, "-S", sock});
    auto r = test::run_program(args, opts);
    if (r.status != 0) throw std::runtime_error("tmux " + args[3] + " failed: " + r.err);
    return r.out;
  };
  run({"-f", (dir / "tmux.conf").string(), "new-session", "-d", "-x", std::to_string(kCols), "-y",
       std::to_string(kRows), pane_cmd});
  TmuxView v;
  try {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (run({"display-message", "-p", "#{pane_title}"}) != "vuk-replayed\n") {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("tmux never showed the recording");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    v.screen = split_lines(run({"capture-pane", "-p"}));
    const std::string info =
        run({"display-message", "-p", "#{cursor_y} #{cursor_x} #{alternate_on} #{history_size}"});
    int history_size = 0;
    std::istringstream(info) >> v.cursor_row >> v.cursor_col >> v.alternate >> history_size;
    // (An empty history range would give the first screen line instead.)
    if (!v.alternate && history_size > 0) {
      v.history = split_lines(run({"capture-pane", "-p", "-S", "-", "-E", "-1"}));
    }
  } catch (...) {
    test::run_program({tmux, "-S", sock, "kill-server"}, opts);
    throw;
  }
  test::run_program({tmux, "-S", sock, "kill-server"}, opts);
  return v;
}

std::vector<std::string> our_screen(const Terminal& t) {
  std::vector<std::string> out;
  for (std::uint16_t r = 0; r < t.rows(); ++r) out.push_back(rstrip(t.row_text(r)));
  return out;
}

class Recordings : public ::testing::TestWithParam<const char*> {
 protected:
  fs::path path() const { return fs::path(VUK_FIXTURES_DIR) / "term" / (std::string(GetParam()) + ".bin"); }
};

TEST_P(Recordings, ScreenMatchesTmux) {
  const std::string bytes = read_file(path());
  ASSERT_FALSE(bytes.empty()) << path();
  Terminal t(kRows, kCols);
  t.feed(bytes);
  const TmuxView tmux = tmux_view(path());

  EXPECT_EQ(our_screen(t), tmux.screen);
  EXPECT_EQ(t.alternate_screen(), tmux.alternate);
  EXPECT_EQ(t.cursor().row, tmux.cursor_row);
  // tmux puts a cursor that waits to wrap one column past the edge; we keep it on the last column.
  EXPECT_EQ(t.cursor().col, std::min<int>(tmux.cursor_col, kCols - 1));
  if (!tmux.alternate) {
    std::vector<std::string> ours;
    for (std::size_t i = 0; i < t.scrollback_size(); ++i) ours.push_back(rstrip(t.scrollback_line(i)));
    EXPECT_EQ(ours, tmux.history);
  }
}

// The same recording in random chunks, and through a redraw, gives the same screen.
TEST_P(Recordings, ChunkedAndRedrawnAgree) {
  const std::string bytes = read_file(path());
  Terminal whole(kRows, kCols);
  const std::string whole_replies = whole.feed(bytes);
  const std::string expected = testing::snapshot(whole);

  std::mt19937 rng(12345);
  Terminal chunked(kRows, kCols);
  std::string replies;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 64)(rng);
    replies += chunked.feed(std::string_view(bytes).substr(at, n));
    at += n;
  }
  EXPECT_EQ(testing::snapshot(chunked), expected);
  EXPECT_EQ(replies, whole_replies);

  Terminal copy(kRows, kCols);
  copy.feed(whole.redraw());
  EXPECT_EQ(testing::snapshot(copy), expected);
}

INSTANTIATE_TEST_SUITE_P(Term, Recordings, ::testing::Values("vim", "vim_scroll", "less", "less_back", "top", "shell"));

}  // namespace
}  // namespace vuk::term
