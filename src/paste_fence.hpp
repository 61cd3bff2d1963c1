#pragma once
// The paste fence: text typed into a pane goes as one bracketed paste (OPEN, text, CLOSE). A
// paste marker inside the text, or an escape sequence left unfinished at its end, would end the
// paste early or merge with the end marker; the fence removes both. Complete escape sequences
// (colours, cursor moves) inside the text are kept byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace vuk {

// Removes every paste marker (ESC[200~, ESC[201~ and their eight-bit CSI forms, also ones that
// form only once an inner marker is gone) and cuts unfinished escape sequences off the end.
// Gives nothing when the text needs no change.
std::optional<std::string> strip_escape_sequences(std::string_view text);

// The fenced text (the input itself when nothing changed).
std::string fence_string(std::string text);

namespace paste_fence {

inline constexpr std::string_view OPEN = "\x1b[200~";
inline constexpr std::string_view CLOSE = "\x1b[201~";

// OPEN + fenced text + CLOSE.
std::string wrap(std::string_view text);

}  // namespace paste_fence
}  // namespace vuk
