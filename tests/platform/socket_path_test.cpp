// Pipe names to socket files, the runtime folder's checks, and file-name checks.
#include "platform/socket_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/runtime_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using vuk::test::ScopedEnv;
using vuk::test::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;
namespace platform = vuk::platform;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SocketFsPath, MapsPipeNamesIntoTheRuntimeFolder) {
  TempDir tmp;
  ScopedEnv env(Env{{"XDG_RUNTIME_DIR", tmp.path().string()}});
  const fs::path rt = tmp.path() / "vuk";
  const std::pair<std::string, fs::path> cases[] = {
      {R"(\\.\pipe\vuk)", rt / "vuk.sock"},
      {R"(\\.\pipe\vuk-dept-sales)", rt / "vuk-dept-sales.sock"},
      {"//./pipe/x", rt / "x.sock"},
      {R"(\\.\PIPE\Mixed)", rt / "Mixed.sock"},
      {R"(\\?\pipe\q)", rt / "q.sock"},
      {R"(\\.\pipe\...)", rt / "....sock"},
      {"/abs/elsewhere/vuk.sock", "/abs/elsewhere/vuk.sock"},
  };
  for (const auto& [name, want] : cases) {
    auto got = platform::socket_fs_path(name);
    ASSERT_TRUE(got) << name << ": " << got.error().message;
    EXPECT_EQ(*got, want) << name;
  }
  EXPECT_EQ(mode_of(rt), 0700u);
}

TEST(SocketFsPath, RefusesNamesThatWouldEscapeOrAreNotPipes) {
  TempDir tmp;
  ScopedEnv env(Env{{"XDG_RUNTIME_DIR", tmp.path().string()}});
  const std::string cases[] = {
      R"(\\.\pipe\)",       R"(\\.\pipe\..)",     R"(\\.\pipe\.)",   R"(\\.\pipe\a\b)",
      R"(\\.\pipe\..\..\etc\x)", R"(\\.\pipe\a/b)", std::string("\\\\.\\pipe\\a\0b", 12),
      std::string("/tmp/a\0b", 8), "relative.sock", R"(\\server\pipe\x)", "", R"(\\.\pip\x)",
  };
  for (const auto& name : cases) {
    auto got = platform::socket_fs_path(name);
    EXPECT_FALSE(got) << name << " -> " << (got ? got->string() : "");
    if (!got) {
      EXPECT_FALSE(got.error().message.empty());
    }
  }
}

TEST(SocketFsPath, UnixSocketLengthLimit) {
  std::string fits = "/" + std::string(platform::kMaxSocketPathBytes - 1, 'a');
  ASSERT_EQ(fits.size(), 107u);
  EXPECT_TRUE(platform::socket_fs_path(fits));
  auto over = platform::socket_fs_path(fits + "a");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, ENAMETOOLONG);
  EXPECT_NE(over.error().message.find("107"), std::string::npos) << over.error().message;

  // The limit applies to the mapped path too.
  TempDir tmp;
  ScopedEnv env(Env{{"XDG_RUNTIME_DIR", tmp.path().string()}});
  std::size_t room = platform::kMaxSocketPathBytes - (tmp.path() / "vuk" / ".sock").string().size();
  EXPECT_TRUE(platform::socket_fs_path(R"(\\.\pipe\)" + std::string(room, 'n')));
  EXPECT_FALSE(platform::socket_fs_path(R"(\\.\pipe\)" + std::string(room + 1, 'n')));
}

TEST(RuntimeDir, XdgThenTmpPerUser) {
  TempDir tmp;
  {
    ScopedEnv env(Env{{"XDG_RUNTIME_DIR", tmp.path().string()}});
    auto dir = platform::runtime_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, tmp.path() / "vuk");
  }
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/dir")}) {
    ScopedEnv env(Env{{"XDG_RUNTIME_DIR", xdg}});
    auto dir = platform::runtime_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, fs::path("/tmp/vuk-" + std::to_string(::geteuid())));
    EXPECT_EQ(mode_of(*dir) & 077, 0u);
  }
}

TEST(EnsurePrivateDir, CreatesFixesAndRefuses) {
  TempDir tmp;
  auto fresh = tmp / "fresh";
  ASSERT_TRUE(platform::ensure_private_dir(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  auto loose = tmp / "loose";
  ASSERT_EQ(::mkdir(loose.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(loose.c_str(), 0777), 0);
  ASSERT_TRUE(platform::ensure_private_dir(loose));
  EXPECT_EQ(mode_of(loose), 0700u) << "group and other access is removed";

  auto link = tmp / "link";
  fs::create_directory_symlink(fresh, link);
  auto r = platform::ensure_private_dir(link);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("symbolic link"), std::string::npos) << r.error().message;

  auto file = tmp / "file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(platform::ensure_private_dir(file));

  EXPECT_FALSE(platform::ensure_private_dir(tmp / "missing" / "child")) << "parents are not created";
}

TEST(EnsurePrivateDir, RefusesAFolderOfAnotherUser) {
  TempDir tmp;
  fs::path foreign;
  if (::geteuid() == 0) {
    foreign = tmp / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  } else {
    foreign = "/";  // owned by root
  }
  auto r = platform::ensure_private_dir(foreign);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EPERM);
  EXPECT_NE(r.error().message.find("belongs to uid"), std::string::npos) << r.error().message;
}

TEST(CheckFileName, RefusesSeparatorsDotsNulAndLength) {
  const std::pair<std::string, bool> cases[] = {
      {"vuk-dept-sales", true},
      {"..x", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [name, ok] : cases) {
    auto r = platform::check_file_name(name, "department name");
    EXPECT_EQ(r.has_value(), ok) << name;
    if (!r) {
      EXPECT_EQ(r.error().message.rfind("department name", 0), 0u) << r.error().message;
    }
  }
}

}  // namespace
