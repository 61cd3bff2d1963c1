#pragma once
// The platform layer's failure value: an errno (0 when the failure is not an operating-system
// error) and a complete message that names what failed.

#include <expected>
#include <string>
#include <string_view>

namespace vuk::platform {

struct Error {
  int code = 0;          // errno value, 0 for a refusal that is not an OS error
  std::string message;   // complete text: what failed, on what, and why
};

template <class T>
using Result = std::expected<T, Error>;

// The system's text for an errno value, as "<strerror text> (os error <n>)".
std::string os_error_text(int code);

// An Error for errno `code` with the message "<context>: <os_error_text(code)>".
Error os_error(int code, std::string_view context);

// A refusal (code 0, or the given errno) with the message as given.
Error refusal(std::string message, int code = 0);

}  // namespace vuk::platform
