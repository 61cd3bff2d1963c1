#pragma once
// The environment of the programs the daemon starts. Every agent pane, scheduled job and pack
// script gets the same extra pairs on top of the daemon's environment (the composed PATH, a
// HOME, Python settings, the shipped Git bash, a safe folder for global npm installs); the
// daemon's own secrets are taken out of what children inherit. Also the check of the user's
// npm prefix against the installation folder, with the owner's warning line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vuk {

using EnvPair = std::pair<std::string, std::string>;

// The extra pairs for children of the program in `program_dir`, reading PATH and HOME from the
// process environment (the user's profile folder stands in for a missing HOME).
std::vector<EnvPair> spawn_env_pairs(const std::filesystem::path& program_dir);

// The same from given values: ("PATH", composed) when the composed PATH differs from `path`;
// ("HOME", userprofile) when home is absent or empty and userprofile is not; the two Python
// settings; then, unless VUK_BOOT_GATES is "0", the shipped bash for the Claude agent (when
// CLAUDE_CODE_GIT_BASH_PATH is not present at all) and the default npm prefix (when the npm
// prefix state is Default).
std::vector<EnvPair> spawn_env_pairs_from(const std::filesystem::path& program_dir,
                                          std::string_view path,
                                          const std::optional<std::string>& home,
                                          const std::optional<std::string>& userprofile);

// The shipped bash (program_dir/runtime/git/bin/bash) when it exists as a file.
std::optional<std::filesystem::path> shipped_git_bash(const std::filesystem::path& program_dir);

// The finding of the npm prefix check.
struct NpmPrefixDefault {
  std::filesystem::path folder;  // no usable npm_config_prefix: use this folder
  bool operator==(const NpmPrefixDefault&) const = default;
};
struct NpmPrefixUserOutside {  // the user's prefix lies outside the installation
  bool operator==(const NpmPrefixUserOutside&) const = default;
};
struct NpmPrefixNoBase {  // no prefix set and no folder to propose
  bool operator==(const NpmPrefixNoBase&) const = default;
};
struct NpmPrefixInsideInstall {  // the user's prefix lies inside the installation
  std::string prefix;            // as set
  std::filesystem::path install_root;
  bool operator==(const NpmPrefixInsideInstall&) const = default;
};
using NpmPrefixState =
    std::variant<NpmPrefixDefault, NpmPrefixUserOutside, NpmPrefixNoBase, NpmPrefixInsideInstall>;

// The check for the program folder, with the local application-data folder and
// npm_config_prefix read from the environment.
NpmPrefixState npm_prefix_state_for(const std::filesystem::path& program_dir);

// The check from given values: no prefix (or only white space) gives Default with
// local/vuk-npm, or NoBase without a local folder; a prefix inside the installation folder
// (the program folder) gives InsideInstall; any other prefix UserPrefixOutside.
NpmPrefixState npm_prefix_state(const std::filesystem::path& program_dir,
                                const std::optional<std::filesystem::path>& local_app_data,
                                const std::optional<std::string>& prefix);

// npm_prefix_state_for of the folder of the running program (of the empty path when it
// cannot be found).
NpmPrefixState effective_npm_prefix();

// A path split into components: "." and empty parts dropped, ".." removing the last kept
// component (kept itself when there is none, or the last is ".."); absolute when it begins
// with '/'.
struct PathComponents {
  bool absolute = false;
  std::vector<std::string> parts;
};
PathComponents normalize_path_components(std::string_view path);

// True when `path` is `base` or lies beneath it (compared by components; a base without
// components contains nothing).
bool path_within(std::string_view path, std::string_view base);

// "rem " for cmd, "# " for every other shell.
std::string shell_comment_prefix(const std::string& shell);

// The owner's warning about a prefix inside the installation, as one comment line for `shell`.
std::string npm_prefix_bundle_warning(std::string_view prefix,
                                      const std::filesystem::path& install_root,
                                      const std::string& shell);

// The warning for a POSIX shell when the state is InsideInstall.
std::optional<std::string> npm_prefix_warning_sh(const NpmPrefixState& state);

// Sets PYTHONDONTWRITEBYTECODE=1 in this process, so that every child inherits it. Only at the
// start of main, before any thread exists.
void set_python_no_bytecode();

// Variables of the daemon that no child needs and that must not leak into panes and jobs: the
// approval signing key, the channel token and a seat token the daemon itself may have inherited
// (panes are given their own). Legacy-prefixed forms included.
const std::vector<std::string>& child_secret_names();

// The daemon's environment as children inherit it: every variable ("NAME=value") except the
// secrets above.
std::vector<std::string> child_base_environment();

}  // namespace vuk
