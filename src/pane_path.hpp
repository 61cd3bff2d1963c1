#pragma once
// The PATH given to the programs the daemon starts (agents in panes, scheduled jobs, pack
// scripts): the runtime shipped beside our programs first, then the PATH inherited, then the
// user's own PATH, then the per-user tool folders that installers use. Duplicates and empty
// entries are dropped, the first spelling of a folder kept.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuk {

// The separator of PATH entries.
inline constexpr char kPathListSeparator = ':';

// The shipped runtime folders below the program folder that exist (links followed), in this
// order: runtime/python, runtime/git/cmd, runtime/git/usr/bin, runtime/node.
std::vector<std::string> runtime_tool_dirs(const std::filesystem::path& program_dir);

// The per-user tool folders, whether they exist or not: home/.local/bin; roaming/npm when a
// roaming folder is known; when a local folder is known: local/vuk-npm/bin, local/vuk-npm,
// local/npm, local/agy/bin; then home/.claude/local and home/.claude/local/node_modules/.bin.
std::vector<std::string> user_tool_dirs(const std::filesystem::path& home,
                                        const std::optional<std::filesystem::path>& roaming,
                                        const std::optional<std::filesystem::path>& local);

// The user's own PATH kept outside this process's inheritance. On this platform the process
// environment already is the user's, so it is the process's PATH; nothing when unset or empty.
std::optional<std::string> user_path();

// One PATH value from, in this order: the leading folders, the entries of `first`, the entries
// of `second` when given, the trailing folders. Empty entries are dropped, and an entry whose
// key (the entry without trailing '/') was seen before is dropped.
std::string merge_path_lists(const std::vector<std::string>& leading, std::string_view first,
                             const std::optional<std::string>& second,
                             const std::vector<std::string>& trailing);

// The PATH for children: the program folder and its runtime folders, `current`, the user's
// PATH, the per-user tool folders (home, roaming and local folders from the known folders).
// Nothing when the result equals `current` byte for byte.
std::optional<std::string> compose_pane_path(const std::filesystem::path& program_dir,
                                             std::string_view current);

}  // namespace vuk
