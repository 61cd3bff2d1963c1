#include "platform/runtime_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "env.hpp"
#include "platform/unique_fd.hpp"

namespace vuk::platform {

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  const std::string p = dir.string();
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error(errno, fmt::format("cannot create runtime folder {}", p)));
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return std::unexpected(refusal(
          fmt::format("runtime folder {} is not a folder (or is a symbolic link); refusing to use it", p),
          err));
    return std::unexpected(os_error(err, fmt::format("cannot open runtime folder {}", p)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(os_error(errno, fmt::format("cannot inspect runtime folder {}", p)));
  if (st.st_uid != ::geteuid())
    return std::unexpected(refusal(
        fmt::format("runtime folder {} belongs to uid {}, not to us (uid {}); refusing to use it", p,
                    st.st_uid, ::geteuid()),
        EPERM));
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(refusal(
        fmt::format("runtime folder {} is open to other users (mode {:o}) and cannot be made private: {}",
                    p, st.st_mode & 07777, os_error_text(errno)),
        errno));
  return {};
}

Result<std::filesystem::path> runtime_dir() {
  std::filesystem::path dir;
  auto xdg = env_os("XDG_RUNTIME_DIR");
  if (xdg && (*xdg)[0] == '/') {
    dir = std::filesystem::path(*xdg) / "vuk";
  } else {
    dir = fmt::format("/tmp/vuk-{}", ::geteuid());
  }
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  return dir;
}

}  // namespace vuk::platform
