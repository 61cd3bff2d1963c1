// The surface commands' requests and output lines, against a scripted daemon.
#include <gtest/gtest.h>

#include "e2e/vuk_scripted_daemon.hpp"
#include "support/test_env.hpp"
#include "surface_control.hpp"

namespace vuk::tool {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using vuk::test::ScriptedDaemon;
using vuk::test::TempDir;

class SurfaceControl : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VUK_SOCKET", socket.c_str(), 1);
    ::setenv("VUK_NO_AUTOSTART", "1", 1);
  }
  Json last_params() { return Json::parse(daemon.requests().back())["params"]; }

  TempDir dir;
  std::string socket = (dir / "d.sock").string();
  ScriptedDaemon daemon{socket, [](int fd, const std::string& req) {
    auto j = Json::parse(req);
    std::string m = j["method"];
    auto id = j["params"].value("surface_id", 0);
    std::string reply;
    if (m == "surface.list")
      reply = R"({"ok":true,"result":{"surfaces":[{"surface_ref":"surface:1","role":"master","pid":42,"exited":false,)"
              R"("title":"t","cwd":"/w"},{"surface_id":2}]}})";
    else if (m == "surface.create")
      reply = R"({"ok":true,"result":{}})";
    else if (m == "surface.rename")
      reply = j["params"]["title"] == "" ? R"({"ok":true,"result":{"title":""}})"
                                         : R"({"ok":true,"result":{"title":"renamed"}})";
    else if (m == "surface.reap" && id == 5)
      reply = R"({"ok":false,"error":{"code":"reap_denied","message":"agent alive"}})";
    else if (m == "surface.reap" && id == 6)
      reply = R"({"ok":false,"error":{"code":"reap_denied_x","message":"no colon after the word"}})";
    else if (m == "surface.reap")
      reply = R"({"ok":true,"result":{"role":"reviewer"}})";
    else if (m == "surface.reap_due" && id == 8)
      reply = R"({"ok":true,"result":{"surface_id":8,"outcome":"deferred","reason":""}})";
    else if (m == "surface.reap_due" && id == 9)
      reply = R"({"ok":true,"result":{"surface_id":10,"outcome":"gone"}})";
    else if (m == "surface.reap_due")
      reply = R"({"ok":true,"result":{"surface_id":3,"outcome":"deferred","reason":"busy"}})";
    else
      reply = R"({"ok":true,"result":null})";
    ScriptedDaemon::send(fd, reply + "\n");
  }};
};

TEST_F(SurfaceControl, ListAndCreate) {
  CaptureStdout();
  ASSERT_TRUE(run_list());
  EXPECT_EQ(GetCapturedStdout(), "surface:1\trole=master\tpid=42\texited=false\tt\t/w\n?\trole=-\tpid=null\texited=null\t\t\n");
  CaptureStdout();
  ASSERT_TRUE(run_new_surface(NewSurfaceArgs{std::nullopt, "bash", std::nullopt, "dev", 35, 120}));
  EXPECT_EQ(GetCapturedStdout(), "?\n");
  EXPECT_EQ(last_params(), Json::parse(R"({"cmd":"bash","cols":120,"cwd":null,"role":"dev","rows":35,"title":null})"));
}

TEST_F(SurfaceControl, TitleRule) {
  EXPECT_EQ(clean_title("  a\x01" "b\x7f\xc2\x85" "c  ").value(), "abc");
  EXPECT_EQ(clean_title("\x01\x02").value(), "");
  EXPECT_EQ(clean_title(std::string(120, 'x') + "\x1b").value(), std::string(120, 'x'));
  EXPECT_EQ(clean_title(std::string(121, 'x')).error(),
            "title too long: 121 characters after dropping control characters (max 120)");
  EXPECT_EQ(clean_title(std::string(40, 'x') + std::string(81 * 3, '\0') + std::string(81, 'y')).error(),
            "title too long: 121 characters after dropping control characters (max 120)");
  // Korean letters count as one character each.
  std::string korean;
  for (int i = 0; i < 120; ++i) korean += "가";
  EXPECT_TRUE(clean_title(korean));
  CaptureStdout();
  ASSERT_TRUE(run_set_title(4, "new"));
  ASSERT_TRUE(run_set_title(4, ""));
  EXPECT_EQ(GetCapturedStdout(), "surface:4 title=renamed\nsurface:4 title reset to the automatic one\n");
}

TEST_F(SurfaceControl, ResizeQuiesceClose) {
  CaptureStdout();
  ASSERT_TRUE(run_resize(2, 40, 100));
  EXPECT_EQ(last_params(), Json::parse(R"({"cols":100,"rows":40,"surface_id":2})"));
  ASSERT_TRUE(run_quiesce(2, false));
  EXPECT_EQ(last_params(), Json::parse(R"({"on":false,"surface_id":2})"));
  ASSERT_TRUE(run_close_surface(true, "surface:4", 4));
  EXPECT_EQ(last_params(), Json::parse(R"({"cause":"reap","surface_id":4})"));
  ASSERT_TRUE(run_close_surface(false, " 4", 4));
  EXPECT_EQ(last_params(), Json::parse(R"({"surface_id":4})"));
  EXPECT_EQ(GetCapturedStdout(),
            "OK\nsurface:2 quiescing=off\nclosed surface:4 (descendants killed, reap)\nclosed  4 (descendants killed)\n");
}

TEST_F(SurfaceControl, ReapExitCodes) {
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(run_reap_surface("surface:3"), 0);
  EXPECT_EQ(run_reap_surface("5"), 7);
  EXPECT_EQ(run_reap_surface("6"), 1);
  EXPECT_EQ(run_reap_surface("x"), 1);
  EXPECT_EQ(run_reap_due("3"), 0);
  EXPECT_EQ(run_reap_due("8"), 1);
  EXPECT_EQ(run_reap_due("9"), 1);
  EXPECT_EQ(GetCapturedStdout(),
            "reaped surface:3 (manual reclaim, role reviewer released)\n"
            R"({"outcome":"deferred","reason":"busy","surface_id":3})" "\n");
  EXPECT_EQ(GetCapturedStderr(),
            "error: reap_denied: agent alive\n"
            "error: reap_denied_x: no colon after the word\n"
            "error: invalid surface ref: x\n"
            "error: invalid surface.reap_due response\n"
            "error: invalid surface.reap_due response\n");
}

}  // namespace
}  // namespace vuk::tool
