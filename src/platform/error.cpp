#include "platform/error.hpp"

#include <fmt/format.h>

#include "show.hpp"

namespace vuk::platform {

std::string os_error_text(int code) { return show::os_error(code); }

Error os_error(int code, std::string_view context) {
  return Error{code, fmt::format("{}: {}", context, os_error_text(code))};
}

Error refusal(std::string message, int code) { return Error{code, std::move(message)}; }

}  // namespace vuk::platform
