#include "atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "utf8.hpp"

namespace vuk {

namespace {

platform::Error from_errno(int errnum) { return platform::Error{errnum, platform::os_error_text(errnum)}; }

std::atomic<std::uint64_t> g_temp_counter{0};

platform::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(errno));
    }
    if (n == 0) return std::unexpected(platform::Error{EIO, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

platform::Result<void> sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(from_errno(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(from_errno(err));
  return {};
}

}  // namespace

std::filesystem::path temp_sibling_path(const std::filesystem::path& folder, std::string_view file_name) {
  const std::uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  const auto pid = static_cast<std::uint64_t>(::getpid());
  auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t t =
      since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  const std::uint64_t x = n * 1442695040888963407ULL + pid + t * 6364136223846793005ULL;
  return folder / fmt::format(".tmp-{}-{:016x}", file_name, x);
}

platform::Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                          const AtomicWriteOptions& options) {
  // A trailing separator is ignored: "a/b/" names the file b in a.
  std::string raw = target.string();
  while (raw.size() > 1 && raw.back() == '/') raw.pop_back();
  const std::filesystem::path path(raw);

  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(from_errno(ec.value()));

  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || raw == "/" || !utf8::valid(name))
    return std::unexpected(platform::Error{EINVAL, "파일명 없음"});

  platform::Error last = from_errno(EEXIST);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path tmp =
        options.temp_name ? options.temp_name(folder, name) : temp_sibling_path(folder, name);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
    if (fd < 0) {
      if (errno == EEXIST) {
        last = from_errno(errno);
        continue;
      }
      return std::unexpected(from_errno(errno));
    }
    auto written = write_all(fd, bytes);
    if (written && options.durable && ::fsync(fd) != 0) written = std::unexpected(from_errno(errno));
    if (::close(fd) != 0 && written) written = std::unexpected(from_errno(errno));
    if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = std::unexpected(from_errno(errno));
    if (!written) {
      ::unlink(tmp.c_str());
      return written;
    }
    // The content is in place; with `durable`, a failing folder flush is still reported, since
    // the rename may not survive a power loss.
    if (options.durable) return sync_folder(folder);
    return {};
  }
  return std::unexpected(last);
}

}  // namespace vuk
