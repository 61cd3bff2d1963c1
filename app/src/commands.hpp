#pragma once
// The bodies of the commands that are built, bound to their rows of the command table.

#include "command_table.hpp"

namespace vuk_app {

// Sets the body of `spec` when its command is built; leaves it empty otherwise (the dispatcher
// then answers "not_built: <name>").
void bind_command_body(CommandSpec& spec);

}  // namespace vuk_app
