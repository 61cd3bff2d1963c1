#pragma once
// What every program the application starts shares: where our sibling programs are, the
// command-line tool's command, the environment children get, and the record of start-up work
// still running.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace vuk_app {

// A child program, not yet started.
using ChildCommand = vuk::platform::Command;

// The file beside our own executable when it exists, else the bare name (found through PATH).
std::string sibling_exe_path(const std::string& file_name);

// The command-line tool beside us with these arguments and VUK_NO_AUTOSTART=1.
ChildCommand tool_command(std::vector<std::string> args);

// PYTHONDONTWRITEBYTECODE=1 and PYTHONUTF8=1 for a child, then the pairs every child of a
// program in our folder gets (composed PATH, HOME, ...).
void apply_child_env(ChildCommand& cmd);

// Removes the pane identity variables from a child's environment.
void strip_pane_identity_env(ChildCommand& cmd);

// Starts the child in a session of its own (it outlives us; nobody watches it); its process
// id, or the system's error text.
std::expected<int, std::string> spawn_detached(const ChildCommand& cmd);

// Starts the child and waits for it; its exit status (128 + signal when killed), or the
// system's error text when it could not be started.
std::expected<int, std::string> run_and_wait(const ChildCommand& cmd);

// The application-wide record of start-up work still running.
class BootWork {
 public:
  class Guard {
   public:
    explicit Guard(BootWork* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    BootWork* owner_;
  };

  // Stores the start time, then raises the count.
  Guard begin();
  std::int64_t in_flight() const { return in_flight_.load(); }
  std::uint64_t started_ms() const { return started_ms_.load(); }

 private:
  std::atomic<std::int64_t> in_flight_{0};
  std::atomic<std::uint64_t> started_ms_{0};
};

// The process's one record.
BootWork& boot_work();
// Milliseconds since the application's monotonic base instant (its first use).
std::uint64_t monotonic_ms();

}  // namespace vuk_app
