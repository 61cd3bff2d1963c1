#pragma once
// The user's known folders, read from the environment (through the env module) and the
// password database.

#include <filesystem>
#include <optional>

namespace vuk::platform {

// $HOME, else the home folder of the password database entry of our uid; nothing when
// neither gives a folder.
std::optional<std::filesystem::path> home_dir();

// Local application data: $LOCALAPPDATA, else $XDG_DATA_HOME (when absolute), else
// <home>/.local/share; nothing when none of them is known.
std::optional<std::filesystem::path> local_app_data_dir();

// Roaming application data: $APPDATA, else $XDG_CONFIG_HOME (when absolute), else
// <home>/.config; nothing when none of them is known.
std::optional<std::filesystem::path> roaming_app_data_dir();

// The temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

}  // namespace vuk::platform
