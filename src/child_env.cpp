#include "child_env.hpp"

#include <stdlib.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "env.hpp"
#include "pane_path.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "utf8.hpp"

namespace vuk {
namespace {

bool has_pair(const std::vector<EnvPair>& pairs, std::string_view name) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const EnvPair& p) { return p.first == name; });
}

// Where the warning proposes to move the prefix: the default npm folder under the local
// application-data folder as it usually is.
constexpr std::string_view kSuggestedNpmFolder = "~/.local/share/vuk-npm";

}  // namespace

std::vector<EnvPair> spawn_env_pairs(const std::filesystem::path& program_dir) {
  auto path = env_os("PATH");
  std::optional<std::string> userprofile;
  if (auto home = platform::home_dir()) userprofile = home->string();
  return spawn_env_pairs_from(program_dir, path.value_or(""), env_os("HOME"), userprofile);
}

std::vector<EnvPair> spawn_env_pairs_from(const std::filesystem::path& program_dir,
                                          std::string_view path,
                                          const std::optional<std::string>& home,
                                          const std::optional<std::string>& userprofile) {
  std::vector<EnvPair> pairs;
  if (auto composed = compose_pane_path(program_dir, path)) pairs.emplace_back("PATH", *composed);
  if ((!home || home->empty()) && userprofile && !userprofile->empty())
    pairs.emplace_back("HOME", *userprofile);
  pairs.emplace_back("PYTHONDONTWRITEBYTECODE", "1");
  pairs.emplace_back("PYTHONUTF8", "1");
  const bool rolled_back = env_switch_is(ENV_BOOT_GATES, "0");
  if (auto bash = shipped_git_bash(program_dir);
      bash && !env_present("CLAUDE_CODE_GIT_BASH_PATH") && !rolled_back &&
      !has_pair(pairs, "CLAUDE_CODE_GIT_BASH_PATH"))
    pairs.emplace_back("CLAUDE_CODE_GIT_BASH_PATH", bash->string());
  if (auto state = npm_prefix_state_for(program_dir);
      std::holds_alternative<NpmPrefixDefault>(state) && !rolled_back &&
      !has_pair(pairs, "npm_config_prefix"))
    pairs.emplace_back("npm_config_prefix", std::get<NpmPrefixDefault>(state).folder.string());
  return pairs;
}

std::optional<std::filesystem::path> shipped_git_bash(const std::filesystem::path& program_dir) {
  auto bash = program_dir / "runtime" / "git" / "bin" / "bash";
  std::error_code ec;
  if (std::filesystem::is_regular_file(bash, ec)) return bash;
  return std::nullopt;
}

NpmPrefixState npm_prefix_state_for(const std::filesystem::path& program_dir) {
  return npm_prefix_state(program_dir, platform::local_app_data_dir(), env_var("npm_config_prefix"));
}

NpmPrefixState npm_prefix_state(const std::filesystem::path& program_dir,
                                const std::optional<std::filesystem::path>& local_app_data,
                                const std::optional<std::string>& prefix) {
  if (!prefix || utf8::trim(*prefix).empty()) {
    if (local_app_data && !local_app_data->empty())
      return NpmPrefixDefault{*local_app_data / "vuk-npm"};
    return NpmPrefixNoBase{};
  }
  // The installation is the folder of the running program.
  const auto& root = program_dir;
  if (path_within(*prefix, root.string())) return NpmPrefixInsideInstall{*prefix, root};
  return NpmPrefixUserOutside{};
}

NpmPrefixState effective_npm_prefix() {
  std::filesystem::path dir;
  if (auto exe = platform::current_executable()) dir = exe->parent_path();
  return npm_prefix_state_for(dir);
}

PathComponents normalize_path_components(std::string_view path) {
  PathComponents out;
  out.absolute = !path.empty() && path.front() == '/';
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !out.parts.empty() && out.parts.back() != "..") {
      out.parts.pop_back();
      continue;
    }
    out.parts.emplace_back(part);
  }
  return out;
}

bool path_within(std::string_view path, std::string_view base) {
  auto p = normalize_path_components(path);
  auto b = normalize_path_components(base);
  if (b.parts.empty()) return false;
  return p.absolute == b.absolute && p.parts.size() >= b.parts.size() &&
         std::equal(b.parts.begin(), b.parts.end(), p.parts.begin());
}

std::string shell_comment_prefix(const std::string& shell) {
  return platform::shell_base_name(shell) == "cmd" ? "rem " : "# ";
}

std::string npm_prefix_bundle_warning(std::string_view prefix,
                                      const std::filesystem::path& install_root,
                                      const std::string& shell) {
  const std::string text = fmt::format(
      "[vuk] npm_config_prefix 가 설치본 안({})을 가리킵니다: {}\n\u2003npm 전역 설치가 설치본을 "
      "변경하면 코드서명·봉인이 깨져 다음 실행이 차단될 수 있습니다(그래도 값은 덮지 않습니다 — "
      "사용자 설정입니다).\n\u2003설치본 밖(예: {}) 으로 옮기시길 권합니다.",
      install_root.string(), prefix, kSuggestedNpmFolder);
  // One line: every run of white space becomes one blank.
  std::string line;
  std::string word;
  size_t i = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!line.empty()) line.push_back(' ');
    line += word;
    word.clear();
  };
  while (i < text.size()) {
    size_t start = i;
    char32_t c = utf8::detail::next(text, i);
    if (utf8::is_white_space(c))
      flush();
    else
      word.append(text, start, i - start);
  }
  flush();
  return shell_comment_prefix(shell) + line;
}

std::optional<std::string> npm_prefix_warning_sh(const NpmPrefixState& state) {
  if (auto inside = std::get_if<NpmPrefixInsideInstall>(&state))
    return npm_prefix_bundle_warning(inside->prefix, inside->install_root, "sh");
  return std::nullopt;
}

void set_python_no_bytecode() { ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1); }

const std::vector<std::string>& child_secret_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (std::string_view base : {"APPROVAL_SECRET_B64", "CHANNEL_TOKEN", "SEAT_TOKEN"})
      for (std::string_view prefix : {"VUK_", "ZARKU_", "PELTO_"})
        out.push_back(std::string(prefix) + std::string(base));
    return out;
  }();
  return names;
}

std::vector<std::string> child_base_environment() {
  auto env = platform::current_environment();
  std::vector<std::pair<std::string, std::optional<std::string>>> removals;
  for (const auto& name : child_secret_names()) removals.emplace_back(name, std::nullopt);
  platform::apply_env_changes(env, removals);
  return env;
}

}  // namespace vuk
