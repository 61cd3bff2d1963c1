// The single-instance lock: a second holder is refused, a dead holder's lock and leftover
// socket are taken over, and nothing but a socket is ever removed.
#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/local_client.hpp"
#include "platform/local_socket.hpp"
#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using vuk::test::ScopedEnv;
using vuk::test::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;
namespace platform = vuk::platform;

namespace {

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  TempDir tmp;
  fs::path sock = tmp / "d.sock";
  {
    auto first = platform::InstanceLock::acquire(sock);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->lock_path(), tmp / "d.sock.lock");
    EXPECT_EQ(platform::lock_holder(sock), ::getpid());
    struct stat st {};
    ASSERT_EQ(::stat(first->lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second open of the lock file conflicts even inside this process.
    auto second = platform::InstanceLock::acquire(sock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EWOULDBLOCK);
    EXPECT_NE(second.error().message.find("process " + std::to_string(::getpid())), std::string::npos)
        << second.error().message;
  }
  EXPECT_EQ(platform::lock_holder(sock), std::nullopt);
  EXPECT_TRUE(platform::InstanceLock::acquire(sock));
}

TEST(InstanceLock, DeadHoldersLockAndLeftoverSocketAreTakenOver) {
  TempDir tmp;
  ScopedEnv env(Env{{"XDG_RUNTIME_DIR", tmp.path().string()}});
  const std::string pipe = R"(\\.\pipe\vuk)";
  pid_t child = ::fork();
  if (child == 0) {
    // Dies holding the lock, leaving its socket file behind.
    auto s = platform::open_local_server(pipe);
    ::_exit(s ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::path sock = tmp.path() / "vuk" / "vuk.sock";
  ASSERT_TRUE(fs::is_socket(sock)) << "the dead daemon's socket is left behind";

  auto server = platform::open_local_server(pipe);
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(platform::lock_holder(sock), ::getpid());
  auto client = platform::connect_pipe(pipe);
  EXPECT_TRUE(client) << client.error().message;

  // And while we serve, a second daemon is refused without touching our socket.
  auto again = platform::open_local_server(pipe);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EWOULDBLOCK);
  EXPECT_TRUE(fs::is_socket(sock));
  EXPECT_TRUE(platform::connect_pipe(pipe));
}

TEST(InstanceLock, RefusesToRemoveWhatIsNotASocketOrToFollowLinks) {
  TempDir tmp;
  fs::path sock = tmp / "d.sock";
  std::ofstream(sock) << "user data";
  auto r = platform::InstanceLock::acquire(sock);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("not a socket"), std::string::npos) << r.error().message;
  EXPECT_TRUE(fs::is_regular_file(sock));

  fs::path other = tmp / "e.sock";
  std::ofstream(tmp / "target") << "keep";
  fs::create_symlink(tmp / "target", tmp / "e.sock.lock");
  auto linked = platform::InstanceLock::acquire(other);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP) << linked.error().message;
  std::ifstream in(tmp / "target");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep");
}

}  // namespace
