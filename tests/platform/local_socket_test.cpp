// The daemon's local socket: server and client round trips, peer credentials, the same-user
// check, connect failures, time-outs, close-on-exec, and the Asio acceptor.
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "platform/asio_local.hpp"
#include "platform/local_client.hpp"
#include "support/scoped_env.hpp"
#include "support/test_env.hpp"

using vuk::test::ScopedEnv;
using vuk::test::TempDir;
using Env = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;
namespace platform = vuk::platform;
using namespace std::chrono_literals;

namespace {

bool cloexec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Waits until the listener has a connection and accepts it.
platform::UniqueFd accept_within(int listen_fd, int ms = 5000) {
  pollfd pfd{listen_fd, POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, ms), 1);
  auto fd = platform::accept_local(listen_fd);
  EXPECT_TRUE(fd) << fd.error().message;
  return fd ? std::move(*fd) : platform::UniqueFd();
}

void write_fd(int fd, std::string_view s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }

std::string read_fd_line(int fd) {
  std::string out;
  char c;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) != 1) break;
    if (::recv(fd, &c, 1, 0) != 1) break;
    out += c;
    if (c == '\n') break;
  }
  return out;
}

class LocalSocket : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv env{Env{{"XDG_RUNTIME_DIR", tmp.path().string()}}};
  std::string pipe = R"(\\.\pipe\vuk-test)";

  // A listening server, a connected client and the server's end of that connection.
  struct Connected {
    platform::LocalServer server;
    platform::LocalStream client;
    platform::UniqueFd conn;
  };
  std::optional<Connected> connect_pair() {
    auto server = platform::open_local_server(pipe);
    EXPECT_TRUE(server) << server.error().message;
    if (!server) return std::nullopt;
    auto client = platform::connect_pipe(pipe);
    EXPECT_TRUE(client) << client.error().message;
    if (!client) return std::nullopt;
    auto conn = accept_within(server->listener.get());
    return Connected{std::move(*server), std::move(*client), std::move(conn)};
  }
};

TEST_F(LocalSocket, RoundTripWithPeerCredentials) {
  auto server = platform::open_local_server(pipe);
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_EQ(server->socket_file, tmp.path() / "vuk" / "vuk-test.sock");
  struct stat st {};
  ASSERT_EQ(::stat(server->socket_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto client = platform::connect_pipe(pipe);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ(client->server().pid, ::getpid());
  EXPECT_EQ(client->server().uid, ::geteuid());

  auto conn = accept_within(server->listener.get());
  auto peer = platform::require_same_user(conn.get());
  ASSERT_TRUE(peer) << peer.error().message;
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());

  ASSERT_TRUE(client->write_all("{\"id\":1}\n", 1s));
  EXPECT_EQ(read_fd_line(conn.get()), "{\"id\":1}\n");

  // Two lines in one write come back one at a time; the tail without LF at end of stream.
  write_fd(conn.get(), "first\nsecond\ntail");
  conn.reset();
  EXPECT_EQ(client->read_line(1s, 1024).value(), "first\n");
  EXPECT_EQ(client->read_line(1s, 1024).value(), "second\n");
  EXPECT_EQ(client->read_line(1s, 1024).value(), "tail");
  auto end = client->read_line(1s, 1024);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt) << "end of stream before the first byte";
}

TEST_F(LocalSocket, EveryDescriptorIsCloseOnExec) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  auto& [server, client, conn] = *pair;
  EXPECT_TRUE(cloexec(server.listener.get()));
  EXPECT_TRUE(cloexec(conn.get()));
  EXPECT_TRUE(cloexec(client.fd()));
  // The lock file's descriptor: find it through /proc.
  bool found_lock = false;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec && target == server.lock.lock_path()) {
      found_lock = true;
      EXPECT_TRUE(cloexec(std::stoi(e.path().filename().string())));
    }
  }
  EXPECT_TRUE(found_lock);
}

TEST_F(LocalSocket, ReadTimeoutKeepsPartialLineAndLimitHolds) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  auto& [server, client, conn] = *pair;

  write_fd(conn.get(), "par");
  auto t0 = std::chrono::steady_clock::now();
  auto r = client.read_line(50ms, 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
  write_fd(conn.get(), "tial\n");
  EXPECT_EQ(client.read_line(1s, 1024).value(), "partial\n");

  write_fd(conn.get(), std::string(100, 'x') + "\n");
  auto big = client.read_line(1s, 64);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, EMSGSIZE);
}

TEST_F(LocalSocket, WriteTimeoutWhenThePeerDoesNotRead) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  auto& [server, client, conn] = *pair;
  std::string block(1 << 20, 'b');
  platform::Result<void> r;
  for (int i = 0; i < 64 && r; ++i) r = client.write_all(block, 30ms);
  ASSERT_FALSE(r) << "the socket buffer never filled";
  EXPECT_EQ(r.error().code, ETIMEDOUT);
}

TEST_F(LocalSocket, InterruptWakesABlockedRead) {
  auto pair = connect_pair();
  ASSERT_TRUE(pair);
  auto& [server, client, conn] = *pair;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    client.interrupt();
  });
  auto r = client.read_line(std::nullopt, 1024);
  t.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
}

TEST_F(LocalSocket, AbsentAndStaleSocketsFailAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  auto missing = platform::connect_pipe(pipe, {.timeout = 2s});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::is_absent(missing.error())) << missing.error().message;
  EXPECT_EQ(missing.error().code, ENOENT);

  // A socket file nobody listens on (its daemon died) reads as absent too.
  fs::path stale = tmp.path() / "vuk" / "vuk-test.sock";
  {
    auto fd = platform::listen_local(stale);
    ASSERT_TRUE(fd) << fd.error().message;
  }
  auto refused = platform::connect_pipe(pipe, {.timeout = 2s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ECONNREFUSED);
  EXPECT_TRUE(platform::is_absent(refused.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "absent sockets are not retried by default";

  // With retry_absent the client waits out its time-out.
  t0 = std::chrono::steady_clock::now();
  auto waited = platform::connect_pipe(pipe, {.timeout = 100ms, .retry_absent = true});
  ASSERT_FALSE(waited);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
}

TEST_F(LocalSocket, BusyListenerIsRetriedWithinTheTimeout) {
  fs::path file = tmp.path() / "busy.sock";
  auto listener = platform::listen_local(file, 0);
  ASSERT_TRUE(listener);
  std::vector<platform::LocalStream> held;
  platform::Result<platform::LocalStream> last = platform::LocalStream::connect_once(file);
  for (int i = 0; i < 16 && last; ++i) {
    held.push_back(std::move(*last));
    last = platform::LocalStream::connect_once(file);
  }
  ASSERT_FALSE(last) << "the listen queue never filled";
  EXPECT_TRUE(platform::is_busy(last.error())) << last.error().message;

  auto t0 = std::chrono::steady_clock::now();
  auto timed_out = platform::LocalStream::connect(file, {.timeout = 80ms});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(platform::is_busy(timed_out.error()));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 80ms);

  // Once the server takes a connection, a retrying client gets in.
  std::thread drain([&] { auto c = accept_within(listener->get()); });
  auto ok = platform::LocalStream::connect(file, {.timeout = 5s});
  drain.join();
  EXPECT_TRUE(ok) << ok.error().message;
}

TEST_F(LocalSocket, PeerOfAnotherUserIsRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  // A socket reachable by everyone, so that a process of another user can connect at all.
  fs::path open_dir = tmp.path() / "open";
  fs::create_directory(open_dir);
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(open_dir.c_str(), 0777);
  fs::path file = open_dir / "s.sock";
  auto listener = platform::listen_local(file);
  ASSERT_TRUE(listener);
  ::chmod(file.c_str(), 0777);

  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto c = platform::LocalStream::connect_once(file);
    // The client refuses a server of another user.
    ::_exit(!c && c.error().code == EPERM ? 0 : 11);
  }
  auto conn = accept_within(listener->get());
  auto peer = platform::peer_credentials(conn.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, child);
  EXPECT_EQ(peer->uid, 65534u);
  auto check = platform::require_same_user(conn.get());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code, EPERM);
  EXPECT_NE(check.error().message.find("uid 65534"), std::string::npos) << check.error().message;
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(LocalSocket, AsioAcceptorsServeEveryClientCloseOnExec) {
  auto server = platform::open_local_server(pipe);
  ASSERT_TRUE(server);
  boost::asio::io_context io;
  auto acceptor = platform::make_acceptor(io.get_executor(), std::move(server->listener));
  ASSERT_TRUE(acceptor) << acceptor.error().message;

  constexpr int kClients = 5;
  std::atomic<int> served = 0;
  std::vector<std::string> problems;
  auto serve = [&]() -> boost::asio::awaitable<void> {
    for (;;) {
      auto sock = co_await platform::async_accept_cloexec(*acceptor);
      if (!sock) co_return;
      if (!cloexec(sock->native_handle())) problems.push_back("accepted socket inherits");
      auto peer = platform::require_same_user(sock->native_handle());
      if (!peer || peer->pid != ::getpid()) problems.push_back("peer");
      boost::asio::streambuf buf;
      boost::system::error_code ec;
      co_await boost::asio::async_read_until(*sock, buf, '\n',
                                             boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      std::string line{boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data())};
      co_await boost::asio::async_write(*sock, boost::asio::buffer("echo " + line),
                                        boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (++served == kClients) io.stop();
    }
  };
  for (int i = 0; i < 3; ++i) boost::asio::co_spawn(io, serve(), boost::asio::detached);

  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      auto c = platform::connect_pipe(pipe);
      if (!c) return;
      if (!c->write_all("hello " + std::to_string(i) + "\n", 5s)) return;
      if (auto line = c->read_line(5s, 1024); line && *line) replies[i] = **line;
    });
  }
  std::thread runner([&] { io.run_for(10s); });
  for (auto& t : clients) t.join();
  runner.join();
  EXPECT_TRUE(problems.empty()) << problems.front();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(replies[i], "echo hello " + std::to_string(i) + "\n");
}

}  // namespace
