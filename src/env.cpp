#include "env.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdlib>

#include "platform/known_folders.hpp"
#include "utf8.hpp"

namespace vuk {

namespace {

// getenv needs a NUL-terminated name; a name holding NUL names no variable.
const char* raw_getenv(std::string_view name) {
  std::string n(name);
  if (n.find('\0') != std::string::npos) return nullptr;
  return std::getenv(n.c_str());
}

std::string replace_first(std::string_view s, std::string_view from, std::string_view to) {
  std::string out(s);
  if (auto pos = out.find(from); pos != std::string::npos) out.replace(pos, from.size(), to);
  return out;
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  const char* v = raw_getenv(name);
  if (!v || !*v) return std::nullopt;
  std::string_view value(v);
  if (!utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_os(std::string_view name) {
  const char* v = raw_getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool env_present(std::string_view name) { return raw_getenv(name) != nullptr; }

std::optional<std::string> env_compat(std::string_view name) {
  const std::array<std::string, 3> names = {std::string(name), replace_first(name, "VUK_", "ZARKU_"),
                                            replace_first(name, "VUK_", "PELTO_")};
  for (const auto& n : names) {
    if (auto v = env_var(n)) return v;
  }
  return std::nullopt;
}

bool is_off_value(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string t(utf8::trim(*value));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t == "0" || t == "off" || t == "false";
}

bool env_switch_is(std::string_view name, std::string_view value) {
  auto v = env_var(name);
  return v && *v == value;
}

bool gate_pending_axis_enabled() { return !boot_gate_axes(); }

bool boot_gate_axes() {
  return env_switch_is(ENV_BOOT_GATES, "0") || env_switch_is(ENV_GATE_PENDING_CLOSE, "1") ||
         env_switch_is(ENV_GATE_PENDING, "0");
}

std::string_view strip_bom(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return bytes.substr(3);
  return bytes;
}

std::filesystem::path home_or_dot() {
  if (auto home = platform::home_dir()) return *home;
  return ".";
}

std::string account_dir() {
  if (auto v = env_var("VUK_ACCOUNT_DIR")) return *v;
  return utf8::lossy((home_or_dot() / ".vuk" / "claude").string());
}

std::filesystem::path state_dir(std::string_view pipe_name) {
  std::filesystem::path dir = platform::local_app_data_dir().value_or(".");
  dir /= "vuk";
  auto cut = pipe_name.find_last_of("\\/");
  std::string_view last = cut == std::string_view::npos ? pipe_name : pipe_name.substr(cut + 1);
  std::string slug;
  std::size_t i = 0;
  while (i < last.size()) {
    std::size_t start = i;
    char32_t c = utf8::detail::next(last, i);
    auto cp = static_cast<UChar32>(c);
    bool keep = c == U'-' || c == U'_' || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
                (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
    // An ill-formed byte decodes as U+FFFD, which is neither a letter nor a digit.
    if (keep) slug.append(last.substr(start, i - start));
  }
  if (slug.empty() || slug == "vuk") return dir;
  return dir / slug;
}

std::optional<std::filesystem::path> pack_dir_from_env() {
  for (std::string_view key : {"VUK_PACK_DIR", "ZARKU_PACK_DIR", "PELTO_PACK_DIR", "PELTO_MORVEL_DIR"}) {
    if (auto v = env_var(key)) return std::filesystem::path(*v);
  }
  return std::nullopt;
}

std::filesystem::path default_pack_dir() { return home_or_dot() / ".vuk" / "pack"; }

std::filesystem::path pack_dir() { return pack_dir_from_env().value_or(default_pack_dir()); }

std::filesystem::path local_dir() {
  if (auto v = env_compat("VUK_LOCAL_DIR")) return std::filesystem::path(*v);
  // A trailing separator names the same folder; its parent is the one above it.
  std::string p = pack_dir().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::filesystem::path parent = std::filesystem::path(p).parent_path();
  // The root folder has no parent.
  if (parent.empty() || p == "/") return "local";
  return parent / "local";
}

}  // namespace vuk
