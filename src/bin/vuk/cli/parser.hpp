#pragma once
// Parsing a command line against the definition table, and the texts the parser prints:
// help (short with -h, long with --help and `help <command>`), the version line, usage lines and
// the usage errors, all in one fixed wording.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/definition.hpp"

namespace vuk::cli {

// The values of one command level, by argument id, and the chosen subcommand with its own.
struct Matches {
  std::string name;  // the command's name ("vuk", "send")
  std::map<std::string, std::vector<std::string>> values;  // explicit values, defaults filled in
  std::vector<std::string> present;                        // ids given on the command line, in order
  std::unique_ptr<Matches> sub;

  bool is_present(const std::string& id) const;
  std::optional<std::string> one(const std::string& id) const;
  std::vector<std::string> many(const std::string& id) const;
};

enum class ParseStatus { Ok, Help, Version, Error };

struct ParseResult {
  ParseStatus status = ParseStatus::Ok;
  Matches matches;     // with Ok
  std::string text;    // the help, version or error text, ending in a newline
  int exit_code = 0;   // 0 for help and version, 2 for errors and bare help
  bool to_stderr = false;
};

// Parses the arguments after the program name.
ParseResult parse_command_line(const CommandDef& top, const std::vector<std::string>& args);

// The help of the command reached by following `path` (subcommand names) from the top.
std::string render_help(const CommandDef& top, const std::vector<std::string>& path, bool use_long);

// An error raised after parsing (by the record extraction), in the parser's wording, for the
// command reached by `path`.
std::string render_error(const CommandDef& top, const std::vector<std::string>& path,
                         const std::string& message);

// Terminal columns of a UTF-8 text (wide characters count two, combining marks zero).
std::size_t display_width(const std::string& text);

}  // namespace vuk::cli
