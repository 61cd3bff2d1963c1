#include "tokens.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <cstdio>

#include "atomic_write.hpp"
#include "platform/random.hpp"

namespace vukd {
namespace {

void log_line(const std::string& line) { (void)!std::fwrite(line.data(), 1, line.size(), stderr); }

}  // namespace

bool token_matches(std::string_view presented, std::string_view secret) {
  if (secret.empty() || presented.size() != secret.size()) return false;
  // Folds the difference of every byte pair; the time depends on the length only.
  return CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

bool operator_token_ok(const std::optional<std::string>& operator_token,
                       const nlohmann::json& params, std::string_view name) {
  if (!params.is_object() || !operator_token) return false;
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return false;
  return token_matches(it->get_ref<const std::string&>(), *operator_token);
}

bool caller_is_owner(const std::optional<std::string>& operator_token,
                     const nlohmann::json& params, bool caller_has_seat) {
  // A process inside a pane is never the owner, whatever it presents.
  if (caller_has_seat) return false;
  return operator_token_ok(operator_token, params, "owner_token") ||
         operator_token_ok(operator_token, params, "operator_token");
}

std::optional<std::string> issue_operator_token(const std::filesystem::path& data_dir) {
  auto token = vuk::platform::random_hex(32);
  if (!token) {
    log_line(fmt::format("vukd: 오퍼레이터 토큰 발급 실패(GUI 오퍼레이터 승인 면제 비활성): getrandom 실패: {}\n",
                         token.error().message));
    return std::nullopt;
  }
  // Owner-only from the first byte: the temporary file is created 0600 before the rename.
  vuk::AtomicWriteOptions opts;
  opts.mode = 0600;
  auto stored = vuk::write_atomic(data_dir / "operator.token", *token, opts);
  if (!stored) {
    log_line(fmt::format("vukd: operator.token 기록 실패(GUI 오퍼레이터 승인 면제 비활성): {}\n",
                         stored.error().message));
    return std::nullopt;
  }
  return *token;
}

}  // namespace vukd
