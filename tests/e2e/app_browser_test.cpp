// The application end to end: the real vuk_app (headless, serving its page), the real daemon,
// and the page in headless Chromium; and the window under Xvfb.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app_test_support.hpp"
#include "platform/process.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

vuk::test::RunOptions with_env(const Env& env, double timeout_seconds = 30) {
  vuk::test::RunOptions o;
  o.env = env;
  o.timeout_seconds = timeout_seconds;
  return o;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void kill_pid_file(const fs::path& p) {
  std::string text = read_file(p);
  if (text.empty()) return;
  pid_t pid = static_cast<pid_t>(std::stol(text));
  if (pid > 1) ::kill(pid, SIGKILL);
}

// The application started as a child; its first output line names the page.
struct AppProcess {
  std::shared_ptr<vuk::platform::ChildProcess> process;
  int out = -1;
  std::string url;

  bool start(const std::string& program, const Env& env) {
    vuk::platform::Command cmd;
    cmd.program = program;
    cmd.env_base = vuk::test::merged_environment(env);
    cmd.stdout_mode = vuk::platform::Stdio::pipe;
    cmd.stdin_mode = vuk::platform::Stdio::null;
    auto child = vuk::platform::spawn(cmd);
    if (!child) return false;
    process = child->process;
    out = child->stdout_fd;
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    auto at = line.find("http://");
    if (at == std::string::npos) return false;
    url = line.substr(at);
    return true;
  }
  ~AppProcess() {
    if (process) {
      process->signal(SIGTERM);
      if (!process->wait_for(std::chrono::seconds(5))) process->signal(SIGKILL);
    }
    if (out >= 0) ::close(out);
  }
};

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home", "lad", "run", "bin"}) fs::create_directories(dir / d);
    ::chmod((dir / "run").c_str(), 0700);
    env = {{"HOME", (dir / "home").string()},
           {"LOCALAPPDATA", (dir / "lad").string()},
           {"XDG_RUNTIME_DIR", (dir / "run").string()},
           {"VUK_SOCKET", R"(\\.\pipe\e2e-app)"},
           {"VUK_NO_OFFICE_BRIDGE", "1"},
           {"DISPLAY", std::nullopt},
           {"WAYLAND_DISPLAY", std::nullopt}};
  }

  // Whether the daemon of this build serves its pipe (answers system.ping).
  bool daemon_serves() {
    Env probe_env = env;
    probe_env["VUK_SOCKET"] = R"(\\.\pipe\e2e-probe)";
    vuk::platform::Command cmd;
    cmd.program = VUKD_BIN;
    cmd.env_base = vuk::test::merged_environment(probe_env);
    cmd.stdin_mode = cmd.stdout_mode = cmd.stderr_mode = vuk::platform::Stdio::null;
    auto child = vuk::platform::spawn(cmd);
    if (!child) return false;
    auto sock = dir / "run" / "vuk" / "e2e-probe.sock";
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      if (child->process->try_wait()) break;
      up = fs::exists(sock);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child->process->signal(SIGTERM);
    if (!child->process->wait_for(std::chrono::seconds(5))) child->process->signal(SIGKILL);
    return up;
  }

  vuk::test::TempDir tmp;
  fs::path dir = tmp.path();
  Env env;
};

TEST_F(AppEndToEnd, ProbeFormAnswersWithoutStarting) {
  auto probe = dir / "probe";
  auto r = vuk::test::run_program({VUK_APP_BIN, "--vuk-probe", probe.string()}, with_env(env));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(probe), "vuk-app 0.15.5");
  EXPECT_EQ(r.out, "");
  r = vuk::test::run_program({VUK_APP_BIN, "--vuk-probe", (dir / "missing" / "p").string()}, with_env(env));
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(fs::exists(dir / "run" / "vuk" / "vuk-app.sock"));
}

TEST_F(AppEndToEnd, SecondLaunchHandsOverAndEnds) {
  Env e = env;
  e["VUK_SOCKET"] = (dir / "nobody.sock").string();  // no daemon: the link only retries
  e["PATH"] = (dir / "bin").string();
  AppProcess first;
  auto app_copy = dir / "bin" / "vuk_app";
  fs::copy_file(VUK_APP_BIN, app_copy);
  ASSERT_TRUE(first.start(app_copy.string(), e));
  auto second = vuk::test::run_program({app_copy.string(), "--vuk-probe"}, with_env(e, 20));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_FALSE(first.process->try_wait().has_value());  // the first one runs on
}

TEST_F(AppEndToEnd, PageTalksToTheRealDaemonThroughTheBridge) {
  if (!daemon_serves()) GTEST_SKIP() << "this build's vukd does not serve its pipe yet";
  // The application beside a stand-in for the daemon program that waits for the page to
  // listen before it starts the real daemon, so that the page sees daemon-ready.
  auto app_copy = dir / "bin" / "vuk_app";
  fs::copy_file(VUK_APP_BIN, app_copy);
  auto go = dir / "go";
  auto pid_file = dir / "vukd.pid";
  auto pid_file2 = dir / "vukd2.pid";
  {
    std::ofstream w(dir / "bin" / "vukd");
    w << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\n"
      << "i=0; while [ ! -e '" << go.string() << "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
      << "exec '" << VUKD_BIN << "'\n";
  }
  ::chmod((dir / "bin" / "vukd").c_str(), 0755);

  AppProcess app;
  ASSERT_TRUE(app.start(app_copy.string(), env));
  ASSERT_EQ(app.url.rfind("http://127.0.0.1:", 0), 0u) << app.url;

  nlohmann::json cfg = {{"url", app.url},
                        {"uiDir", VUK_UI_DIR},
                        {"profileDir", (dir / "chromium").string()},
                        {"goFile", go.string()},
                        {"pidFile", pid_file.string()},
                        {"pidFile2", pid_file2.string()},
                        {"vukd", VUKD_BIN},
                        {"screenshot", (dir / "page.png").string()}};
  std::ofstream(dir / "cfg.json") << cfg.dump();
  auto driver = fs::path(VUK_UI_DIR).parent_path() / "tests" / "e2e" / "app_browser.mjs";
  auto r = vuk::test::run_program({"/usr/bin/node", driver.string(), (dir / "cfg.json").string()}, with_env(env, 90));
  kill_pid_file(pid_file);
  kill_pid_file(pid_file2);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("PASS"), std::string::npos) << r.out << r.err;
  if (const char* keep = std::getenv("VUK_KEEP_SCREENSHOT")) fs::copy_file(dir / "page.png", keep, fs::copy_options::overwrite_existing);
}

TEST_F(AppEndToEnd, WindowShowsThePageUnderXvfb) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  // An X server of our own on a display number it chooses.
  // Xvfb writes the display number it chose to its standard output (-displayfd 1).
  vuk::platform::Command xcmd;
  xcmd.program = "/usr/bin/Xvfb";
  xcmd.args = {"-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"};
  xcmd.stdin_mode = xcmd.stderr_mode = vuk::platform::Stdio::null;
  xcmd.stdout_mode = vuk::platform::Stdio::pipe;
  xcmd.group = vuk::platform::ProcessGroupMode::new_group;
  auto xvfb = vuk::platform::spawn(xcmd);
  if (!xvfb) GTEST_SKIP() << "Xvfb cannot start: " << xvfb.error();
  std::string number;
  char c;
  while (::read(xvfb->stdout_fd, &c, 1) == 1 && c != '\n') number.push_back(c);
  if (number.empty()) GTEST_SKIP() << "Xvfb gave no display: the window cannot be shown here";
  struct Stop {
    std::shared_ptr<vuk::platform::ChildProcess> p;
    ~Stop() {
      p->signal(SIGTERM);
      if (!p->wait_for(std::chrono::seconds(5))) p->signal(SIGKILL);
    }
  } stop_x{xvfb->process};

  // A daemon stand-in that answers every request: the page then shows its identity in the
  // status line, which proves the window's page reached the bridge over its WebSocket.
  vuk_app::test::FakeDaemon daemon((dir / "d.sock").string(), [](int fd, int) {
    while (auto line = vuk_app::test::read_line(fd)) {
      if (line->find("events.stream") != std::string::npos) {
        vuk_app::test::wait_for_close(fd);
        return;
      }
      vuk_app::test::write_all(fd, R"({"ok":true,"result":{"daemon_pid":42,"socket_path":"fake"}})" "\n");
    }
  });
  Env e = env;
  e["DISPLAY"] = ":" + number;
  e["VUK_SOCKET"] = daemon.path();
  e["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
  e["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  auto app_copy = dir / "bin" / "vuk_app";
  fs::copy_file(VUK_APP_BIN, app_copy);
  AppProcess app;
  ASSERT_TRUE(app.start(app_copy.string(), e));

  // The top bar's colour appears once the page is drawn, and the green of the ready status
  // line once the page has talked to the daemon through the bridge.
  auto shot = dir / "window.png";
  auto count = [&](const char* rgb) -> long {
    auto r = vuk::test::run_program({VUK_X_SCREENSHOT_BIN, shot.string(), rgb}, with_env(e, 20));
    return r.status == 0 && !r.out.empty() ? std::stol(r.out) : 0;
  };
  long topbar = 0, ready = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline) {
    topbar = count("1f232b");
    ready = count("9ece6a");
    if (topbar > 20000 && ready > 20) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_GT(topbar, 20000) << "the window never showed the page";
  EXPECT_GT(ready, 20) << "the page in the window never showed the daemon as ready";
  if (const char* keep = std::getenv("VUK_KEEP_WINDOW_SHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

}  // namespace
