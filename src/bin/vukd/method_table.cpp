#include "method_table.hpp"

namespace vukd {

std::optional<FamilyRoute> family_route(std::string_view method) {
  struct Prefix {
    std::string_view text;
    MethodFamily family;
  };
  static constexpr Prefix kPrefixes[] = {
      {"channel.", MethodFamily::channel},
      {"team.token.", MethodFamily::team_token},
      {"trash.", MethodFamily::trash},
      {"repair.", MethodFamily::repair},
  };
  for (const auto& p : kPrefixes)
    if (method.starts_with(p.text)) return FamilyRoute{p.family, method.substr(p.text.size())};
  return std::nullopt;
}

std::string unknown_method_message(std::string_view method) {
  return "unknown method: " + std::string(method);
}

}  // namespace vukd
