#pragma once
// Fixed notations that appear inside the system's own texts: `Some(3)`, `None`, debug-quoted
// strings ("a\"b"), lists in square brackets separated by ", ", operating-system errors as
// "<strerror text> (os error N)" and their kind names (`NotFound`). Every message that shows a
// value in one of these notations builds it here, so the forms stay identical everywhere.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vuk::show {

// A text in double quotes with the debug escapes: \" \\ \t \n \r \0, and \u{hex} for any other
// character that does not print (controls, format characters, separators other than the blank,
// unassigned and private-use code points, combining marks). Invalid UTF-8 shows as U+FFFD.
std::string quoted(std::string_view s);

// The debug form of a value: texts quoted, numbers in decimal, booleans as true/false.
inline std::string debug(std::string_view s) { return show::quoted(std::string_view(s)); }
inline std::string debug(const std::string& s) { return show::quoted(std::string_view(s)); }
inline std::string debug(const char* s) { return show::quoted(std::string_view(s)); }
inline std::string debug(bool b) { return b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string debug(T v) {
  return std::to_string(v);
}

// "Some(<debug form>)" or "None".
template <class T>
std::string option(const std::optional<T>& v) {
  return v ? "Some(" + debug(*v) + ")" : std::string("None");
}

// Items (already shown) in square brackets, separated by ", ".
std::string list(const std::vector<std::string>& items);
// Texts in their debug form, as a list: ["a", "b"].
std::string debug_list(const std::vector<std::string>& texts);

// The operating system's text of an error number: "No such file or directory (os error 2)".
std::string os_error(int errnum);
// The kind name of an error number as the messages show it: "NotFound", "PermissionDenied",
// "AlreadyExists", ...; "Uncategorized" for numbers without a kind of their own.
std::string error_kind(int errnum);

}  // namespace vuk::show
