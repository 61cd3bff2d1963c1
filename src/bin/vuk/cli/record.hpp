#pragma once
// The parse record: one typed value per command line, taken from the parser's matches.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.hpp"

namespace vuk::cli {

struct NewSurface {
  std::optional<std::string> cwd;
  std::optional<std::string> cmd;
  std::optional<std::string> title;
  std::optional<std::string> role;
  std::uint16_t rows = 35;
  std::uint16_t cols = 120;
};

struct SetTitle {
  std::optional<std::string> surface;
  std::optional<std::string> to;
  std::string title;
};

struct List {};

struct Send {
  std::optional<std::string> surface;
  std::optional<std::string> to;
  bool queued = false;
  bool clear_first = false;
  bool stdin_body = false;  // --stdin
  std::optional<std::string> file;
  std::vector<std::string> text;
  std::optional<std::string> class_key;  // --class
  std::optional<std::int64_t> rc;
  std::optional<std::uint64_t> missing;
};

struct Lines {
  std::optional<std::string> class_key;  // --class
  std::optional<std::string> since;
  bool count = false;
  std::size_t last = 10;
  std::optional<std::string> decisions;
  std::optional<std::string> date;
};

struct SendKey {
  std::optional<std::string> surface;
  std::optional<std::string> to;
  bool queued = false;
  std::optional<std::uint64_t> expect_output_gen;
  std::vector<std::string> keys;
};

struct Watch {
  std::optional<std::string> surface;
  std::optional<std::string> to;
  std::string until;
  std::uint64_t timeout = 120;
  std::optional<std::uint64_t> since;
};

struct ReadScreen {
  std::optional<std::string> surface;
  std::optional<std::string> to;
  std::optional<std::uint64_t> lines;
  std::optional<std::uint64_t> since;
  std::uint64_t max_lines = 2000;
  bool composer = false;
};

struct Resize {
  std::optional<std::string> surface;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

struct CloseSurface {
  std::string surface;
  bool reap = false;
};

struct ReapSurface {
  std::string surface;
};

struct ReapDue {
  std::string surface;
};

struct Events {
  std::optional<std::uint64_t> after_seq;
  std::vector<std::string> names;
  std::vector<std::string> categories;
  std::optional<std::string> filter;
  bool reconnect = false;
  std::optional<std::string> cursor_file;
};

struct Attach {
  std::string surface;
};

struct Quiesce {
  std::optional<std::string> surface;
  bool off = false;
};

// One variant per subcommand, in definition order.
using CliCommand = std::variant<NewSurface, SetTitle, List, Send, Lines, SendKey, Watch, ReadScreen, Resize,
                                CloseSurface, ReapSurface, ReapDue, Events, Attach, Quiesce>;

struct Cli {
  std::optional<std::string> socket;
  CliCommand command;
};

enum class CommandLineErrorKind { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument };

struct CommandLineError {
  CommandLineErrorKind kind;
  std::string message;
  std::vector<std::string> path;  // the subcommand names down to the failing level
};

// Turns the top-level matches into the record, or the first extraction error.
std::expected<Cli, CommandLineError> extract_cli(const Matches& top);

// The subcommand name of a record ("send", "read-screen").
std::string command_name(const CliCommand& command);

}  // namespace vuk::cli
