#include "keys.hpp"

#include <utility>

#include "utf8.hpp"

namespace vuk {

namespace {

constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"Enter", "\r"},          {"Return", "\r"},          {"Tab", "\t"},
    {"BTab", "\x1b[Z"},       {"BackTab", "\x1b[Z"},     {"Esc", "\x1b"},
    {"Escape", "\x1b"},       {"Space", " "},            {"Backspace", "\x7f"},
    {"Delete", "\x1b[3~"},    {"DC", "\x1b[3~"},         {"Up", "\x1b[A"},
    {"Down", "\x1b[B"},       {"Right", "\x1b[C"},       {"Left", "\x1b[D"},
    {"Home", "\x1b[H"},       {"End", "\x1b[F"},         {"PageUp", "\x1b[5~"},
    {"PPage", "\x1b[5~"},     {"PageDown", "\x1b[6~"},   {"NPage", "\x1b[6~"},
    {"F1", "\x1bOP"},         {"F2", "\x1bOQ"},          {"F3", "\x1bOR"},
    {"F4", "\x1bOS"},         {"F5", "\x1b[15~"},        {"F6", "\x1b[17~"},
    {"F7", "\x1b[18~"},       {"F8", "\x1b[19~"},        {"F9", "\x1b[20~"},
    {"F10", "\x1b[21~"},      {"F11", "\x1b[23~"},       {"F12", "\x1b[24~"},
};

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> key_to_bytes(std::string_view name) {
  if (name.size() >= 2 && name.starts_with("C-")) {
    std::string_view rest = name.substr(2);
    if (rest.size() == 1 && ascii_letter(rest[0])) return std::string(1, static_cast<char>(rest[0] & 0x1F));
    if (rest == "Space" || rest == "space") return std::string(1, '\0');
    return std::nullopt;
  }
  if (name.size() >= 2 && name.starts_with("M-")) return "\x1b" + std::string(name.substr(2));
  for (const auto& [n, bytes] : kNamedKeys)
    if (n == name) return std::string(bytes);
  // A single character of any script: its UTF-8 bytes.
  if (!name.empty() && utf8::valid(name) && utf8::scalar_count(name) == 1) return std::string(name);
  return std::nullopt;
}

}  // namespace vuk
