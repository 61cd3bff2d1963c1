#pragma once
// How a method name finds its handling: the four prefixed families first, then the exact
// names. Kept apart from the handlers so the routing rules can be checked on their own.

#include <optional>
#include <string>
#include <string_view>

namespace vukd {

enum class MethodFamily { channel, team_token, trash, repair };

struct FamilyRoute {
  MethodFamily family;
  std::string_view verb;  // the rest of the name after the prefix; may be empty
};

// "channel.", "team.token.", "trash.", "repair." (bytes, case-sensitive, untrimmed).
std::optional<FamilyRoute> family_route(std::string_view method);

// "unknown method: <method as sent>"
std::string unknown_method_message(std::string_view method);

}  // namespace vukd
