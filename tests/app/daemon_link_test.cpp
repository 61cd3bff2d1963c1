#include "daemon_link.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.hpp"
#include "child_programs.hpp"
#include "event_forwarder.hpp"
#include "process_env.hpp"
#include "support/test_env.hpp"

namespace vuk_app {
namespace {

using test::FakeDaemon;
using test::read_line;
using test::write_all;

TEST(DaemonLinkTexts, UnresponsiveAndCloseRefusal) {
  EXPECT_EQ(unresponsive_daemon_text("E", 2, false),
            "vukd 가 연결은 받지만 응답하지 않습니다 (E, 확인 시간 2초) — 새 vukd 를 띄우지 않았고, 떠 있는 vukd 를 멈추지도 않았습니다");
  EXPECT_EQ(unresponsive_daemon_text("E", 4, true),
            "vukd 가 연결은 받지만 응답하지 않습니다 (E, 확인 시간 4초) — vukd 를 띄운 뒤에도 답이 없었습니다");
  EXPECT_EQ(close_refusal_text("linux"),
            "Close refused because this app has a live pane ancestor in the selected daemon. Relaunch it from your "
            "desktop launcher, then try again.");
  EXPECT_NE(close_refusal_text("windows").find("Windows Explorer or the Start menu"), std::string::npos);
  EXPECT_NE(close_refusal_text("macos").find("from Finder,"), std::string::npos);
}

class DaemonLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir.path() / "lad").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("VUK_PACK_DIR", (dir.path() / "pack").c_str(), 1);
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(dir.path() / ".vuk");
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("VUK_SOCKET", main_sock.c_str(), 1);
    // Nothing to re-apply unless a test says so.
    std::ofstream(dir.path() / ".vuk" / ".last-app-version") << "0.15.5";
  }
  void script(const std::string& name, const std::string& body) {
    auto p = bin / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : sink->events()) out.push_back(e.name);
    return out;
  }
  vuk::test::TempDir dir;
  std::filesystem::path bin = dir.path() / "bin";
  std::string main_sock = (dir.path() / "main.sock").string();
  test::Runtime rt;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  AppHandle app{rt.io().get_executor(), sink};
  BootTiming quick{std::chrono::milliseconds(10), 5, std::chrono::milliseconds(1000), 10};
};

TEST_F(DaemonLinkTest, AnsweringDaemonIsReadyAndItsEventsAreForwarded) {
  std::atomic<int> streams{0};
  FakeDaemon d(main_sock, [&](int fd, int) {
    auto line = read_line(fd);
    if (!line) return;
    auto req = json::parse(*line);
    if (req["method"] == "events.stream") {
      streams++;
      write_all(fd, R"({"type":"event","seq":1,"name":"status.changed","category":"status","payload":{}})" "\n");
      test::wait_for_close(fd);
      return;
    }
    write_all(fd, R"({"ok":true,"result":{"daemon_pid":1}})" "\n");
  });
  rt.run(boot_daemon_link(app, quick));
  EXPECT_EQ(names().front(), "daemon-ready");
  EXPECT_TRUE(sink->named("daemon-error").empty());
  ASSERT_TRUE(sink->wait_until([](auto& ev) { return test::count_named(ev, "daemon-event") == 1; }));
  EXPECT_EQ(sink->named("daemon-event")[0].payload["socket_slug"], socket_event_tag(main_sock));
  EXPECT_EQ(streams.load(), 1);
}

TEST_F(DaemonLinkTest, DaemonThatNeverAnswersIsReportedOnceAndStartUpGoesOn) {
  FakeDaemon hung(main_sock, [](int fd, int) { test::wait_for_close(fd); });
  script("vukd", "touch \"$HOME/spawned\"\n");
  rt.run(boot_daemon_link(app, quick));
  auto errors = sink->named("daemon-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, unresponsive_daemon_text("확인 요청(system.identify)에 답이 없음", 1, false));
  std::vector<std::string> want_prefix = {"daemon-error", "daemon-ready"};
  auto seen = names();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2), want_prefix);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "spawned"));  // no second daemon
}

TEST_F(DaemonLinkTest, NoDaemonAnywhereRetriesThenGivesUpWithTheFirstFailure) {
  rt.run(boot_daemon_link(app, quick));
  std::vector<std::string> want;
  for (int n = 1; n <= 5; ++n) {
    want.push_back("daemon-error");
    if (n == 4) want.push_back("daemon-retry-hint");
  }
  want.push_back("daemon-error");
  EXPECT_EQ(names(), want);
  auto errors = sink->named("daemon-error");
  EXPECT_EQ(errors[3].payload, "데몬 대기 중 — 재시도 4/5 (0초 간격)");
  EXPECT_EQ(errors.back().payload,
            "failed to start vukd (vukd): No such file or directory (os error 2) — 데몬을 시작하지 못했습니다. 앱을 다시 여세요.");
}

TEST_F(DaemonLinkTest, DaemonStartedBesideComesUpWithoutAnError) {
  // The stand-in daemon: listens after half a second and answers every request line.
  auto daemon_py = dir.path() / "fake_vukd.py";
  std::ofstream(daemon_py) << R"(import os, socket, sys, time, threading
time.sleep(0.5)
s = socket.socket(socket.AF_UNIX)
s.bind(os.environ["VUK_SOCKET"]); s.listen(8); s.settimeout(5)
def serve(c):
    f = c.makefile("rb")
    for line in f:
        c.sendall(b'{"ok":true,"result":{}}\n')
try:
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
except Exception:
    pass
)";
  script("vukd", "exec python3 " + daemon_py.string() + "\n");
  quick.spawn_budget_tenths = 40;
  auto start = std::chrono::steady_clock::now();
  auto r = rt.run(ensure_main_daemon(quick));
  EXPECT_TRUE(r) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(DaemonLinkTest, PostUpdateRestoreDecidesFromTheMarkers) {
  auto vuk_dir = dir.path() / ".vuk";
  auto last = vuk_dir / ".last-app-version";
  auto pending = vuk_dir / ".pending-restore";
  auto runs = dir.path() / "runs";
  script("vuk", "echo \"$* autostart=$VUK_NO_AUTOSTART\" >> \"$HOME/runs\"\nexit $(cat \"$HOME/exit\" 2>/dev/null || echo 0)\n");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // The running version followed by a line end: nothing to do.
  std::ofstream(last) << "0.15.5\r\n";
  post_update_restore(app);
  EXPECT_FALSE(std::filesystem::exists(runs));

  // No version marker and no pack: the marker is written, the pack is not re-applied.
  std::filesystem::remove(last);
  post_update_restore(app);
  EXPECT_EQ(read(last), "0.15.5");
  EXPECT_FALSE(std::filesystem::exists(runs));

  // A pending restore whose re-application fails: update-error, both markers kept.
  std::ofstream(pending) << "";
  std::ofstream(dir.path() / "exit") << "1";
  post_update_restore(app);
  EXPECT_EQ(read(runs), "init-pack --no-install-hook autostart=1\n");
  ASSERT_EQ(sink->named("update-error").size(), 1u);
  EXPECT_EQ(sink->named("update-error")[0].payload, init_pack_failure_text());
  EXPECT_TRUE(std::filesystem::exists(pending));

  // An older version marker and a re-application that works: markers updated.
  std::filesystem::remove(pending);
  std::ofstream(last) << "0.15.4";
  std::ofstream(dir.path() / "exit") << "0";
  post_update_restore(app);
  EXPECT_EQ(read(last), "0.15.5");
  EXPECT_EQ(sink->named("update-error").size(), 1u);
  EXPECT_EQ(boot_work().in_flight(), 0);
}

TEST(BootWork, PieceEndsWhenItsTaskUnwinds) {
  auto before = boot_work().in_flight();
  try {
    auto piece = boot_work().begin();
    EXPECT_EQ(boot_work().in_flight(), before + 1);
    throw std::runtime_error("task failed");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(boot_work().in_flight(), before);
}

TEST(ChildPrograms, ToolCommandAndChildEnvironment) {
  ::setenv("VUK_SEAT_TOKEN", "secret", 1);
  ::setenv("KEEP_ME", "1", 1);
  auto cmd = tool_command({"init-pack"});
  EXPECT_EQ(cmd.program, "vuk");  // nothing beside the test program: found through PATH
  apply_child_env(cmd);
  strip_pane_identity_env(cmd);
  auto env = vuk::platform::command_environment(cmd);
  auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_TRUE(has("VUK_NO_AUTOSTART=1"));
  EXPECT_TRUE(has("PYTHONDONTWRITEBYTECODE=1"));
  EXPECT_TRUE(has("PYTHONUTF8=1"));
  EXPECT_TRUE(has("KEEP_ME=1"));
  EXPECT_FALSE(has("VUK_SEAT_TOKEN=secret"));
}

}  // namespace
}  // namespace vuk_app

namespace vuk_app {
namespace {

TEST(ProcessEnvironment, PaneIdentityIsClearedAndRemembered) {
  struct Case {
    const char* surface_id;  // nullptr: unset
    bool inside;
  };
  for (const Case& c : {Case{"7", true}, Case{"", false}, Case{nullptr, false}}) {
    if (c.surface_id) {
      ::setenv("VUK_SURFACE_ID", c.surface_id, 1);
    } else {
      ::unsetenv("VUK_SURFACE_ID");
    }
    ::setenv("VUK_ROLE", "worker", 1);
    ::setenv("ZARKU_SEAT_TOKEN", "t", 1);
    EXPECT_EQ(clear_own_pane_identity(), c.inside) << (c.surface_id ? c.surface_id : "unset");
    for (auto name : kPaneIdentityVars) EXPECT_EQ(std::getenv(std::string(name).c_str()), nullptr) << name;
  }
}

}  // namespace
}  // namespace vuk_app
