#include "leftovers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace vukd {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Seconds since 1970 of a file's last-write time, 0 when it reads earlier.
std::uint64_t mtime_secs(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// lstat: the entry itself, never what a link points to.
std::optional<struct stat> lstat_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> stat_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_real_dir(const fs::path& p) {
  auto st = lstat_of(p);
  return st && S_ISDIR(st->st_mode);
}

bool remove_file(const fs::path& p) { return ::unlink(p.c_str()) == 0; }

std::vector<fs::path> list_dir(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  while (!ec && it != end) {
    out.push_back(it->path());
    it.increment(ec);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads up to `max` bytes from the start of a file (following a link); nullopt on failure.
std::optional<std::string> read_head(const fs::path& p, std::size_t max) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string buf(max, '\0');
  std::size_t got = 0;
  while (got < max) {
    ssize_t n = ::read(fd, buf.data() + got, max - got);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buf.resize(got);
  return buf;
}

// Unsigned integer of `width` bytes at `off`, little or big endian.
std::uint64_t read_uint(std::string_view b, std::size_t off, int width, bool little) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    auto byte = static_cast<std::uint8_t>(b[off + static_cast<std::size_t>(little ? width - 1 - i : i)]);
    v = (v << 8) | byte;
  }
  return v;
}

struct RotationRecord {
  std::string name;
  std::uint64_t mtime = 0;
  std::uintmax_t size = 0;
};

struct FileProbe {
  bool present = false;
  std::uintmax_t size = 0;
};

enum class LineKind { Promoted, PromotionFailed, NoMaterial, NotValid };
struct ReportLine {
  LineKind kind;
  std::string a;
  std::string b;
};

}  // namespace

bool is_prev_rotation_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  auto pos = lower.rfind(".prev");
  if (pos == std::string::npos) return false;
  std::string_view rest = std::string_view(lower).substr(pos + 5);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  rest.remove_prefix(digits);
  return rest.empty() || rest == ".exe";
}

bool prev_belongs_to(std::string_view name, std::string_view canonical) {
  std::string lower = ascii_lower(name);
  auto pos = lower.rfind(".prev");
  if (pos == std::string::npos) return false;
  std::string stem = lower.substr(0, pos);
  std::string canon = ascii_lower(canonical);
  // Copies made by older installers still carry the Windows-style suffix.
  return stem == canon || stem == canon + ".exe";
}

bool looks_like_whole_program(std::string_view b, std::uintmax_t file_size) {
  if (b.size() < 64) return false;
  if (b.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return false;
  const int cls = static_cast<std::uint8_t>(b[4]);
  const int data = static_cast<std::uint8_t>(b[5]);
  if ((cls != 1 && cls != 2) || (data != 1 && data != 2)) return false;
  const bool wide = cls == 2;
  const bool little = data == 1;
  const int word = wide ? 8 : 4;
  auto u = [&](std::size_t off, int width) { return read_uint(b, off, width, little); };
  const std::uint64_t phoff = u(wide ? 32 : 28, word);
  const std::uint64_t shoff = u(wide ? 40 : 32, word);
  const std::uint64_t phentsize = u(wide ? 54 : 42, 2);
  const std::uint64_t phnum = u(wide ? 56 : 44, 2);
  const std::uint64_t shentsize = u(wide ? 58 : 46, 2);
  const std::uint64_t shnum = u(wide ? 60 : 48, 2);
  // A program has between 1 and 96 segments, and their table must lie in the bytes read.
  if (phnum < 1 || phnum > 96) return false;
  const std::uint64_t min_phent = wide ? 56 : 32;
  if (phentsize < min_phent) return false;
  if (phoff > b.size() || phnum * phentsize > b.size() - phoff) return false;
  std::uint64_t end = 0;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::size_t e = static_cast<std::size_t>(phoff + i * phentsize);
    const std::uint64_t off = u(e + (wide ? 8 : 4), word);
    const std::uint64_t filesz = u(e + (wide ? 32 : 16), word);
    if (off > UINT64_MAX - filesz) return false;
    end = std::max(end, off + filesz);
  }
  // The section header table sits at the end of the file: a truncated file loses it first.
  if (shnum > 0) {
    if (shentsize == 0 || shnum > (UINT64_MAX - shoff) / shentsize) return false;
    end = std::max(end, shoff + shnum * shentsize);
  }
  return file_size >= end;
}

bool set_file_mtime(const fs::path& path, std::uint64_t secs) {
  if (secs > static_cast<std::uint64_t>(LLONG_MAX)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(secs);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void sweep_prev_rotations(const fs::path& root, int depth, const fs::path& trash,
                          std::uint64_t now, const std::set<fs::path>& keep,
                          SweepCounters& counters) {
  if (depth <= 0) return;
  for (const auto& entry : list_dir(root)) {
    auto st = lstat_of(entry);
    if (!st) continue;
    // Links are never followed: a link could lead the sweep out of the program folder and
    // make it delete files that are not ours.
    if (S_ISLNK(st->st_mode)) continue;
    if (S_ISDIR(st->st_mode)) {
      if (entry == trash) continue;
      sweep_prev_rotations(entry, depth - 1, trash, now, keep, counters);
      continue;
    }
    if (!S_ISREG(st->st_mode)) continue;
    std::string name = entry.filename().string();
    if (!is_prev_rotation_name(name) || keep.count(entry)) continue;
    if (remove_file(entry)) {
      ++counters.removed;
      continue;
    }
    if (counters.quarantined >= 500) {
      ++counters.stuck;
      continue;
    }
    if (!is_real_dir(trash)) {
      if (::mkdir(trash.c_str(), 0700) != 0 || !is_real_dir(trash)) {
        ++counters.stuck;
        continue;
      }
    }
    fs::path target = trash / fmt::format("{}.prev{}{:03}", name, now, counters.quarantined);
    if (::rename(entry.c_str(), target.c_str()) != 0) {
      ++counters.stuck;
      continue;
    }
    ++counters.quarantined;
    if (!set_file_mtime(target, now)) ++counters.stamp_failed;
  }
}

std::vector<std::string> clean_update_leftovers(const fs::path& dir, std::uint64_t now) {
  // 1. Survey the rotation copies at the top level.
  std::vector<RotationRecord> rotations;
  for (const auto& entry : list_dir(dir)) {
    auto st = lstat_of(entry);
    if (!st || !S_ISREG(st->st_mode)) continue;
    std::string name = entry.filename().string();
    if (!is_prev_rotation_name(name)) continue;
    rotations.push_back({name, mtime_secs(*st), static_cast<std::uintmax_t>(st->st_size)});
  }

  std::set<fs::path> keep;
  std::vector<ReportLine> report;
  std::uint64_t new_deleted = 0, truncated_removed = 0;

  // 2. Repair each canonical program from the best material at hand.
  for (const char* canon : kCanonicalPrograms) {
    const fs::path canonical = dir / canon;
    const fs::path staged = dir / (std::string(canon) + ".new");
    FileProbe c, s;
    if (auto st = stat_of(canonical); st && S_ISREG(st->st_mode))
      c = {true, static_cast<std::uintmax_t>(st->st_size)};
    if (auto st = lstat_of(staged); st && (S_ISREG(st->st_mode) || S_ISLNK(st->st_mode)))
      s = {true, S_ISREG(st->st_mode) ? static_cast<std::uintmax_t>(st->st_size) : 0};
    // A staged link is never promoted: it could put a foreign file in the program's place.
    const bool staged_usable = s.present && s.size >= kUsableProgramSize;
    const bool long_enough = c.present && c.size >= kUsableProgramSize;

    std::vector<const RotationRecord*> family;
    for (const auto& r : rotations)
      if (prev_belongs_to(r.name, canon)) family.push_back(&r);
    const RotationRecord* best = nullptr;
    for (const auto* r : family) {
      if (r->size < kUsableProgramSize) continue;
      if (!best || r->mtime > best->mtime || (r->mtime == best->mtime && r->name > best->name))
        best = r;
    }
    auto keep_family = [&] {
      for (const auto* r : family) keep.insert(dir / r->name);
    };
    auto delete_staged = [&] {
      if (s.present && remove_file(staged)) ++new_deleted;
    };
    auto promote = [&](const std::string& source) {
      if (c.present) {
        if (!remove_file(canonical)) {
          report.push_back({LineKind::PromotionFailed, canon, source});
          keep_family();
          return false;
        }
        ++truncated_removed;
      }
      if (::rename((dir / source).c_str(), canonical.c_str()) != 0) {
        report.push_back({LineKind::PromotionFailed, canon, source});
        keep_family();
        return false;
      }
      report.push_back({LineKind::Promoted, canon, source});
      return true;
    };

    if (long_enough) {
      bool valid = false;
      if (auto head = read_head(canonical, 4096)) valid = looks_like_whole_program(*head, c.size);
      if ((!staged_usable && !best) || valid) {
        delete_staged();
      } else {
        std::size_t material = family.size() + (s.present ? 1 : 0);
        report.push_back({LineKind::NotValid, canon, std::to_string(material)});
        keep_family();
      }
    } else if (staged_usable) {
      promote(staged.filename().string());
    } else if (best) {
      promote(best->name);
      delete_staged();
    } else if (family.empty() && !c.present && !s.present) {
      // nothing of this program at all
    } else {
      std::size_t count = family.size() + (c.present ? 1 : 0) + (s.present ? 1 : 0);
      report.push_back({LineKind::NoMaterial, canon, std::to_string(count)});
      keep_family();
    }
  }

  // 3. Sweep the rotation copies that are no longer needed.
  const fs::path trash = dir / kUpdateTrashName;
  SweepCounters sweep;
  sweep_prev_rotations(dir, 12, trash, now, keep, sweep);

  // 4. Empty the quarantine folder as far as the sessions that hold its files allow.
  std::uint64_t reclaimed = 0, pending = 0, pending_bytes = 0, deferred = 0, over_age = 0;
  if (is_real_dir(trash)) {
    struct Quarantined {
      std::uint64_t time;
      std::uintmax_t size;
      fs::path path;
    };
    std::vector<Quarantined> items;
    for (const auto& entry : list_dir(trash)) {
      auto st = lstat_of(entry);
      if (!st || !S_ISREG(st->st_mode)) continue;
      if (!is_prev_rotation_name(entry.filename().string())) continue;
      std::uint64_t t = st->st_mtim.tv_sec < 0 ? now : static_cast<std::uint64_t>(st->st_mtim.tv_sec);
      items.push_back({t, static_cast<std::uintmax_t>(st->st_size), entry});
    }
    std::sort(items.begin(), items.end(), [](const Quarantined& a, const Quarantined& b) {
      return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    auto add_bytes = [&](std::uintmax_t n) {
      pending_bytes = n > UINT64_MAX - pending_bytes ? UINT64_MAX : pending_bytes + n;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& q = items[i];
      if (i >= 2000) {
        ++deferred;
        ++pending;
        add_bytes(q.size);
        continue;
      }
      if (remove_file(q.path)) {
        ++reclaimed;
        continue;
      }
      ++pending;
      add_bytes(q.size);
      if (now >= 1209600 && q.time < now - 1209600 && set_file_mtime(q.path, q.time)) ++over_age;
    }
    ::rmdir(trash.c_str());
  }

  // 5. The lines to log, in their fixed order.
  std::vector<std::string> lines;
  for (const auto& r : report)
    if (r.kind == LineKind::Promoted)
      lines.push_back(fmt::format(
          "[vukd] ⚠ 부팅 복구: 정식 {} 동작본 부재 → {} 를 rename 승격해 재건했다 — 직전 업데이트가 "
          "중단된 흔적이다. 설치기를 다시 실행해 최신본으로 마무리하라",
          r.a, r.b));
  for (const auto& r : report)
    if (r.kind == LineKind::PromotionFailed)
      lines.push_back(fmt::format(
          "[vukd] ⚠ 정식 {} 동작본 부재·복구 승격 실패({} 를 정식 자리에 앉히지 못함 — rename/자리 "
          "비우기 거부) — 복구 재료 보존을 위해 가족 잔해를 무접촉 동결했다. 다음 기동이 재시도한다",
          r.a, r.b));
  for (const auto& r : report)
    if (r.kind == LineKind::NoMaterial)
      lines.push_back(fmt::format(
          "[vukd] ⚠ 정식 {} 동작본 부재 + 승격 가능한 복구 재료 전무 — 아무것도 지우지 않는다(가족 "
          "파일 {}개 무접촉 보존). 설치기를 다시 실행해 복구하라",
          r.a, r.b));
  for (const auto& r : report)
    if (r.kind == LineKind::NotValid)
      lines.push_back(fmt::format(
          "[vukd] ⚠ 정식 {} 이 크기 프로브(≥64KiB)는 통과했으나 PE 구조 검사에 실패했다(절단 의심 — "
          "섹션 원시 데이터가 파일 크기를 초과/헤더 판독 불능). 승격 가능한 복구 재료가 걸려 있어 "
          "아무것도 지우지 않는다(재료 {}개 무접촉 동결). 설치기를 다시 실행해 정식을 재배치하라",
          r.a, r.b));
  if (new_deleted > 0)
    lines.push_back(fmt::format(
        "[vukd] update leftovers: 정식 존재 확인 후 배치 중단 흔적 .new 신본 {}건 삭제", new_deleted));
  if (truncated_removed > 0)
    lines.push_back(fmt::format(
        "[vukd] update leftovers: 절단 정식(truncate-write 중단 잔해 <64KiB) {}건을 동작본 승격 직전에 "
        "제거",
        truncated_removed));
  if (sweep.removed + sweep.quarantined + sweep.stuck + reclaimed + pending > 0)
    lines.push_back(fmt::format(
        "[vukd] update leftovers: removed={} quarantined={} stuck={} · trash: reclaimed={} "
        "pending={} ({} KiB{}) at {}",
        sweep.removed, sweep.quarantined, sweep.stuck, reclaimed, pending, pending_bytes / 1024,
        deferred > 0 ? fmt::format(", {} deferred", deferred) : std::string(), trash.string()));
  if (sweep.stamp_failed > 0)
    lines.push_back(fmt::format(
        "[vukd] update trash: 격리 시각 기록 실패 {}건 — 해당 항목은 나이 축에서 '신선'으로 접는다(조기 "
        "경고 방지)",
        sweep.stamp_failed));
  if (sweep.stuck > 0)
    lines.push_back(fmt::format(
        "[vukd] ⚠ 업데이트 잔해 {}개 회수 불가(삭제·격리 모두 실패) — 다음 기동이 재시도한다",
        sweep.stuck));
  if (pending > 64 || pending_bytes > 536870912ULL || over_age > 0)
    lines.push_back(fmt::format(
        "[vukd] ⚠ 격리함 유계 이탈: {}개/{} MiB 미회수(상한 {}개/{} MiB), 나이초과 미회수 {}개 — 오래 "
        "열어둔 세션(터미널·셸)을 닫고 재기동하면 회수된다. 계속되면 {} 를 확인하라",
        pending, pending_bytes / 1048576, 64, 512, over_age, trash.string()));
  return lines;
}

}  // namespace vukd
