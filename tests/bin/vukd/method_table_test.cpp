// Which names the prefixed families take.
#include "method_table.hpp"

#include <gtest/gtest.h>

namespace {

using vukd::MethodFamily;

TEST(MethodTable, FamilyRoutes) {
  struct Case {
    const char* method;
    std::optional<MethodFamily> family;
    const char* verb;
  };
  const Case cases[] = {
      {"trash.", MethodFamily::trash, ""},
      {"trash.list", MethodFamily::trash, "list"},
      {"repair.", MethodFamily::repair, ""},
      {"team.token.", MethodFamily::team_token, ""},
      {"team.token.consume", MethodFamily::team_token, "consume"},
      {"channel.", MethodFamily::channel, ""},
      {"channel.send.x", MethodFamily::channel, "send.x"},
      {"channel", std::nullopt, ""},
      {"team.token", std::nullopt, ""},
      {"Trash.list", std::nullopt, ""},
      {" trash.list", std::nullopt, ""},
      {"system.ping", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = vukd::family_route(c.method);
    ASSERT_EQ(r.has_value(), c.family.has_value()) << c.method;
    if (r) {
      EXPECT_EQ(r->family, *c.family) << c.method;
      EXPECT_EQ(r->verb, c.verb) << c.method;
    }
  }
  EXPECT_EQ(vukd::unknown_method_message(" System.ping"), "unknown method:  System.ping");
}

}  // namespace
