#pragma once
// The response envelope of the daemon's pipe and the request record read from a request line.
//
// A reply is one JSON object: {"id", "ok": true, "result"} or {"error": {"code", "message"},
// "id", "ok": false}. Objects are `nlohmann::json` maps, so members are written in ascending byte
// order of their keys. The final reply line adds "_flen" (byte length of the compact "result",
// else "error", else 0) and "_pv" (1). A reply larger than the cap (VUK_MAX_RESPONSE_BYTES,
// default 8 MiB) is replaced by the "response_truncated" error; the self-check writes and reads
// back every envelope before it leaves.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json_reader.hpp"

namespace vuk::wire {

using Value = nlohmann::json;
using RpcResponse = nlohmann::json;

inline constexpr std::uint64_t kDefaultResponseCap = 8'388'608;
inline constexpr std::uint64_t kProtocolVersion = 1;

RpcResponse rpc_ok(Value id, Value result);
RpcResponse rpc_error(Value id, std::string_view code, std::string_view message);

// Compact JSON text of any value; invalid UTF-8 in texts is written as U+FFFD.
std::string dump_compact(const Value& v);

// Byte length of the compact "result" (when present), else of "error", else nothing.
std::optional<std::uint64_t> response_payload_len(const RpcResponse& envelope);

// The cap from VUK_MAX_RESPONSE_BYTES (exact name): "+"? digits fitting 64 bits, else 8 MiB.
std::uint64_t response_cap_bytes();
// Nothing when the envelope fits the cap; otherwise the truncation envelope replacing it.
std::optional<RpcResponse> cap_rpc_response(const RpcResponse& envelope);
std::optional<RpcResponse> cap_rpc_response(const RpcResponse& envelope, std::uint64_t cap);
// The truncation envelope for an envelope whose compact text is `length` bytes.
RpcResponse truncation_envelope(const RpcResponse& envelope, std::uint64_t length, std::uint64_t cap);

enum class AbiVerifyKind { Drift, FloatInexact, LenMismatch, VersionSkew };
enum class AbiSeverity { Critical, Recoverable };

struct AbiVerifyFailure {
  AbiVerifyKind kind = AbiVerifyKind::Drift;
  std::uint64_t peer_pv = 0;  // VersionSkew only
  std::uint64_t local_pv = 0;

  AbiSeverity severity() const;
  // "critical" / "recoverable".
  std::string severity_name() const;
  // "Drift", "FloatInexact", "LenMismatch", "VersionSkew { peer_pv: 2, local_pv: 1 }".
  std::string printed() const;
};

// Exact equality: same kinds, integers by value (an integer never equals a float), texts byte
// for byte, arrays element by element, objects member by member.
bool exactly_equal(const Value& a, const Value& b);
// As exactly_equal, but floats also match within 2^-1020 absolute or 2^-50 relative.
bool equal_within_float_tolerance(const Value& a, const Value& b);

// Writes the envelope, reads it back and compares. Gives the reply line (with "_flen", "_pv"
// and a final line feed), or Drift / FloatInexact. VUK_ABI_VERIFY=0 skips the comparison.
std::expected<std::string, AbiVerifyFailure> abi_self_verify(const RpcResponse& envelope);
// The same with the envelope's compact text already written (`dump_compact(envelope)`), so a
// large reply is not written again: the line is that text with "_flen" and "_pv" put in front.
std::expected<std::string, AbiVerifyFailure> abi_self_verify(const RpcResponse& envelope,
                                                             std::string_view compact_text);

// One request line: {"id", "method", "params"} or [id, method, params].
struct Request {
  Value id;  // null when absent
  std::string method;
  Value params;  // null when absent
};

const json::Record<Request>& request_record();

// Reads a trimmed request line. On failure gives the reader's text with its position, e.g.
// "missing field `method` at line 1 column 9".
std::expected<Request, std::string> read_request(std::string_view line);

}  // namespace vuk::wire
