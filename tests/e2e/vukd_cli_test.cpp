// The daemon's command line: version, help and refusals, with their streams and exit codes.
#include <gtest/gtest.h>

#include <regex>

#include "support/test_env.hpp"

using vuk::test::run_program;

namespace {

const std::string kUsage =
    "usage: vukd [--version|-V|--help|-h]\n"
    "  vukd            데몬을 기동한다(무인자만 기동 · 소켓은 VUK_SOCKET · 팩은 VUK_PACK_DIR)\n"
    "  --version, -V   버전과 빌드 ID 를 stdout 에 내고 exit 0\n"
    "  --help, -h      이 도움말 · exit 0\n"
    "  그 밖의 인자    usage 를 stderr 에 내고 exit 2 — 데몬은 기동하지 않는다\n";

TEST(VukdCommandLine, UsageTextIs350Bytes) { EXPECT_EQ(kUsage.size(), 350u); }

TEST(VukdCommandLine, VersionFlags) {
  for (const char* flag : {"-V", "--version"}) {
    auto r = run_program({VUKD_BIN, flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(vukd 0\.15\.5 \(build [0-9a-f]{12}\)\n)")))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(VukdCommandLine, HelpFlags) {
  for (const char* flag : {"-h", "--help"}) {
    auto r = run_program({VUKD_BIN, flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST(VukdCommandLine, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"-v"}, "-v"},           {{"--Version"}, "--Version"}, {{"--version=1"}, "--version=1"},
      {{"-V", "-h"}, "-h"},     {{"-h", "extra"}, "extra"},   {{""}, ""},
      {{"start"}, "start"},     {{"start", "-V"}, "start"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {VUKD_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_program(argv);
    EXPECT_EQ(r.status, 2) << c.named;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vukd: unknown argument '" + c.named + "'\n" + kUsage);
  }
}

}  // namespace
