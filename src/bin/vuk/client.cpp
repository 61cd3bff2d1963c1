#include "client.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <thread>

#include "autostart.hpp"
#include "env.hpp"
#include "output.hpp"
#include "pipe_names.hpp"
#include "platform/error.hpp"
#include "utf8.hpp"
#include "wire.hpp"

namespace vuk::tool {

namespace {

constexpr std::chrono::milliseconds kBusyWindow{5000};
constexpr std::size_t kChunk = 8192;
constexpr std::uint64_t kBaseTimeoutSecs = 40;
constexpr std::uint64_t kMaxTimeoutSecs = 86'400;
constexpr std::uint64_t kMaxWaitSecs = 3'600;
constexpr std::uint64_t kWaitSlackSecs = 30;
// The time-out text names the daemon's job label of another platform; it is kept so that
// every copy of the text reads the same.
constexpr const char* kLaunchdLabel = "com.vukzarku.vukd";

bool is_timeout_errno(int code) { return code == ETIMEDOUT || code == EAGAIN || code == ECANCELED; }

}  // namespace

ConnectionSettings& connection_settings() {
  static ConnectionSettings settings;
  return settings;
}

std::string os_text(int code) { return platform::os_error_text(code); }

SocketPath resolve_socket_path() {
  if (auto s = env_compat("VUK_SOCKET")) return {*s, true};
  const auto& cs = connection_settings();
  if (cs.lane_aware && cs.lane_choice && cs.lane_choice->lane)
    return {cs.lane_choice->lane->socket, cs.lane_choice->lane->explicit_socket};
  return {default_socket_name(), false};
}

std::expected<platform::LocalStream, std::string> connect_pipe(std::string_view path) {
  platform::ConnectOptions opts;
  opts.timeout = kBusyWindow;
  opts.retry_busy = true;
  auto stream = platform::connect_pipe(path, opts);
  if (stream) return std::move(*stream);
  const auto& e = stream.error();
  return std::unexpected(e.code != 0 ? os_text(e.code) : e.message);
}

std::expected<platform::LocalStream, std::string> connect_daemon() {
  auto socket = resolve_socket_path();
  auto stream = connect_pipe(socket.path);
  if (stream) return stream;
  return std::unexpected("cannot connect to vukd pipe " + socket.path + ": " + stream.error());
}

std::uint64_t wait_timeout_secs(const Json& params) {
  constexpr std::uint64_t kDefault = 120;
  if (!params.is_object()) return kDefault;
  auto it = params.find("timeout_secs");
  if (it == params.end()) return kDefault;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v < 0 ? kDefault : static_cast<std::uint64_t>(v);
  }
  if (it->is_string()) return parse_plus_u64(it->get<std::string>()).value_or(kDefault);
  return kDefault;
}

std::optional<Seconds> rpc_read_timeout(std::string_view method, const Json& params) {
  if (method == "events.stream" || method == "surface.attach") return std::nullopt;
  std::uint64_t base = kBaseTimeoutSecs;
  if (auto raw = env_compat("VUK_RPC_TIMEOUT_SECS")) {
    if (auto v = parse_plus_u64(utf8::trim(*raw))) {
      if (*v == 0) return std::nullopt;
      base = std::min(*v, kMaxTimeoutSecs);
    }
  }
  bool waits = method == "surface.wait_for";
  if (method == "feed.push" && params.is_object()) {
    auto it = params.find("wait");
    waits = it != params.end() && it->is_boolean() && it->get<bool>();
  }
  if (waits) {
    std::uint64_t c = std::min(wait_timeout_secs(params), kMaxWaitSecs) + kWaitSlackSecs;
    base = std::max(base, c);
  }
  return Seconds(static_cast<double>(base));
}

IoWatchdog::IoWatchdog(std::optional<Seconds> timeout) : timeout_(timeout) { touch(); }

void IoWatchdog::touch() {
  if (timeout_)
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(*timeout_);
}

platform::Timeout IoWatchdog::remaining() const {
  if (!timeout_) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ -
                                                                    std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

std::uint64_t IoWatchdog::armed_secs() const {
  return timeout_ ? static_cast<std::uint64_t>(timeout_->count()) : 0;
}

std::string rpc_timeout_text(std::string_view method, std::uint64_t secs) {
  std::string m(method);
  return "rpc_timeout: vukd 에 연결은 됐지만 '" + m + "' 응답이 " + std::to_string(secs) +
         "초 동안 한 바이트도 오지 않았다(데몬 wedge 의심).\n"
         "처방 ① `vuk ping` 으로 데몬 응답성을 확인한다.\n"
         "처방 ② `vuk status --json` 으로 좌석 표가 나오는지 확인한다.\n"
         "처방 ③ 여전히 무응답이면 데몬을 재기동한다(macOS: `launchctl kickstart -k gui/$UID/" +
         kLaunchdLabel +
         "`,\n그 외: vukd 프로세스를 종료하면 다음 vuk 명령이 자동 기동한다).\n"
         "처방 ④ 이 상한 자체가 문제라면 `VUK_RPC_TIMEOUT_SECS=<초>` 로 늘리거나 `0` 으로 해제한다(0 = 개정 "
         "전 무한 대기).";
}

std::string request_line(std::string_view method, const Json& params) {
  Json req = Json::object();
  req["id"] = 1;
  req["method"] = std::string(method);
  req["params"] = params;
  return wire::dump_compact(req) + "\n";
}

std::expected<Json, std::string> decode_wire_reply(std::string_view text) {
  Json reply = Json::parse(text, nullptr, false);
  if (reply.is_discarded()) return std::unexpected("abi: LenMismatch");
  if (!reply.is_object()) return reply;
  auto flen = reply.find("_flen");
  if (flen == reply.end() || !flen->is_number_integer() ||
      (flen->is_number_integer() && !flen->is_number_unsigned() && flen->get<std::int64_t>() < 0))
    return reply;
  std::uint64_t want = flen->get<std::uint64_t>();
  std::uint64_t have = 0;
  if (auto r = reply.find("result"); r != reply.end()) have = wire::dump_compact(*r).size();
  else if (auto e = reply.find("error"); e != reply.end()) have = wire::dump_compact(*e).size();
  if (want == have) return reply;
  std::uint64_t pv = 0;
  if (auto p = reply.find("_pv"); p != reply.end() && p->is_number_unsigned())
    pv = p->get<std::uint64_t>() & 0xFFFF;
  wire::AbiVerifyFailure f;
  if (pv == 1) {
    f.kind = wire::AbiVerifyKind::LenMismatch;
  } else {
    f.kind = wire::AbiVerifyKind::VersionSkew;
    f.peer_pv = pv;
    f.local_pv = 1;
  }
  return std::unexpected("abi: " + f.printed());
}

CallOutcome rpc_call(platform::LocalStream& stream, IoWatchdog& watchdog, std::string_view method,
                     const Json& params) {
  std::string line = request_line(method, params);
  if (auto w = stream.write_all(line, watchdog.remaining()); !w) {
    if (is_timeout_errno(w.error().code)) return std::unexpected(rpc_timeout_text(method, watchdog.armed_secs()));
    return std::unexpected(w.error().code ? os_text(w.error().code) : w.error().message);
  }
  watchdog.touch();
  std::string reply;
  reply.reserve(4096);
  std::array<char, kChunk> scratch{};
  for (;;) {
    auto n = stream.read_some(scratch, watchdog.remaining());
    if (!n) {
      int code = n.error().code;
      if (code == EINTR) continue;
      if (is_timeout_errno(code)) return std::unexpected(rpc_timeout_text(method, watchdog.armed_secs()));
      return std::unexpected(std::string(method) + ": " + (code ? os_text(code) : n.error().message));
    }
    if (*n == 0) {
      return std::unexpected("vukd 가 '" + std::string(method) +
                             "' 응답 없이 연결을 끊었다(요청은 전달됐을 수 있다 — 비멱등 명령은 재시도 전 상태를 "
                             "먼저 확인하라).");
    }
    watchdog.touch();
    std::string_view chunk(scratch.data(), *n);
    if (auto nl = chunk.find('\n'); nl != std::string_view::npos) {
      reply.append(chunk.substr(0, nl));
      break;
    }
    reply.append(chunk);
  }
  std::string text = utf8::lossy(reply);
  auto decoded = decode_wire_reply(utf8::trim(text));
  if (!decoded) return std::unexpected(decoded.error());
  const Json& r = *decoded;
  if (r.is_object()) {
    auto ok = r.find("ok");
    if (ok != r.end() && ok->is_boolean() && ok->get<bool>()) {
      auto res = r.find("result");
      return res == r.end() ? Json(nullptr) : *res;
    }
  }
  std::string code = "error";
  std::string message = "unknown error";
  if (r.is_object()) {
    if (auto e = r.find("error"); e != r.end() && e->is_object()) {
      if (auto c = e->find("code"); c != e->end() && c->is_string()) code = c->get<std::string>();
      if (auto m = e->find("message"); m != e->end() && m->is_string()) message = m->get<std::string>();
    }
  }
  return std::unexpected(code + ": " + message);
}

CallOutcome rpc_call_and_print(std::string_view method, const Json& params, std::optional<Seconds> bound) {
  auto stream = autostart_daemon();
  if (!stream) return std::unexpected(stream.error());
  auto policy = rpc_read_timeout(method, params);
  std::optional<Seconds> timeout = policy;
  if (bound && policy) {
    auto bound_secs = static_cast<std::uint64_t>(bound->count());
    auto policy_secs = static_cast<std::uint64_t>(policy->count());
    timeout = bound_secs < policy_secs ? bound : policy;
  } else if (bound) {
    timeout = bound;
  }
  IoWatchdog watchdog(timeout);
  return rpc_call(*stream, watchdog, method, params);
}

CallOutcome rpc_call_on_socket(std::string_view path, std::string_view method, const Json& params,
                               std::optional<Seconds> timeout) {
  auto stream = connect_pipe(path);
  if (!stream) return std::unexpected("open " + std::string(path) + ": " + stream.error());
  IoWatchdog watchdog(timeout);
  return rpc_call(*stream, watchdog, method, params);
}

CallOutcome rpc_call_with_budget(std::string_view path, std::string_view method, const Json& params,
                                 std::chrono::steady_clock::time_point deadline) {
  auto now = std::chrono::steady_clock::now();
  auto remaining = deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
  if (remaining == std::chrono::steady_clock::duration::zero())
    return std::unexpected("budget_exhausted: 예산 소진 — 왕복을 시작하지 않는다");
  auto channel = std::make_shared<std::promise<CallOutcome>>();
  auto result = channel->get_future();
  // The exchange's own read bound is the budget plus a little, so that the waiter below, not the
  // exchange, reports a spent budget; the thread still ends in bounded time.
  Seconds budget = std::chrono::duration_cast<Seconds>(remaining) + Seconds(0.1);
  std::thread([channel, p = std::string(path), m = std::string(method), params, budget] {
    try {
      channel->set_value(rpc_call_on_socket(p, m, params, budget));
    } catch (...) {
      // A vanished exchange leaves the promise unset; the waiter reports it.
    }
  }).detach();
  if (result.wait_for(remaining) != std::future_status::ready) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
    return std::unexpected("rpc_budget: 총예산 " + std::to_string(ms) +
                           "ms 안에 응답이 없다(연결·왕복 포함) — 이 왕복을 버린다");
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::unexpected("왕복 스레드가 결과 없이 사라졌다(패닉 의심) — 관측 실패로 접는다");
  }
}

}  // namespace vuk::tool
