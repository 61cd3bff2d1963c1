#include "wire.hpp"

#include <cmath>

#include <fmt/format.h>

#include "decimal.hpp"
#include "env.hpp"

namespace vuk::wire {

namespace {

bool is_integer(const Value& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// Integers of either sign kind compared by value.
bool integers_equal(const Value& a, const Value& b) {
  const bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
  const bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
  if (an != bn) return false;
  if (an) return a.get<std::int64_t>() == b.get<std::int64_t>();
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

template <class FloatEq>
bool compare(const Value& a, const Value& b, FloatEq float_eq) {
  if (is_integer(a) && is_integer(b)) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::null: return true;
    case Value::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case Value::value_t::number_float: return float_eq(a.get<double>(), b.get<double>());
    case Value::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!compare(a[i], b[i], float_eq)) return false;
      return true;
    }
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !compare(ia.value(), ib.value(), float_eq)) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

RpcResponse rpc_ok(Value id, Value result) {
  RpcResponse r = Value::object();
  r["id"] = std::move(id);
  r["ok"] = true;
  r["result"] = std::move(result);
  return r;
}

RpcResponse rpc_error(Value id, std::string_view code, std::string_view message) {
  RpcResponse r = Value::object();
  r["id"] = std::move(id);
  r["ok"] = false;
  r["error"] = Value::object({{"code", std::string(code)}, {"message", std::string(message)}});
  return r;
}

std::string dump_compact(const Value& v) {
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::optional<std::uint64_t> response_payload_len(const RpcResponse& envelope) {
  if (!envelope.is_object()) return std::nullopt;
  if (auto it = envelope.find("result"); it != envelope.end()) return dump_compact(*it).size();
  if (auto it = envelope.find("error"); it != envelope.end()) return dump_compact(*it).size();
  return std::nullopt;
}

std::uint64_t response_cap_bytes() {
  auto v = env_var("VUK_MAX_RESPONSE_BYTES");
  if (!v) return kDefaultResponseCap;
  return parse_u64_decimal(*v).value_or(kDefaultResponseCap);
}

std::optional<RpcResponse> cap_rpc_response(const RpcResponse& envelope) {
  return cap_rpc_response(envelope, response_cap_bytes());
}

std::optional<RpcResponse> cap_rpc_response(const RpcResponse& envelope, std::uint64_t cap) {
  const std::uint64_t len = dump_compact(envelope).size();
  if (len <= cap) return std::nullopt;
  return truncation_envelope(envelope, len, cap);
}

RpcResponse truncation_envelope(const RpcResponse& envelope, std::uint64_t len, std::uint64_t cap) {
  Value id = nullptr;
  if (envelope.is_object()) {
    if (auto it = envelope.find("id"); it != envelope.end()) id = *it;
  }
  RpcResponse r = Value::object();
  r["id"] = std::move(id);
  r["ok"] = false;
  r["error"] = Value::object({
      {"code", "response_truncated"},
      {"message", fmt::format("RPC response {} bytes exceeds cap {} — truncated (set VUK_MAX_RESPONSE_BYTES "
                              "or use streaming)",
                              len, cap)},
      {"original_bytes", len},
      {"cap_bytes", cap},
  });
  return r;
}

AbiSeverity AbiVerifyFailure::severity() const {
  switch (kind) {
    case AbiVerifyKind::FloatInexact:
    case AbiVerifyKind::VersionSkew: return AbiSeverity::Recoverable;
    default: return AbiSeverity::Critical;
  }
}

std::string AbiVerifyFailure::severity_name() const {
  return severity() == AbiSeverity::Critical ? "critical" : "recoverable";
}

std::string AbiVerifyFailure::printed() const {
  switch (kind) {
    case AbiVerifyKind::Drift: return "Drift";
    case AbiVerifyKind::FloatInexact: return "FloatInexact";
    case AbiVerifyKind::LenMismatch: return "LenMismatch";
    case AbiVerifyKind::VersionSkew:
      return fmt::format("VersionSkew {{ peer_pv: {}, local_pv: {} }}", peer_pv, local_pv);
  }
  return "Drift";
}

bool exactly_equal(const Value& a, const Value& b) {
  return compare(a, b, [](double x, double y) { return x == y; });
}

bool equal_within_float_tolerance(const Value& a, const Value& b) {
  return compare(a, b, [](double x, double y) {
    if (x == y) return true;
    const double diff = std::fabs(x - y);
    if (diff <= std::ldexp(1.0, -1020)) return true;
    return diff <= std::ldexp(1.0, -50) * std::max(std::fabs(x), std::fabs(y));
  });
}

std::expected<std::string, AbiVerifyFailure> abi_self_verify(const RpcResponse& envelope) {
  return abi_self_verify(envelope, dump_compact(envelope));
}

std::expected<std::string, AbiVerifyFailure> abi_self_verify(const RpcResponse& envelope,
                                                             std::string_view compact_text) {
  const bool check = !env_switch_is("VUK_ABI_VERIFY", "0");
  if (check) {
    auto back = json::parse(compact_text);
    if (!back) return std::unexpected(AbiVerifyFailure{AbiVerifyKind::Drift});
    if (!exactly_equal(*back, envelope)) {
      if (envelope.is_object() && equal_within_float_tolerance(*back, envelope))
        return std::unexpected(AbiVerifyFailure{AbiVerifyKind::FloatInexact});
      return std::unexpected(AbiVerifyFailure{AbiVerifyKind::Drift});
    }
  }
  if (!envelope.is_object()) return std::unexpected(AbiVerifyFailure{AbiVerifyKind::Drift});
  const std::uint64_t flen = response_payload_len(envelope).value_or(0);
  std::string out;
  if (!envelope.contains("_flen") && !envelope.contains("_pv") && compact_text.size() >= 2 &&
      compact_text.front() == '{') {
    // "_" sorts before every lower-case letter, so the two members lead the object.
    out = fmt::format("{{\"_flen\":{},\"_pv\":{}", flen, kProtocolVersion);
    out.reserve(out.size() + compact_text.size() + 2);
    if (!envelope.empty()) out.push_back(',');
    out.append(compact_text.substr(1));
  } else {
    Value line = envelope;
    line["_flen"] = flen;
    line["_pv"] = kProtocolVersion;
    out = dump_compact(line);
  }
  out.push_back('\n');
  return out;
}

const json::Record<Request>& request_record() {
  static const json::Record<Request> record(
      "Request", {
                     json::defaulted("id", &Request::id, json::any(), Value(nullptr)),
                     json::required("method", &Request::method, json::text()),
                     json::defaulted("params", &Request::params, json::any(), Value(nullptr)),
                 });
  return record;
}

std::expected<Request, std::string> read_request(std::string_view line) {
  return request_record().from_text(line);
}

}  // namespace vuk::wire
