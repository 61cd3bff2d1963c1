#include "entry.hpp"

#include "version.hpp"

namespace vukd {

const char* const kDaemonUsage =
    "usage: vukd [--version|-V|--help|-h]\n"
    "  vukd            데몬을 기동한다(무인자만 기동 · 소켓은 VUK_SOCKET · 팩은 VUK_PACK_DIR)\n"
    "  --version, -V   버전과 빌드 ID 를 stdout 에 내고 exit 0\n"
    "  --help, -h      이 도움말 · exit 0\n"
    "  그 밖의 인자    usage 를 stderr 에 내고 exit 2 — 데몬은 기동하지 않는다\n";

EntryDecision decide_entry(const std::vector<std::string>& args) {
  if (args.empty()) return {EntryAction::Start, {}};
  const std::string& first = args[0];
  bool version = first == "--version" || first == "-V";
  bool help = first == "--help" || first == "-h";
  if (!version && !help) return {EntryAction::Refuse, first};
  // A recognised flag must stand alone; the refusal then names what follows it.
  if (args.size() > 1) return {EntryAction::Refuse, args[1]};
  return {version ? EntryAction::Version : EntryAction::Help, {}};
}

std::string daemon_version_line() {
  return std::string("vukd ") + vuk::program_version() + " (build " + vuk::build_id() + ")";
}

}  // namespace vukd
