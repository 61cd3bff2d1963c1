#pragma once
// The two commands whose daemon connection stays open: `events` follows the event bus (with
// reconnect and a durable cursor file), `attach` mirrors one pane's raw output.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/record.hpp"

namespace vuk::tool {

// Runs until a final failure and returns its text.
std::string run_events(const cli::Events& opts);

// Mirrors the pane until the daemon ends the stream (success) or a failure text.
std::expected<void, std::string> run_attach(std::uint64_t surface_id);

// "~/" at the start stands for the home folder.
std::filesystem::path expand_home_path(const std::string& path);

// The start cursor read from a cursor file: "+"? digits after trimming, else nothing.
std::optional<std::uint64_t> read_cursor_file(const std::filesystem::path& file);

// Replaces the cursor file atomically with "<seq>\n" (through a sibling with the extension tmp).
std::expected<void, std::string> write_cursor_file(const std::filesystem::path& file, std::uint64_t seq);

// True for a failure that `events --reconnect` waits out.
bool is_transient_stream_failure(const std::string& text);

// The pause before a reconnect; tests shorten it.
void set_reconnect_pause_for_tests(std::chrono::milliseconds pause);

}  // namespace vuk::tool
