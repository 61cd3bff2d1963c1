#include "platform/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vuk::platform {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

Error os_error(int code, std::string_view context) {
  return Error{code, fmt::format("{}: {}", context, os_error_text(code))};
}

Error refusal(std::string message, int code) { return Error{code, std::move(message)}; }

}  // namespace vuk::platform
