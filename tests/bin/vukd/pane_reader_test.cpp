#include "pane_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using vukd::OscNotification;
using vuk::test::eventually;
using Env = std::map<std::string, std::optional<std::string>>;

TEST(PaneReader, CursorQueriesCountedAcrossChunks) {
  std::string carry;
  EXPECT_EQ(vukd::count_dsr_queries(carry, "abc\x1b[6"), 0u);
  EXPECT_EQ(vukd::count_dsr_queries(carry, "nxyz"), 1u);
  EXPECT_EQ(vukd::count_dsr_queries(carry, "\x1b[6n\x1b[6n\x1b[6n"), 3u);
  EXPECT_EQ(carry, "[6n");
  std::string c2;
  EXPECT_EQ(vukd::count_dsr_queries(c2, "\x1b"), 0u);
  EXPECT_EQ(c2, "\x1b");
}

TEST(PaneReader, OscNotificationTable) {
  struct Case {
    std::string buffer;
    std::vector<OscNotification> notes;
    std::string rest;
  } cases[] = {
      {"\x1b]9;4;1;50\x07", {}, ""},                                   // progress report
      {"\x1b]9;build done\x07", {{"", "build done"}}, ""},
      {"\x1b]777;notify;Title;a;b\x1b\\", {{"Title", "a;b"}}, ""},
      {"\x1b]777;notify;;\x07", {}, ""},
      {"\x1b]99;i=1;hello\x07", {{"", "hello"}}, ""},
      {"\x1b]99;i=1;\x07", {}, ""},
      {"\x1b]0;window title\x07", {}, ""},
      {"x\x1b]9;half", {}, "\x1b]9;half"},
      {"text\x1b", {}, "\x1b"},
      {"\x1b]", {}, "\x1b]"},
      {"\x1b]9;\xff\x07\x1b]9;ok\x07", {{"", "ok"}}, ""},              // invalid UTF-8 skipped
  };
  for (auto& c : cases) {
    std::string buf = c.buffer;
    EXPECT_EQ(vukd::take_osc_notifications(buf), c.notes) << c.buffer;
    EXPECT_EQ(buf, c.rest) << c.buffer;
  }
  // Split over two chunks: one notification when the terminator arrives.
  std::string buf = "\x1b]9;bu";
  EXPECT_TRUE(vukd::take_osc_notifications(buf).empty());
  buf += "ild\x07";
  EXPECT_EQ(vukd::take_osc_notifications(buf), (std::vector<OscNotification>{{"", "build"}}));
}

struct Collected {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<OscNotification> notes;
  std::atomic<bool> ended{false};
  vukd::PaneReaderHooks hooks() {
    vukd::PaneReaderHooks h;
    h.on_lines = [this](const std::vector<std::string>& ls, bool) {
      std::lock_guard lk(mu);
      lines.insert(lines.end(), ls.begin(), ls.end());
    };
    h.on_notify = [this](const OscNotification& n) {
      std::lock_guard lk(mu);
      notes.push_back(n);
    };
    h.on_end = [this] { ended = true; };
    return h;
  }
  bool has_line(const std::string& prefix) {
    std::lock_guard lk(mu);
    for (auto& l : lines)
      if (l.find(prefix) != std::string::npos) return true;
    return false;
  }
  std::map<std::string, std::string> env() {
    std::lock_guard lk(mu);
    std::map<std::string, std::string> out;
    for (auto& l : lines)
      if (auto p = l.find('='); p != std::string::npos) out[l.substr(0, p)] = l.substr(p + 1);
    return out;
  }
};

vukd::PaneSpawn spawn_of(std::string cmd) {
  vukd::PaneSpawn in;
  in.id = 7;
  in.cmd = std::move(cmd);
  in.rows = 24;
  in.cols = 80;
  in.socket = R"(\\.\pipe\vuk-test)";
  in.pack_dir = "/tmp/pack";
  in.lang = "en_US.UTF-8";
  in.instance_tag = "6581a3c0-3039";
  return in;
}

TEST(PaneReader, RealPaneAnswersCursorQueryFromTheScreen) {
  vuk::test::ScopedEnv env(Env{{"VUK_SHELL", "/bin/bash"}});
  auto pane = vukd::spawn_pane(spawn_of(R"(printf 'ab\033[6n'; read -r -s -d R x; echo "got${x#?}")"));
  ASSERT_TRUE(pane) << pane.error();
  Collected c;
  vukd::start_pane_reader(*pane, c.hooks(), false);
  EXPECT_TRUE(eventually([&] { return c.has_line("got[1;3"); }));
  EXPECT_TRUE(eventually([&] { return c.ended.load(); }));
  EXPECT_TRUE((*pane)->exited.load());
  EXPECT_EQ((*pane)->output_gen.load() % 2, 0u);
  EXPECT_TRUE((*pane)->closed->load());
}

TEST(PaneReader, PaneEnvironmentIsTheContractWithoutDaemonSecrets) {
  vuk::test::ScopedEnv env({{"VUK_SHELL", "/bin/sh"},
                            {"VUK_APPROVAL_SECRET_B64", "c2VjcmV0"},
                            {"VUK_BOOT_GATES", std::nullopt},
                            {"LANG", "C"}});
  auto in = spawn_of("env");
  in.role = "worker";
  in.env = {{"EXTRA_ONE", "1"}, {"VUK_SURFACE_ID", "99"}};
  auto pane = vukd::spawn_pane(in);
  ASSERT_TRUE(pane) << pane.error();
  Collected c;
  vukd::start_pane_reader(*pane, c.hooks(), false);
  ASSERT_TRUE(eventually([&] { return c.ended.load(); }));
  auto e = c.env();
  EXPECT_EQ(e["TERM"], "xterm-256color");
  EXPECT_EQ(e["LANG"], "en_US.UTF-8");
  EXPECT_EQ(e["PYTHONUTF8"], "1");
  EXPECT_EQ(e["VUK_SOCKET"], R"(\\.\pipe\vuk-test)");
  EXPECT_EQ(e["VUK_PACK_DIR"], "/tmp/pack");
  EXPECT_EQ(e["VUK_SURFACE_ID"], "99");  // the request's pair wins
  EXPECT_EQ(e["VUK_SURFACE_REF"], "surface:7");
  EXPECT_EQ(e["VUK_ROLE"], "worker");
  EXPECT_EQ(e["EXTRA_ONE"], "1");
  EXPECT_TRUE(std::regex_match(e["VUK_SEAT_TOKEN"], std::regex("6581a3c0-3039\\.[0-9a-f]{32}")));
  EXPECT_EQ(e["VUK_SEAT_TOKEN"], *(*pane)->seat_token);
  EXPECT_EQ(e.count("VUK_APPROVAL_SECRET_B64"), 0u);
  EXPECT_TRUE((*pane)->env_injected);
  EXPECT_EQ((*pane)->id, 7u);
}

TEST(PaneReader, NoSeatTokenWhenBootGatesOff) {
  vuk::test::ScopedEnv env({{"VUK_SHELL", "/bin/sh"}, {"VUK_BOOT_GATES", "0"}});
  auto in = spawn_of("env");
  in.env = {{"VUK_SEAT_TOKEN", "kept"}};
  auto pane = vukd::spawn_pane(in);
  ASSERT_TRUE(pane);
  Collected c;
  vukd::start_pane_reader(*pane, c.hooks(), false);
  ASSERT_TRUE(eventually([&] { return c.ended.load(); }));
  EXPECT_EQ(c.env()["VUK_SEAT_TOKEN"], "kept");
  EXPECT_FALSE((*pane)->seat_token);
}

TEST(PaneReader, NotificationsTakeThePaneTitleAndAreMutedAfterTyping) {
  vuk::test::ScopedEnv env(Env{{"VUK_SHELL", "/bin/sh"}});
  auto in = spawn_of(R"(printf '\033]9;build done\007'; read x; printf '\033]9;muted\007'; echo after-muted; read y; printf '\033]777;notify;T;a;b\007')");
  in.title = "my pane";
  auto pane = vukd::spawn_pane(in);
  ASSERT_TRUE(pane);
  Collected c;
  vukd::start_pane_reader(*pane, c.hooks(), false);
  ASSERT_TRUE(eventually([&] { std::lock_guard lk(c.mu); return c.notes.size() == 1; }));
  vukd::note_daemon_write(**pane, vukd::MonoClock::now());
  ASSERT_TRUE((*pane)->writer->send_within({"x\n"}, 1s));
  // The next one comes within 1.5 s of the daemon's typing and is dropped.
  {
    auto past = vukd::MonoClock::now() - 2s;
    // The marker follows the muted notification in the output, so once it is read the
    // notification has been judged inside the mute.
    ASSERT_TRUE(eventually([&] { return c.has_line("after-muted"); }));
    std::lock_guard lk((*pane)->inject_mu);
    (*pane)->last_injection = past;
  }
  ASSERT_TRUE((*pane)->writer->send_within({"y\n"}, 1s));
  ASSERT_TRUE(eventually([&] { return c.ended.load(); }));
  std::lock_guard lk(c.mu);
  ASSERT_EQ(c.notes.size(), 2u);
  EXPECT_EQ(c.notes[0], (OscNotification{"my pane", "build done"}));
  EXPECT_EQ(c.notes[1], (OscNotification{"T", "a;b"}));
}

TEST(PaneReader, ResizeChangesPtyAndScreen) {
  vuk::test::ScopedEnv env(Env{{"VUK_SHELL", "/bin/sh"}});
  auto pane = vukd::spawn_pane(spawn_of("read x; stty size"));
  ASSERT_TRUE(pane);
  Collected c;
  vukd::start_pane_reader(*pane, c.hooks(), false);
  EXPECT_EQ(vukd::resize_pane(**pane, 40, 100), std::nullopt);
  EXPECT_EQ((*pane)->screen_size(), (std::pair<std::uint16_t, std::uint16_t>{40, 100}));
  ASSERT_TRUE((*pane)->writer->send_within({"\n"}, 1s));
  EXPECT_TRUE(eventually([&] { return c.has_line("40 100"); }));
}

TEST(PaneReader, SpawnFailureNamesTheReason) {
  vuk::test::ScopedEnv env(Env{{"VUK_SHELL", "/bin/sh"}});
  auto in = spawn_of("true");
  in.cwd = "/nonexistent/folder/for/vuk";
  auto pane = vukd::spawn_pane(in);
  ASSERT_FALSE(pane);
  EXPECT_EQ(pane.error().rfind("spawn failed: ", 0), 0u) << pane.error();
}

}  // namespace
