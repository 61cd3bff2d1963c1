#pragma once
// The pages reach the native side only through named commands. This is the one table of the
// command names with their arguments and run kinds, the argument reader, and the dispatcher.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.hpp"
#include "pipe_client.hpp"

namespace vuk_app {

enum class ArgKind {
  Text,
  TextOpt,
  Bool,
  BoolOpt,
  U64,
  U64Opt,
  U16,
  TextArray,
  TextOrNullArray,
  TeamOpt,
};

enum class RunKind { Sync, Async };

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

// The decoded arguments: present keys only (an absent or null optional is left out).
using Args = std::map<std::string, json>;
using Outcome = std::expected<json, std::string>;
using SyncBody = std::function<Outcome(const AppHandle&, const Args&)>;
using AsyncBody = std::function<Awaitable<Outcome>(AppHandle, Args)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  RunKind run;
  SyncBody sync_body;    // set for sync commands that are built
  AsyncBody async_body;  // set for async commands that are built
};

// Every command name, in table order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Reads the command's arguments in table order; the first failing one gives the text.
std::expected<Args, std::string> read_args(const CommandSpec& spec, const json& args);

// Reads one value as a kind: the reader's message on failure ("invalid type: ..., expected ...").
std::expected<std::optional<json>, std::string> read_arg_value(ArgKind kind, const json* value);

using Responder = std::function<void(Outcome)>;

// Handles one invocation: false when the name is not a command (nothing runs, nothing is
// answered). A sync command answers before this returns; an async one later, from the runtime.
bool invoke_dispatch(const AppHandle& app, std::string_view name, const json& args, Responder respond);

// The text a command whose body is not built yet answers with.
std::string not_built_text(std::string_view name);

}  // namespace vuk_app
