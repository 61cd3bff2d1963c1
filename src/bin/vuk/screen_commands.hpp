#pragma once
// Reading panes: `read-screen` (screen, last lines, lines after a cursor, or one composer
// frame), `watch` (block until a scrollback line matches), and the screen readers that the
// launch, cycle and recovery commands use.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/record.hpp"
#include "client.hpp"

namespace vuk::tool {

// Sends surface.read_text in the mode the arguments choose and prints the reply.
std::expected<void, std::string> run_read_screen(std::uint64_t surface_id, const cli::ReadScreen& args);

// surface.wait_for; the reply (matched, line, line_no, next_cursor, reason) or the failure.
CallOutcome watch_request(std::uint64_t surface_id, const cli::Watch& args);

// The `watch` command around watch_request: 0 matched, 3 no match, 1 error.
int run_watch(std::uint64_t surface_id, const cli::Watch& args);

struct ScreenText {
  std::string text;
  std::optional<std::uint64_t> rows;
};
// The visible screen, or nothing when it cannot be read (errors are not reported).
std::optional<ScreenText> read_screen_text(std::uint64_t surface_id);
std::optional<std::string> screen_text(std::uint64_t surface_id);

// The last `lines` scrollback lines through a given socket (no autostart): the text, the empty
// text when the reply has none, or the failure text.
std::expected<std::string, std::string> read_lines_on_socket(const std::string& socket, std::optional<Seconds> timeout,
                                                             std::uint64_t surface_id, std::uint64_t lines);

// Seconds since the Unix epoch, 0 before it.
double unix_now_secs();

}  // namespace vuk::tool
