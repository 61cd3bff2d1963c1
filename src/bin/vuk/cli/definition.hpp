#pragma once
// The tool's command line as data: one table drives parsing, --help, `help <command>`, the
// usage errors and the action catalog. Nothing else keeps a copy of a command's shape.

#include <optional>
#include <string>
#include <vector>

namespace vuk::cli {

enum class ValueKind {
  Flag,   // no value; off when absent
  Text,   // any string
  Path,   // taken unchanged
  U8,
  U16,
  U32,
  U64,
  Usize,  // unsigned machine word
  I64,
  F64,
};

struct ArgDef {
  std::string id;          // snake_case; the field name in the parse record
  std::string long_name;   // without dashes; empty for a positional
  std::string value_name;  // shown as <VALUE_NAME>
  ValueKind kind = ValueKind::Text;
  bool required = false;
  bool multiple = false;   // a list: repeatable option, or a positional taking one or more values
  std::optional<std::string> default_value;
  std::vector<std::string> conflicts_with;       // ids
  std::vector<std::string> requires_ids;         // ids that must be present when this one is
  std::vector<std::string> required_unless_any;  // required unless one of these ids is present
  bool allow_hyphen_values = false;
  bool hidden = false;
  bool global = false;
  std::string help;
  std::string long_help;  // shown by --help when set

  bool positional() const { return long_name.empty(); }
  bool takes_value() const { return kind != ValueKind::Flag; }
};

struct CommandDef {
  std::string name;
  std::string about;
  std::string long_about;
  std::string version;  // top level only
  bool hidden = false;
  bool subcommand_required = false;
  bool help_when_bare = false;  // run with no arguments at all: help to standard error, status 2
  // False while the command's behaviour is not built in this program: it parses, shows its
  // help, and refuses to run with a clear message.
  bool built = true;
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;

  const ArgDef* find_arg(const std::string& id) const;
  const CommandDef* find_subcommand(const std::string& name) const;
};

// The complete definition of `vuk`, built anew for each use.
CommandDef cli_command();

}  // namespace vuk::cli
