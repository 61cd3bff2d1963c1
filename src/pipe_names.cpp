#include "pipe_names.hpp"

#include "decimal.hpp"
#include "env.hpp"
#include "utf8.hpp"

namespace vuk {

std::string default_socket_name() { return R"(\\.\pipe\vuk)"; }

std::string socket_path() { return env_compat("VUK_SOCKET").value_or(default_socket_name()); }

bool is_dept_socket(std::string_view pipe_name) {
  const std::string text = utf8::lossy(pipe_name);
  std::string_view rest = text;
  for (;;) {
    auto cut = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, cut);
    if (part.starts_with("vuk-dept-")) return true;
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

std::string surface_label(std::uint64_t surface_id) { return "surface:" + std::to_string(surface_id); }

std::optional<std::uint64_t> parse_surface_ref(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (t.starts_with("surface:")) t.remove_prefix(8);
  return parse_u64_decimal(t);
}

std::string claude_project_component(std::string_view folder_path) {
  std::string out;
  out.reserve(folder_path.size());
  utf8::for_each_scalar(folder_path, [&](char32_t c) {
    bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    out += keep ? static_cast<char>(c) : '-';
  });
  return out;
}

}  // namespace vuk
