// The daemon's "system.ping" round trip and request rate with 1 and 32 concurrent clients,
// measured beside a bare Unix-socket line echo server in the same run, with their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes one line and reads until the reply's line feed; false when the peer went away.
bool round_trip(int fd, const std::string& line, std::string& buf) {
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  buf.clear();
  char tmp[4096];
  for (;;) {
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    if (buf.back() == '\n') return true;
  }
}

// A bare line echo server: one thread per connection, each line written straight back.
class EchoServer {
 public:
  explicit EchoServer(std::string path) : path_(std::move(path)) {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 128);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread([c] {
          char buf[8192];
          for (;;) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            if (::write(c, buf, static_cast<std::size_t>(n)) != n) break;
          }
          ::close(c);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int listen_fd_ = -1;
  std::thread acceptor_;
};

// The real daemon on private folders.
class Daemon {
 public:
  Daemon() {
    char tmpl[] = "/tmp/vuk-bench-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* d : {"home", "local", "run"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "run", fs::perms::owner_all);
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["HOME"] = (root_ / "home").string();
    env["LOCALAPPDATA"] = (root_ / "local").string();
    env["XDG_RUNTIME_DIR"] = (root_ / "run").string();
    env["VUK_SOCKET"] = "\\\\.\\pipe\\vuk";
    env["VUK_NO_OFFICE_BRIDGE"] = "1";
    std::vector<std::string> kvs;
    for (const auto& [k, v] : env) kvs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : kvs) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string bin = VUKD_BIN;
    char* argv[] = {bin.data(), nullptr};
    posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    socket_ = (root_ / "run" / "vuk" / "vuk.sock").string();
    std::string reply;
    for (int i = 0; i < 2000; ++i) {
      int fd = connect_to(socket_);
      if (fd >= 0) {
        bool ok = round_trip(fd, "{\"id\":0,\"method\":\"system.ping\"}\n", reply);
        ::close(fd);
        if (ok) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "vukd did not come up\n");
    std::exit(1);
  }
  ~Daemon() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& socket() const { return socket_; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  std::string socket_;
};

Daemon* g_daemon = nullptr;
EchoServer* g_echo = nullptr;
const std::string kPing = "{\"id\":1,\"method\":\"system.ping\"}\n";

void run_round_trips(benchmark::State& state, const std::string& path) {
  int fd = connect_to(path);
  if (fd < 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::string buf;
  for (auto _ : state) {
    if (!round_trip(fd, kPing, buf)) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_VukdPing(benchmark::State& state) { run_round_trips(state, g_daemon->socket()); }
void BM_BareEcho(benchmark::State& state) { run_round_trips(state, g_echo->path()); }

BENCHMARK(BM_VukdPing)->Threads(1)->Threads(32)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareEcho)->Threads(1)->Threads(32)->UseRealTime()->MinTime(1.0);

// Keeps the console output and remembers each run for the comparison at the end.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto name = r.benchmark_name();
      auto it = r.counters.find("items_per_second");
      rate[name] = it == r.counters.end() ? 0 : static_cast<double>(it->second);
      // Per-request round trip as one client sees it: threads divided by the total rate.
      latency_us[name] = rate[name] > 0 ? 1e6 * static_cast<double>(r.threads) / rate[name] : 0;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rate, latency_us;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Daemon daemon;
  EchoServer echo((daemon.root() / "echo.sock").string());
  g_daemon = &daemon;
  g_echo = &echo;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-10s %14s %14s %14s %14s %8s\n", "clients", "vukd rt (us)", "echo rt (us)", "vukd req/s",
              "echo req/s", "rt ratio");
  for (int threads : {1, 32}) {
    auto suffix = "/min_time:1.000/real_time/threads:" + std::to_string(threads);
    auto v = "BM_VukdPing" + suffix, e = "BM_BareEcho" + suffix;
    if (!collector.rate.count(v) || !collector.rate.count(e)) continue;
    double ratio = collector.latency_us[e] > 0 ? collector.latency_us[v] / collector.latency_us[e] : 0;
    std::printf("%-10d %14.2f %14.2f %14.0f %14.0f %8.2f\n", threads, collector.latency_us[v],
                collector.latency_us[e], collector.rate[v], collector.rate[e], ratio);
  }
  benchmark::Shutdown();
  return 0;
}
