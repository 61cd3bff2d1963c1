#pragma once
// A pane: one program (a shell, or a command run by the shell) in a pseudo terminal of its own
// session, with a screen copy fed from its output, its output as lines, the broadcast of its
// raw output and the channel to its writer thread. `spawn_pane` starts one; the surface that
// registers it (`create_surface_with_env`) adds the daemon's bookkeeping around it.
//
// Fields that change after creation sit behind locks of their own or are atomic; the rest is
// fixed at creation and read without a lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "health_rules.hpp"
#include "pane_channels.hpp"
#include "pane_output.hpp"
#include "platform/pty.hpp"
#include "term/terminal.hpp"

namespace vukd {

inline constexpr std::size_t kScreenScrollback = 10'000;

// The writer thread's last write and its outcome.
struct WriterStatus {
  std::mutex mu;
  std::optional<MonoTime> last_write_at;
  std::size_t last_written = 0;
  std::string last_outcome;  // "ok", "timed_out", "error: <text>"
};

struct Pane {
  Pane(std::uint64_t id, std::uint16_t rows, std::uint16_t cols);

  // Fixed at creation.
  const std::uint64_t id;
  std::string cmd;                     // the command, or the shell run interactively
  std::string cwd;                     // the folder the program started in
  std::string account_dir;             // the agent account folder of this pane
  bool config_trusted = false;
  bool env_injected = false;
  std::uint32_t pid = 0;               // 0 when the program reported none
  std::uint64_t start_ticks = 0;       // with probed_pid: tells this process from a reused id
  std::uint32_t probed_pid = 0;
  double created_at = 0;               // seconds since 1970
  MonoTime created_instant;
  std::optional<std::string> seat_token;

  std::mutex title_mu;
  std::string title;

  std::mutex activity_mu;
  MonoTime last_output;
  // Raised twice per chunk: odd while a chunk is being applied.
  std::atomic<std::uint64_t> output_gen{0};
  std::atomic<bool> idle_notice{false};

  std::atomic<bool> exited{false};
  std::mutex exit_mu;
  std::optional<MonoTime> exit_instant;

  std::atomic<bool> alt_screen{false};
  std::atomic<bool> bracketed_paste{false};

  // The pseudo terminal (resized under resize_mu) and the program.
  std::mutex resize_mu;
  std::shared_ptr<vuk::platform::Pty> pty;
  std::mutex child_mu;
  std::shared_ptr<vuk::platform::ChildProcess> child;

  // The screen copy; the reader holds this lock while it feeds a chunk and broadcasts it.
  std::mutex screen_mu;
  vuk::term::Terminal screen;

  PaneLines lines;
  OutputChannel output;
  std::shared_ptr<WriterChannel> writer = std::make_shared<WriterChannel>();
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<WriterStatus> writer_status = std::make_shared<WriterStatus>();

  std::mutex osc_mu;
  std::string osc_buffer;
  // When the daemon last typed into the pane: notifications are muted for a moment after it.
  std::mutex inject_mu;
  std::optional<MonoTime> last_injection;

  std::atomic<std::uint64_t> output_chunks{0};
  std::atomic<std::uint64_t> parser_panics{0};
  std::atomic<std::uint64_t> parser_panics_recent{0};
  std::atomic<std::uint64_t> dropped_cursor_replies{0};
  std::mutex panic_time_mu;
  std::optional<double> last_parser_panic;  // seconds since 1970

  HealthSeat health;

  // Serialises closes of this pane.
  std::mutex close_mu;

  // The agent that now runs in the pane (surface.set_meta).
  std::mutex meta_mu;
  std::optional<std::string> agent;
  std::optional<std::string> agent_bin;
  // The seat that created this pane and its role then, recorded once at creation.
  std::optional<std::uint64_t> creator_surface;
  std::optional<std::string> creator_role;

  std::string title_copy();
  // Seconds since the last output; 0 while output is being applied or arrived meanwhile
  // (`gen_before` is the generation read at the start of the caller's read).
  double quiet_secs(std::uint64_t gen_before);
  // The screen's rows and columns.
  std::pair<std::uint16_t, std::uint16_t> screen_size();
};

// The daemon's pane bookkeeping.
struct PaneBook {
  std::atomic<std::uint64_t> next_surface_id{1};  // ids are never reused within one run
  std::atomic<std::uint64_t> role_changes{0};
  std::atomic<std::uint64_t> parser_panics{0};
  // surface.create retries: idempotency key -> (surface id, when it was created).
  std::mutex create_dedupe_mu;
  std::map<std::string, std::pair<std::uint64_t, MonoTime>> create_dedupe;
  // Roles closed by the owner (not revived) and when the current master seat was claimed.
  std::mutex tombstones_mu;
  std::set<std::string> topology_tombstones;
  std::mutex master_mu;
  std::optional<double> master_claimed_at;
  HealthRules health;
};

// What one pane is started with.
struct PaneSpawn {
  std::uint64_t id = 0;
  std::optional<std::string> cwd;
  std::optional<std::string> cmd;
  std::optional<std::string> title;
  std::optional<std::string> role;
  std::uint16_t rows = 35;
  std::uint16_t cols = 120;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> claude_config_dir;

  // From the daemon.
  std::string socket;        // the pipe name
  std::string pack_dir;
  std::string lang;          // a UTF-8 LANG
  std::string instance_tag;  // "<start secs hex>-<pid hex>", the seat token's prefix
};

// The environment a pane's program gets, "NAME=value" each, on top of `base` (the daemon's
// environment without its secrets), given the issued seat token.
std::vector<std::string> pane_environment(std::vector<std::string> base, const PaneSpawn& in,
                                          const std::optional<std::string>& seat_token);

// Whether the pane keeps the default agent account: no folder given and no `env` pair moves
// HOME/USERPROFILE away from the daemon's or VUK_ACCOUNT_DIR/CLAUDE_CONFIG_DIR away from the
// default folder (names compared without ASCII case).
bool pane_config_trusted(const PaneSpawn& in, const std::string& default_account_dir);

// "<instance tag>.<32 hex digits>" from 128 random bits; the error names the failure.
std::expected<std::string, std::string> issue_seat_token(const std::string& instance_tag);

// Starts the program and the pane's writer thread. Errors: "openpty failed: <reason>",
// "spawn failed: <reason>". The reader thread is started separately (start_pane_reader),
// once the pane is registered.
std::expected<std::shared_ptr<Pane>, std::string> spawn_pane(const PaneSpawn& in);

// Resizes the pseudo terminal and then the screen copy; the error text of a failed resize.
std::optional<std::string> resize_pane(Pane& pane, std::uint16_t rows, std::uint16_t cols);

// Marks that the daemon typed into the pane now (health echo guard, notification mute).
void note_daemon_write(Pane& pane, MonoTime now);

}  // namespace vukd
