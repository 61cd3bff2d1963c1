#pragma once
// Clean-up of what an interrupted update leaves in the program folder: staged ".new" builds,
// torn canonical programs and ".prev" rotation copies. Runs once at every daemon start.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vukd {

// The three programs that live side by side in the program folder, in the order they are
// repaired. On Linux our programs carry no ".exe" suffix: the staged build is "<name>.new".
inline constexpr const char* kCanonicalPrograms[] = {"vuk", "vukd", "vuk_app"};

// A canonical, staged or rotation file shorter than this is a torn write and never promoted.
inline constexpr std::uintmax_t kUsableProgramSize = 65536;

// Name of the quarantine folder inside the program folder.
inline constexpr const char* kUpdateTrashName = ".vuk-update-trash";

// A rotation name holds ".prev" (any case) followed only by digits and an optional ".exe".
bool is_prev_rotation_name(std::string_view name);

// Whether a rotation file name belongs to the canonical program `canonical`.
bool prev_belongs_to(std::string_view name, std::string_view canonical);

// Whether the first bytes of a file (at most 4,096) and its size describe a whole program:
// an ELF header whose program and section header tables lie in the bytes read and whose
// segments and sections all end inside the file.
bool looks_like_whole_program(std::string_view head, std::uintmax_t file_size);

// Sets only the last-write time of `path` (seconds since 1970); false on failure.
bool set_file_mtime(const std::filesystem::path& path, std::uint64_t secs);

struct SweepCounters {
  std::uint64_t removed = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t stuck = 0;
  std::uint64_t stamp_failed = 0;
};

// Deletes rotation copies under `root` (at most `depth` levels, never through a link and
// never into the quarantine folder), moving undeletable ones into `trash`.
void sweep_prev_rotations(const std::filesystem::path& root, int depth,
                          const std::filesystem::path& trash, std::uint64_t now,
                          const std::set<std::filesystem::path>& keep, SweepCounters& counters);

// The whole clean-up of `program_dir`; `now` is whole seconds since 1970 (0 when unknown).
// Never fails: every file-system error ends up in the returned log lines.
std::vector<std::string> clean_update_leftovers(const std::filesystem::path& program_dir,
                                                std::uint64_t now);

}  // namespace vukd
