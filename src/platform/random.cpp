#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace vuk::platform {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno, "cannot read random bytes from the system"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> random_hex(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  if (auto ok = random_bytes(bytes); !ok) return std::unexpected(ok.error());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace vuk::platform
