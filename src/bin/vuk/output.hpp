#pragma once
// Small shared pieces of the tool's output and number reading.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vuk::tool {

// The text and a line feed on standard output / standard error, flushed at once.
void out_line(const std::string& text);
void err_line(const std::string& text);

// Decimal digits with an optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> parse_plus_u64(std::string_view text);

}  // namespace vuk::tool
