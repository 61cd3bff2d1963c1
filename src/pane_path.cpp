#include "pane_path.hpp"

#include <set>
#include <system_error>

#include "env.hpp"
#include "platform/known_folders.hpp"
#include "utf8.hpp"

namespace vuk {
namespace {

std::string path_text(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

std::string_view entry_key(std::string_view entry) {
  while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
  return entry;
}

}  // namespace

std::vector<std::string> runtime_tool_dirs(const std::filesystem::path& program_dir) {
  const std::filesystem::path runtime = program_dir / "runtime";
  const std::filesystem::path candidates[] = {runtime / "python", runtime / "git" / "cmd",
                                              runtime / "git" / "usr" / "bin", runtime / "node"};
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(c, ec)) out.push_back(path_text(c));
  }
  return out;
}

std::vector<std::string> user_tool_dirs(const std::filesystem::path& home,
                                        const std::optional<std::filesystem::path>& roaming,
                                        const std::optional<std::filesystem::path>& local) {
  std::vector<std::string> out;
  out.push_back(path_text(home / ".local" / "bin"));
  if (roaming) out.push_back(path_text(*roaming / "npm"));
  if (local && !local->empty()) {
    out.push_back(path_text(*local / "vuk-npm" / "bin"));
    out.push_back(path_text(*local / "vuk-npm"));
    out.push_back(path_text(*local / "npm"));
    out.push_back(path_text(*local / "agy" / "bin"));
  }
  out.push_back(path_text(home / ".claude" / "local"));
  out.push_back(path_text(home / ".claude" / "local" / "node_modules" / ".bin"));
  return out;
}

std::optional<std::string> user_path() { return env_os("PATH"); }

std::string merge_path_lists(const std::vector<std::string>& leading, std::string_view first,
                             const std::optional<std::string>& second,
                             const std::vector<std::string>& trailing) {
  std::vector<std::string_view> candidates(leading.begin(), leading.end());
  auto split = [&](std::string_view value) {
    size_t pos = 0;
    for (;;) {
      size_t sep = value.find(kPathListSeparator, pos);
      candidates.push_back(value.substr(pos, sep == std::string_view::npos ? sep : sep - pos));
      if (sep == std::string_view::npos) break;
      pos = sep + 1;
    }
  };
  split(first);
  if (second) split(*second);
  candidates.insert(candidates.end(), trailing.begin(), trailing.end());

  std::set<std::string_view> seen;
  std::string out;
  for (auto c : candidates) {
    if (c.empty() || !seen.insert(entry_key(c)).second) continue;
    if (!out.empty()) out.push_back(kPathListSeparator);
    out.append(c);
  }
  return out;
}

std::optional<std::string> compose_pane_path(const std::filesystem::path& program_dir,
                                             std::string_view current) {
  std::vector<std::string> leading{path_text(program_dir)};
  for (auto& d : runtime_tool_dirs(program_dir)) leading.push_back(std::move(d));
  auto trailing = user_tool_dirs(home_or_dot(), platform::roaming_app_data_dir(),
                                 platform::local_app_data_dir());
  auto merged = merge_path_lists(leading, current, user_path(), trailing);
  if (merged == current) return std::nullopt;
  return merged;
}

}  // namespace vuk
