#pragma once
// The environment readers. This module is the only place the process environment is read:
// every other module asks one of these functions, which read the environment afresh on each
// call (nothing is cached, so a change is seen by the next call).
//
// A value "counts as set" when the variable exists, holds well-formed UTF-8 and is not empty.
// White space is not trimmed: a value of one blank counts as set.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vuk {

// The three rollback switches of the boot-gate behaviour; the pack's scripts test the same
// names with the same strict rule.
inline constexpr std::string_view ENV_BOOT_GATES = "VUK_BOOT_GATES";
inline constexpr std::string_view ENV_GATE_PENDING = "VUK_GATE_PENDING";
inline constexpr std::string_view ENV_GATE_PENDING_CLOSE = "VUK_GATE_PENDING_CLOSE";

// The variable by its exact name when it counts as set (well-formed UTF-8, not empty).
std::optional<std::string> env_var(std::string_view name);

// The variable by its exact name as raw operating-system text (any bytes), when it exists
// and is not empty. For values that are paths handed back to the system as they stand.
std::optional<std::string> env_os(std::string_view name);

// True when the variable exists at all, even empty: for the few names where presence alone
// counts.
bool env_present(std::string_view name);

// The name, then its "ZARKU_" and "PELTO_" legacy forms (the first "VUK_" in the name
// replaced); the first value that counts as set, or nothing.
std::optional<std::string> env_compat(std::string_view name);

// A loose off-switch: true when the value, trimmed of Unicode white space and with ASCII
// capitals lowered, is "0", "off" or "false". Nothing gives false.
bool is_off_value(std::optional<std::string_view> value);

// A strict switch: the variable (exact name) counts as set and equals `value` byte for byte.
bool env_switch_is(std::string_view name, std::string_view value);

// True unless one of the three rollback switches is pressed (VUK_BOOT_GATES "0",
// VUK_GATE_PENDING_CLOSE "1", VUK_GATE_PENDING "0"; strict comparison).
bool gate_pending_axis_enabled();
// The exact negation of gate_pending_axis_enabled: true when a rollback switch is pressed.
bool boot_gate_axes();

// The bytes without one leading UTF-8 byte-order mark.
std::string_view strip_bom(std::string_view bytes);

// The user's home folder, or "." when the system cannot give one.
std::filesystem::path home_or_dot();

// The Claude agent's account folder: VUK_ACCOUNT_DIR (exact name) when set, else
// <home>/.vuk/claude, as text (ill-formed bytes replaced by U+FFFD).
std::string account_dir();

// --- Folders derived from the environment ---

// The daemon's data folder for a pipe name: "vuk" under the local application-data folder
// ("." when there is none), plus a sub-folder named after the pipe's last component (its
// letters, digits, "-" and "_") unless that slug is empty or exactly "vuk". Computes only;
// creates nothing. The slug holds no separator and no dot, so it never leaves the folder.
std::filesystem::path state_dir(std::string_view pipe_name);

// The first of VUK_PACK_DIR, ZARKU_PACK_DIR, PELTO_PACK_DIR, PELTO_MORVEL_DIR (exact names)
// that counts as set, as a path.
std::optional<std::filesystem::path> pack_dir_from_env();
// <home or ".">/.vuk/pack
std::filesystem::path default_pack_dir();
// pack_dir_from_env, else default_pack_dir.
std::filesystem::path pack_dir();
// VUK_LOCAL_DIR (legacy prefixes honoured), else the parent of the pack folder joined with
// "local"; "local" when the pack folder has no parent.
std::filesystem::path local_dir();

}  // namespace vuk
