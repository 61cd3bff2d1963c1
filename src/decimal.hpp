#pragma once
// Strict reading of unsigned decimal numbers in settings and small state files.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vuk {

// An optional leading "+" then ASCII digits only (no blanks, no "-"), fitting 64 bits; anything
// else, a lone "+" and the empty text included, gives nothing.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

}  // namespace vuk
