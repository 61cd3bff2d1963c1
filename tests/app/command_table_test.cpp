#include "command_table.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app_test_support.hpp"
#include "support/test_env.hpp"

namespace vuk_app {
namespace {

// The command names the front end and the served-only callers use, listed independently of the
// table so that a row dropped from it is caught.
const std::vector<std::string> kCommandNames = {
    "log_ime", "list_dir", "open_url", "send_key", "org_fleet", "feed_list", "open_path",
    "run_skill", "trash_list", "org_status", "control_hw", "send_input", "feed_reply", "skill_runs",
    "list_depts", "trash_order", "ceo_pending", "reveal_path", "make_ticket", "app_version",
    "trash_delete", "start_master", "learn_status", "check_update", "drain_verify", "boot_verdict",
    "daemon_status", "list_surfaces", "close_surface", "feed_list_all", "office_health",
    "home_dir_path", "skill_out_dir", "rotate_daemon", "perm_warnings", "control_skills",
    "control_alerts", "control_weekly", "create_surface", "rename_surface", "resize_surface",
    "attach_surface", "read_text_head", "install_update", "dept_tombstones", "fresh_start_ack",
    "onboard_notices", "claude_autostart", "control_sessions", "stop_dept_daemon",
    "bundle_integrity", "start_dept_master", "control_analytics", "control_dashboard",
    "save_pasted_image", "ime_debug_enabled", "app_mouse_enabled", "check_pack_update",
    "smart_app_control", "fresh_start_check", "reset_gate_status", "read_dept_catalog",
    "trash_preview_poll", "read_board_catalog", "usage_accounts_all", "live_session_count",
    "launch_dept_daemon", "agent_install_view", "rotate_dept_daemon", "cli_install_status",
    "repair_revert_last", "trash_preview_start", "ceo_promotion_drift", "promote_pending_ceo",
    "resource_gate_check", "install_pack_update", "agent_install_retry", "install_cli_to_path",
    "claude_missing_hint", "control_session_star", "start_surface_stream", "repair_office_assets",
    "allocate_dept_daemon", "agent_install_status", "repair_approval_list", "approve_ceo_promotion",
    "control_cost_baseline", "update_attempt_report", "agent_install_consent",
    "factory_reset_preview", "factory_reset_execute", "open_privacy_settings",
    "resolve_list_endpoints", "ensure_dept_forwarders", "control_session_detail",
    "autotest_patch_install", "factory_reset_quit_app", "repair_approval_decide",
    "probe_rotation_binaries", "uninstall_cli_from_path", "dept_tombstone_by_socket",
    "win_wheel_guard_disabled", "agent_install_open_terms", "stop_dept_daemon_by_socket",
    "purge_dept_daemon_by_socket", "bundle_edits_pending_notices", "dept_purge_preview_by_socket",
    "update_checked_launch_enabled",
};

class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir.path() / "lad").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("VUK_SOCKET", (dir.path() / "no-daemon.sock").c_str(), 1);
    ::unsetenv("VUK_DEPTS_JSON");
  }
  // Invokes and waits for the answer; nullopt when the dispatcher did not handle the name.
  std::optional<Outcome> invoke(const std::string& name, const json& args) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto fut = promise->get_future();
    bool handled = invoke_dispatch(app, name, args, [promise](Outcome o) { promise->set_value(std::move(o)); });
    if (!handled) return std::nullopt;
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Outcome(std::unexpected("no answer"));
    return fut.get();
  }
  vuk::test::TempDir dir;
  test::Runtime rt;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  AppHandle app{rt.io().get_executor(), sink};
};

TEST(CommandTable, HoldsExactlyTheCommandNames) {
  ASSERT_EQ(kCommandNames.size(), 108u);
  std::set<std::string> table;
  for (const auto& c : command_table()) table.insert(c.name);
  EXPECT_EQ(table.size(), command_table().size()) << "a name appears twice";
  EXPECT_EQ(table, std::set<std::string>(kCommandNames.begin(), kCommandNames.end()));
}

TEST_F(CommandTableTest, EveryNameIsHandledAndAnswered) {
  for (const auto& name : kCommandNames) {
    const CommandSpec* spec = find_command(name);
    ASSERT_NE(spec, nullptr) << name;
    // Arguments that satisfy every declared kind.
    json args = json::object();
    for (const auto& a : spec->args) {
      switch (a.kind) {
        case ArgKind::Text: args[a.key] = "x"; break;
        case ArgKind::Bool: args[a.key] = false; break;
        case ArgKind::U64: case ArgKind::U16: args[a.key] = 1; break;
        case ArgKind::TextArray: case ArgKind::TextOrNullArray: args[a.key] = json::array(); break;
        default: break;
      }
    }
    auto out = invoke(name, args);
    ASSERT_TRUE(out.has_value()) << name << " was not handled";
    if (!out->has_value()) {
      EXPECT_EQ(out->error().find("invalid args"), std::string::npos) << name << ": " << out->error();
      bool built = spec->sync_body || spec->async_body;
      if (!built) {
        EXPECT_EQ(out->error(), "not_built: " + name);
      }
    }
  }
}

TEST_F(CommandTableTest, UnknownNamesAreNotHandled) {
  for (std::string name : {"Open_Path", "open_path ", "open", "", "list_dept", "x_very_long_name_that_is_not_here_at_all"}) {
    EXPECT_FALSE(invoke(name, json::object()).has_value()) << name;
  }
}

TEST_F(CommandTableTest, ArgumentErrorsNameTheFirstFailingKey) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;  // exact text, or empty when the arguments pass
  };
  const Case cases[] = {
      {"send_input", R"({"surfaceId":3})",
       "invalid args `data` for command `send_input`: command send_input missing required key data"},
      {"send_input", R"({"surfaceId":3,"data":null})",
       "invalid args `data` for command `send_input`: invalid type: null, expected a string"},
      {"send_input", R"({"surfaceId":-1})",
       "invalid args `surfaceId` for command `send_input`: invalid value: integer `-1`, expected u64"},
      {"resize_surface", R"({"surfaceId":1,"rows":70000,"cols":80})",
       "invalid args `rows` for command `resize_surface`: invalid value: integer `70000`, expected u16"},
      {"resize_surface", R"({"surfaceId":1,"rows":24.5,"cols":80})",
       "invalid args `rows` for command `resize_surface`: invalid type: floating point `24.5`, expected u16"},
      {"send_key", R"({"socket":5,"surfaceId":1,"key":"Enter"})",
       "invalid args `socket` for command `send_key`: invalid type: integer `5`, expected a string"},
      {"trash_delete", R"({"confirmId":"c","names":["a",1],"digest":"d"})",
       "invalid args `names` for command `trash_delete`: invalid type: integer `1`, expected a string"},
      {"resolve_list_endpoints", R"({"endpoints":null})",
       "invalid args `endpoints` for command `resolve_list_endpoints`: invalid type: null, expected a sequence"},
      {"allocate_dept_daemon", R"({"teamSpec":"tp-1"})",
       "invalid args `teamSpec` for command `allocate_dept_daemon`: invalid type: string \"tp-1\", expected struct TeamSpec"},
      {"allocate_dept_daemon", R"({"teamSpec":["tp-1","팀"]})",
       "invalid args `teamSpec` for command `allocate_dept_daemon`: invalid length 2, expected struct TeamSpec with 3 elements"},
      {"open_path", R"({"path":"/x","force":null})", ""},
      {"reveal_path", R"({"path":"/x","verbose":true})", ""},
      {"allocate_dept_daemon", R"({"teamSpec":{"id":"tp-1","display":"팀","purpose":"p"}})", ""},
      {"resolve_list_endpoints", R"({"endpoints":["a",null]})", ""},
  };
  for (const auto& c : cases) {
    auto out = invoke(c.name, json::parse(c.args));
    ASSERT_TRUE(out.has_value()) << c.name;
    if (*c.error) {
      ASSERT_FALSE(out->has_value()) << c.name << " " << c.args;
      EXPECT_EQ(out->error(), c.error);
    } else if (!out->has_value()) {
      EXPECT_EQ(out->error().find("invalid args"), std::string::npos) << c.name << ": " << out->error();
    }
  }
}

TEST_F(CommandTableTest, BuiltBodiesAnswerThroughTheDispatcher) {
  auto depts = invoke("list_depts", json::object());
  ASSERT_TRUE(depts && depts->has_value());
  EXPECT_EQ(**depts, json::parse(R"({"depts":{}})"));
  auto forwarders = invoke("ensure_dept_forwarders", json::object());
  ASSERT_TRUE(forwarders && forwarders->has_value());
  EXPECT_TRUE((*forwarders)->is_null());
  auto status = invoke("daemon_status", json::object());
  ASSERT_TRUE(status && !status->has_value());
  EXPECT_EQ(status->error().rfind("cannot connect to vukd pipe: ", 0), 0u) << status->error();
}

}  // namespace
}  // namespace vuk_app
