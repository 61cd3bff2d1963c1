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
  if (!hooks_.verify) hooks_.verify = [](const nlohmann::json& v) { return wire::abi_self_verify(v); };
}

std::string ReplyEncoder::encode(const nlohmann::json& value) {
  std::optional<nlohmann::json> capped = wire::cap_rpc_response(value);
  const nlohmann::json& v = capped ? *capped : value;
  auto line = hooks_.verify(v);
  if (line) return std::move(*line);
  if (line.error().kind == wire::AbiVerifyKind::FloatInexact) {
    float_inexact_total_.fetch_add(1);
  } else {
    drift_total_.fetch_add(1);
    report_critical(line.error());
  }
  std::string out = wire::dump_compact(v);
  out.push_back('\n');
  return out;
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
