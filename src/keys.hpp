#pragma once
// Key names to the bytes a terminal sends for the key ("Enter" -> 0D, "C-c" -> 03,
// "M-x" -> ESC x, "F5" -> ESC [15~, a single character -> its UTF-8 bytes).

#include <optional>
#include <string>
#include <string_view>

namespace vuk {

// The bytes for `name`, or nothing for an unknown name. Names are case-sensitive.
std::optional<std::string> key_to_bytes(std::string_view name);

}  // namespace vuk
