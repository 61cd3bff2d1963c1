#pragma once
// The operator token (the owner's proof, written to `operator.token` for the desktop
// application) and the seat-token comparison. Tokens are compared in constant time and never
// appear in a log line, an event or a reply.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vukd {

// Equal texts, compared over their whole length without stopping at the first difference.
// Texts of different lengths, and an empty secret, never match.
bool token_matches(std::string_view presented, std::string_view secret);

// The named parameter is a JSON string equal to the daemon's operator token.
bool operator_token_ok(const std::optional<std::string>& operator_token,
                       const nlohmann::json& params, std::string_view name);

// The caller is the owner: it is not inside a pane, and `owner_token` or `operator_token`
// matches the operator token.
bool caller_is_owner(const std::optional<std::string>& operator_token,
                     const nlohmann::json& params, bool caller_has_seat);

// Makes a new operator token (64 lower-case hex digits of 32 random bytes) and stores it in
// `<data_dir>/operator.token`, readable by the owner only. On failure prints the reason and
// gives none: the daemon then runs without an operator token.
std::optional<std::string> issue_operator_token(const std::filesystem::path& data_dir);

}  // namespace vukd
