#pragma once
// Cryptographic random bytes from the kernel (getrandom(2)). A failure is reported to the
// caller, never turned into an abort.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace vuk::platform {

// Fills `out` completely, or reports why it could not.
Result<void> random_bytes(std::span<std::uint8_t> out);

// `n` random bytes as 2n lower-case hexadecimal digits.
Result<std::string> random_hex(std::size_t n);

}  // namespace vuk::platform
