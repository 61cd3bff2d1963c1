#include "quarantine.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "show.hpp"

namespace vukd {
namespace {

bool exists_no_follow(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

void log_line(const std::string& line) {
  // A failed write to standard error is ignored.
  (void)!std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

bool quarantine_corrupt_file(const std::filesystem::path& folder, const std::string& name,
                             uint64_t now_secs, uint32_t pid) {
  const auto source = folder / name;
  if (!exists_no_follow(source)) return true;
  const std::string base = fmt::format("{}.corrupt-{}-{}", name, now_secs, pid);
  std::filesystem::path target;
  bool found = false;
  for (int k = 0; k < 64 && !found; ++k) {
    target = folder / (k == 0 ? base : fmt::format("{}.{}", base, k));
    found = !exists_no_follow(target);
  }
  if (!found) {
    log_line(fmt::format("[vukd] 큐 WAL '{}' 보존 실패(격리 이름이 모두 선점됨) — 원본 무접촉\n", name));
    return false;
  }
  // RENAME_NOREPLACE: a name taken between the check and the move is never overwritten.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    log_line(fmt::format("[vukd] 큐 WAL '{}' 보존 실패({}) — 원본 무접촉(그 이름에 대한 쓰기를 거절한다)\n",
                         name, vuk::show::os_error(errno)));
    return false;
  }
  log_line(fmt::format("[vukd] 큐 WAL '{}' 을 판독하지 못해 '{}' 로 보존했다 — 다음 영속이 원본을 덮지 않는다\n",
                       name, target.string()));
  return true;
}

bool quarantine_corrupt_file(const std::filesystem::path& folder, const std::string& name) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return quarantine_corrupt_file(folder, name, secs < 0 ? 0 : static_cast<uint64_t>(secs),
                                 static_cast<uint32_t>(::getpid()));
}

}  // namespace vukd
