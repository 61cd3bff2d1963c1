#pragma once
// The application's own environment at start, and the pane identity that no child inherits.

#include <array>
#include <string_view>

namespace vuk_app {

// The twelve variables that tell a process which pane it runs in.
inline constexpr std::array<std::string_view, 12> kPaneIdentityVars = {
    "VUK_ROLE",       "ZARKU_ROLE",       "PELTO_ROLE",       "VUK_SURFACE_ID",
    "ZARKU_SURFACE_ID", "PELTO_SURFACE_ID", "VUK_SURFACE_REF",  "ZARKU_SURFACE_REF",
    "PELTO_SURFACE_REF", "VUK_SEAT_TOKEN",  "ZARKU_SEAT_TOKEN", "PELTO_SEAT_TOKEN"};

// Sets PYTHONDONTWRITEBYTECODE=1 in our own environment. Call before any thread exists.
void set_python_no_bytecode();

// Removes the pane identity from our own environment; true when VUK_SURFACE_ID was set and not
// empty before. Call before any thread exists.
bool clear_own_pane_identity();

// Whether the application was launched from inside one of the system's panes (set once).
void set_launched_inside_pane(bool value);
bool launched_inside_pane();

}  // namespace vuk_app
