#include "child_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/proc.hpp"
#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vuk::platform::Command;
using vuk::platform::ProcessGroupMode;
using vuk::platform::Stdio;

namespace {

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

TEST(ChildHelpers, FindPythonInShippedRuntimeOrder) {
  vuk::test::TempDir d;
  EXPECT_FALSE(vuk::find_python(d.path()).has_value());
  write_file(d / "runtime/node/python3", "");
  EXPECT_EQ(vuk::find_python(d.path()), (d / "runtime/node/python3").string());
  // A folder earlier in the runtime order wins; within a folder python3 before python.
  write_file(d / "runtime/git/cmd/python", "");
  EXPECT_EQ(vuk::find_python(d.path()), (d / "runtime/git/cmd/python").string());
  write_file(d / "runtime/git/cmd/python3", "");
  EXPECT_EQ(vuk::find_python(d.path()), (d / "runtime/git/cmd/python3").string());
  fs::create_directories(d / "runtime/python/python3");  // a folder is not a program
  EXPECT_EQ(vuk::find_python(d.path()), (d / "runtime/git/cmd/python3").string());
}

TEST(ChildHelpers, CappedReadGivesOneByteMoreThanTheLimit) {
  vuk::test::TempDir d;
  write_file(d / "big", std::string(100000, 'b'));
  write_file(d / "small", "abc");
  EXPECT_EQ(vuk::read_file_capped(d / "big", 65536)->size(), 65537u);
  EXPECT_EQ(vuk::read_file_capped(d / "big", 100000)->size(), 100000u);
  EXPECT_EQ(vuk::read_file_capped(d / "small", 65536), "abc");
  EXPECT_EQ(vuk::read_file_capped(d / "small", 0), "a");
  EXPECT_FALSE(vuk::read_file_capped(d / "missing", 10).has_value());
  fs::create_symlink(d / "small", d / "link");
  EXPECT_EQ(vuk::read_file_capped(d / "link", 10), "abc");
  EXPECT_FALSE(vuk::read_file_capped(d / "link", 10, true).has_value());
  // A FIFO nobody writes to does not hold the reader.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  auto fifo = vuk::read_file_capped(d / "fifo", 10);
  EXPECT_TRUE(!fifo || fifo->empty());
}

TEST(ChildHelpers, HookScriptOutcomes) {
  vuk::test::TempDir d;
  write_file(d / "hook.py", "print('hi')\n");
  write_file(d / "huge.py", std::string(5 << 20, '#'));
  fs::create_directories(d / "folder");
  fs::create_symlink(d / "hook.py", d / "link.py");

  auto content = vuk::read_hook_script(d / "hook.py");
  ASSERT_TRUE(std::holds_alternative<vuk::HookScriptContent>(content));
  EXPECT_EQ(std::get<vuk::HookScriptContent>(content).bytes, "print('hi')\n");
  auto huge = vuk::read_hook_script(d / "huge.py");
  ASSERT_TRUE(std::holds_alternative<vuk::HookScriptContent>(huge));
  EXPECT_EQ(std::get<vuk::HookScriptContent>(huge).bytes.size(), 4u * 1024 * 1024 + 1);
  EXPECT_TRUE(std::holds_alternative<vuk::HookScriptSymlink>(vuk::read_hook_script(d / "link.py")));
  EXPECT_TRUE(
      std::holds_alternative<vuk::HookScriptNotRegular>(vuk::read_hook_script(d / "folder")));
  auto missing = vuk::read_hook_script(d / "missing.py");
  ASSERT_TRUE(std::holds_alternative<vuk::HookScriptReadError>(missing));
  EXPECT_EQ(std::get<vuk::HookScriptReadError>(missing).text,
            "No such file or directory (os error 2)");
}

TEST(ChildHelpers, AppendLogLineCreatesOwnerOnlyAndAppends) {
  vuk::test::TempDir d;
  vuk::append_log_line(d / "restore.log", "first");
  vuk::append_log_line(d / "restore.log", "둘째 line");
  std::ifstream in(d / "restore.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "first\n둘째 line\n");
  struct stat st {};
  ASSERT_EQ(::stat((d / "restore.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  vuk::append_log_line(d / "no/such/folder/x.log", "ignored");  // errors are ignored
  EXPECT_FALSE(fs::exists(d / "no"));
}

TEST(ChildHelpers, WindowModes) {
  struct Case {
    int mode;
    ProcessGroupMode group;
    Stdio in, out, err;
  };
  const Case cases[] = {
      {1, ProcessGroupMode::new_group, Stdio::null, Stdio::inherit, Stdio::inherit},
      {2, ProcessGroupMode::inherit, Stdio::inherit, Stdio::inherit, Stdio::inherit},
      {3, ProcessGroupMode::inherit, Stdio::null, Stdio::inherit, Stdio::inherit},
      {0, ProcessGroupMode::new_group, Stdio::null, Stdio::null, Stdio::null},
      {7, ProcessGroupMode::new_group, Stdio::null, Stdio::null, Stdio::null},
  };
  for (const auto& c : cases) {
    Command cmd;
    vuk::set_child_window_mode(cmd, c.mode);
    EXPECT_EQ(cmd.group, c.group) << c.mode;
    EXPECT_EQ(cmd.stdin_mode, c.in) << c.mode;
    EXPECT_EQ(cmd.stdout_mode, c.out) << c.mode;
    EXPECT_EQ(cmd.stderr_mode, c.err) << c.mode;
  }
  // A piped input chosen by the caller stays.
  Command piped;
  piped.stdin_mode = Stdio::pipe;
  EXPECT_EQ(vuk::set_child_window_mode(piped, 3).stdin_mode, Stdio::pipe);
}

TEST(ChildHelpers, ModeThreeChildStaysInOurGroupReadingNothingAndWithoutSecrets) {
  vuk::test::ScopedEnv env({{"VUK_APPROVAL_SECRET_B64", "c2VjcmV0"}, {"VUK_NO_AUTOSTART", std::nullopt}});
  auto cmd = vuk::child_command("/bin/sh");
  cmd.args = {"-c", "echo \"${VUK_NO_AUTOSTART}|${VUK_APPROVAL_SECRET_B64-gone}\"; "
                    "readlink /proc/$$/fd/0; sleep 30"};
  cmd.stdout_mode = Stdio::pipe;
  vuk::with_no_autostart(vuk::set_child_window_mode(cmd, 3));
  auto child = vuk::platform::spawn(cmd);
  ASSERT_TRUE(child.has_value()) << child.error();
  std::string out;
  char c;
  int lines = 0;
  while (lines < 2 && ::read(child->stdout_fd, &c, 1) == 1) {
    out.push_back(c);
    if (c == '\n') ++lines;
  }
  EXPECT_EQ(out, "1|gone\n/dev/null\n");
  auto st = vuk::platform::read_proc_stat(static_cast<uint32_t>(child->process->pid()));
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->pgrp, ::getpgrp());
  // Reaping waits within its limit and never kills.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(vuk::reap_child_within(*child->process, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);
  EXPECT_TRUE(vuk::platform::process_alive(static_cast<uint32_t>(child->process->pid())));
  child->process->signal(SIGKILL);
  EXPECT_TRUE(vuk::reap_child_within(*child->process));
  ::close(child->stdout_fd);
}

TEST(ChildHelpers, ReapSeesAChildThatEndsWithinTheLimit) {
  auto cmd = vuk::child_command("/bin/sh");
  cmd.args = {"-c", "sleep 0.3"};
  auto child = vuk::platform::spawn(vuk::set_child_window_mode(cmd, 3));
  ASSERT_TRUE(child.has_value()) << child.error();
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(vuk::reap_child_within(*child->process));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}
