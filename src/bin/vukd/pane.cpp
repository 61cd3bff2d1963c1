#include "pane.hpp"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "child_env.hpp"
#include "env.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

namespace vukd {

namespace {

constexpr auto kWriterPoll = std::chrono::milliseconds(100);
constexpr auto kWriterWriteLimit = std::chrono::seconds(5);
constexpr auto kStartProbeLimit = std::chrono::milliseconds(50);


std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The pane's writer: types each message into the pane until the pane is closed.
void writer_thread(std::shared_ptr<WriterChannel> channel, std::shared_ptr<vuk::platform::Pty> pty,
                   std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<WriterStatus> status) {
  while (!closed->load()) {
    auto msg = channel->receive_within(kWriterPoll);
    if (!msg) {
      if (channel->closed()) break;
      continue;
    }
    auto w = pty->write(msg->bytes, kWriterWriteLimit);
    std::lock_guard lk(status->mu);
    status->last_write_at = MonoClock::now();
    status->last_written = w.written;
    status->last_outcome = w.err ? fmt::format("error: {}", std::strerror(w.err))
                           : w.timed_out ? "timed_out"
                                         : "ok";
  }
  channel->close();
}

}  // namespace

Pane::Pane(std::uint64_t id_, std::uint16_t rows, std::uint16_t cols)
    : id(id_), created_instant(MonoClock::now()), screen(rows, cols, kScreenScrollback) {
  last_output = MonoClock::now();
}

std::string Pane::title_copy() {
  std::lock_guard lk(title_mu);
  return title;
}

double Pane::quiet_secs(std::uint64_t gen_before) {
  if (gen_before % 2 == 1) return 0.0;
  MonoTime last;
  {
    std::lock_guard lk(activity_mu);
    last = last_output;
  }
  if (output_gen.load() != gen_before) return 0.0;
  return std::chrono::duration<double>(MonoClock::now() - last).count();
}

std::pair<std::uint16_t, std::uint16_t> Pane::screen_size() {
  std::lock_guard lk(screen_mu);
  return {screen.rows(), screen.cols()};
}

std::vector<std::string> pane_environment(std::vector<std::string> env, const PaneSpawn& in,
                                          const std::optional<std::string>& seat_token) {
  std::vector<std::pair<std::string, std::optional<std::string>>> ch;
  auto set = [&](std::string k, std::string v) { ch.emplace_back(std::move(k), std::move(v)); };
  set("TERM", "xterm-256color");
  set("LANG", in.lang);
  set("PYTHONUTF8", "1");
  if (auto exe = vuk::platform::current_executable())
    for (auto& [k, v] : vuk::spawn_env_pairs(exe->parent_path())) set(k, v);
  set("VUK_SOCKET", in.socket);
  set("VUK_PACK_DIR", in.pack_dir);
  if (auto acct = vuk::env_var("VUK_ACCOUNT_DIR")) set("VUK_ACCOUNT_DIR", *acct);
  set("VUK_SURFACE_ID", std::to_string(in.id));
  set("VUK_SURFACE_REF", fmt::format("surface:{}", in.id));
  if (in.role) set("VUK_ROLE", *in.role);
  for (const auto& [k, v] : in.env) set(k, v);
  if (seat_token) set("VUK_SEAT_TOKEN", *seat_token);
  vuk::platform::apply_env_changes(env, ch);
  return env;
}

bool pane_config_trusted(const PaneSpawn& in, const std::string& default_account_dir) {
  if (in.claude_config_dir) return false;
  for (const auto& [name, value] : in.env) {
    const std::string n = ascii_lower(name);
    if (n == "home" || n == "userprofile") {
      auto own = vuk::env_var(n == "home" ? "HOME" : "USERPROFILE");
      if (!own || *own != value) return false;
    } else if (n == "vuk_account_dir" || n == "claude_config_dir") {
      if (value != default_account_dir) return false;
    }
  }
  return true;
}

std::expected<std::string, std::string> issue_seat_token(const std::string& instance_tag) {
  auto hex = vuk::platform::random_hex(32);
  if (!hex) return std::unexpected(fmt::format("getrandom 실패: {}", hex.error().message));
  return fmt::format("{}.{}", instance_tag, hex->substr(0, 32));
}

std::expected<std::shared_ptr<Pane>, std::string> spawn_pane(const PaneSpawn& in) {
  const std::string default_account = vuk::account_dir();
  auto pty = vuk::platform::Pty::open({in.rows, in.cols});
  if (!pty) return std::unexpected(pty.error());

  const std::string shell = vuk::platform::pane_shell();
  vuk::platform::PtyCommand cmd;
  cmd.program = shell;
  cmd.args = vuk::platform::shell_args(shell, in.cmd);
  if (in.cwd) {
    cmd.cwd = *in.cwd;
  } else if (auto home = vuk::platform::home_dir()) {
    cmd.cwd = *home;
  } else {
    cmd.cwd = ".";
  }

  std::optional<std::string> token;
  if (!vuk::env_switch_is(vuk::ENV_BOOT_GATES, "0")) {
    auto t = issue_seat_token(in.instance_tag);
    if (t) {
      token = std::move(*t);
    } else {
      fmt::print(stderr, "vukd: seat 토큰 발급 실패(무토큰 스폰 — claim 은 체인 폴백으로 강등): {}\n",
                 t.error());
    }
  }
  cmd.env = pane_environment(vuk::child_base_environment(), in, token);

  auto child = (*pty)->spawn(cmd);
  if (!child) return std::unexpected(child.error());

  auto pane = std::make_shared<Pane>(in.id, in.rows, in.cols);
  pane->cmd = in.cmd ? *in.cmd : shell;
  pane->cwd = cmd.cwd.string();
  pane->title = in.title ? *in.title : fmt::format("surface {}", in.id);
  pane->account_dir = in.claude_config_dir ? *in.claude_config_dir : default_account;
  pane->config_trusted = pane_config_trusted(in, default_account);
  pane->env_injected = !in.env.empty();
  pane->seat_token = token;
  pane->created_at = epoch_secs_now();
  pane->created_instant = MonoClock::now();
  pane->last_output = MonoClock::now();
  pane->pty = *pty;
  pane->child = *child;
  const pid_t pid = (*child)->pid();
  pane->pid = pid > 0 ? static_cast<std::uint32_t>(pid) : 0;
  // Start time of the program, so that a reused pid is never taken for it later.
  if (pane->pid != 0) {
    const auto probe_start = MonoClock::now();
    const std::uint64_t ticks = (*child)->start_ticks();
    const bool running = !(*child)->try_wait() && ticks != 0 &&
                         vuk::platform::process_alive(pane->pid, ticks) && !(*child)->try_wait();
    if (running && MonoClock::now() - probe_start <= kStartProbeLimit) {
      pane->start_ticks = ticks;
      pane->probed_pid = pane->pid;
    }
  }
  std::thread(writer_thread, pane->writer, pane->pty, pane->closed, pane->writer_status).detach();
  return pane;
}

std::optional<std::string> resize_pane(Pane& pane, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard rk(pane.resize_mu);
  if (pane.pty) {
    if (int err = pane.pty->resize({rows, cols}))
      return fmt::format("resize failed: {} (os error {})", std::strerror(err), err);
  }
  std::lock_guard sk(pane.screen_mu);
  pane.screen.resize(rows, cols);
  return std::nullopt;
}

void note_daemon_write(Pane& pane, MonoTime now) {
  {
    std::lock_guard lk(pane.health.write_mu);
    pane.health.last_daemon_write_at = now;
  }
  std::lock_guard lk(pane.inject_mu);
  pane.last_injection = now;
}

}  // namespace vukd
