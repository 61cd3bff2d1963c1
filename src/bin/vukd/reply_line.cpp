#include "reply_line.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace vukd {

namespace wire = vuk::wire;

namespace {
void write_stderr(std::string_view line) {
  // A failed write to standard error is ignored.
  while (!line.empty()) {
    ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

ReplyEncoder::ReplyEncoder() : ReplyEncoder(Hooks{}) {}

ReplyEncoder::ReplyEncoder(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.now) hooks_.now = [] { return Clock::now(); };
  if (!hooks_.report) hooks_.report = write_stderr;
  if (!hooks_.verify)
    hooks_.verify = [](const nlohmann::json& v, std::string_view text) { return wire::abi_self_verify(v, text); };
}

std::string ReplyEncoder::encode(const nlohmann::json& value) {
  // Each value is written to text at most three times: here, its payload for "_flen", and the
  // truncation envelope when the cap replaces it.
  std::string text = wire::dump_compact(value);
  std::optional<nlohmann::json> capped;
  if (const std::uint64_t cap = wire::response_cap_bytes(); text.size() > cap) {
    capped = wire::truncation_envelope(value, text.size(), cap);
    text = wire::dump_compact(*capped);
  }
  const nlohmann::json& v = capped ? *capped : value;
  auto line = hooks_.verify(v, text);
  if (line) return std::move(*line);
  if (line.error().kind == wire::AbiVerifyKind::FloatInexact) {
    float_inexact_total_.fetch_add(1);
  } else {
    drift_total_.fetch_add(1);
    report_critical(line.error());
  }
  text.push_back('\n');  // the plain form: the same compact text without "_flen" and "_pv"
  return text;
}

void ReplyEncoder::report_critical(const wire::AbiVerifyFailure& failure) {
  {
    std::unique_lock lock(throttle_);
    const auto now = hooks_.now();
    const bool due =
        !last_report_ || std::chrono::duration_cast<std::chrono::seconds>(now - *last_report_).count() > 59;
    if (!due) {
      lock.unlock();
      suppressed_.fetch_add(1);
      return;
    }
    last_report_ = now;
  }
  const std::uint64_t suppressed = suppressed_.exchange(0);
  hooks_.report(fmt::format(
      "[vukd] ABI producer self-verify {} ({}) — falling back to legacy serialization (suppressed {} since last)\n",
      failure.severity_name(), failure.printed(), suppressed));
}

ReplyEncoder& reply_encoder() {
  static ReplyEncoder encoder;
  return encoder;
}

std::string encode_reply_line(const nlohmann::json& value) { return reply_encoder().encode(value); }

std::uint64_t abi_drift_total() { return reply_encoder().drift_total(); }
std::uint64_t abi_float_inexact_total() { return reply_encoder().float_inexact_total(); }

}  // namespace vukd
