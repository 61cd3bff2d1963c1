#include "connection.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "env.hpp"
#include "event_stream.hpp"
#include "permits.hpp"
#include "reply_line.hpp"
#include "runtime.hpp"
#include "state.hpp"
#include "utf8.hpp"
#include "wire.hpp"

namespace vukd {

namespace asio = boost::asio;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);

ConnLimit parse_conn_limit(const std::optional<std::string>& value, std::uint64_t def, std::uint64_t min) {
  std::uint64_t v = def;
  if (value) {
    std::string_view t = vuk::utf8::trim(*value);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    bool ok = !t.empty();
    std::uint64_t n = 0;
    for (char c : t) {
      if (c < '0' || c > '9' || n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ok) v = n;
  }
  if (v == 0) return std::nullopt;
  v = std::min<std::uint64_t>(std::max(v, min), 86400);
  return std::chrono::seconds(v);
}

ConnLimit conn_first_line_secs() {
  return parse_conn_limit(vuk::env_compat("VUK_CONN_FIRST_LINE_SECS"), 60, 0);
}

ConnLimit conn_write_stall_secs() {
  return parse_conn_limit(vuk::env_compat("VUK_CONN_WRITE_STALL_SECS"), 30, 10);
}

bool stall_warning_due(std::uint64_t count) { return count < 4 || (count & (count - 1)) == 0; }

namespace {

std::atomic<std::uint64_t> g_stalled_connections{0};

// The connection's socket and timers, shared with the timer handlers so that a late handler
// never touches a finished connection.
struct Conn {
  explicit Conn(Stream s)
      : stream(std::move(s)), first_line_timer(stream.get_executor()), stall_timer(stream.get_executor()) {}
  Stream stream;
  asio::steady_timer first_line_timer;
  asio::steady_timer stall_timer;
  bool first_line_pending = true;
  std::uint64_t stall_generation = 0;
  bool stalled = false;
  bool eof = false;  // the client has ended its side; no more reads
  char buf[kReadBufferBytes];
  std::size_t begin = 0, end = 0;
};

void end_connection(Conn& c) {
  boost::system::error_code ignored;
  c.stream.shutdown(Stream::shutdown_both, ignored);
  c.stream.close(ignored);
}

asio::awaitable<ReadLine> read_request_line(Conn& c, InflightRequests& inflight) {
  ReadLine out;
  std::string line;
  for (;;) {
    if (c.begin == c.end) {
      if (c.eof) co_return out;  // End
      auto [ec, n] = co_await c.stream.async_read_some(asio::buffer(c.buf), kTuple);
      if (ec == asio::error::eof || (!ec && n == 0)) {
        c.eof = true;
        if (line.empty()) co_return out;  // End
        out.kind = ReadLine::Unterminated;
        break;
      }
      if (ec) {
        out.kind = ReadLine::Error;
        co_return out;
      }
      c.begin = 0;
      c.end = n;
    }
    const char* start = c.buf + c.begin;
    const void* nl = std::memchr(start, '\n', c.end - c.begin);
    if (nl) {
      auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      line.append(start, len);
      c.begin += len + 1;
      out.kind = ReadLine::Line;
      break;
    }
    line.append(start, c.end - c.begin);
    c.begin = c.end;
    if (line.size() > kRequestLineLimit) {
      out.kind = ReadLine::Error;  // request line too long
      co_return out;
    }
  }
  out.guard = inflight.add();
  out.text = vuk::utf8::valid(line) ? std::move(line) : vuk::utf8::lossy(line);
  co_return out;
}

struct WriteFailure {
  bool timed_out = false;
  std::string text;
};

// Writes a reply line; with a stall limit, a write that accepts no byte within the limit
// fails as timed out. The deadline is re-armed whenever some bytes were accepted.
asio::awaitable<std::optional<WriteFailure>> write_response_line(std::shared_ptr<Conn> c,
                                                                 const nlohmann::json& response,
                                                                 ConnLimit stall) {
  std::string line = encode_reply_line(response);
  if (!stall) {
    auto [ec, n] = co_await asio::async_write(c->stream, asio::buffer(line), kTuple);
    if (ec) co_return WriteFailure{false, ec.message()};
    co_return std::nullopt;
  }
  // Most replies fit the socket's buffer: try at once, and arm the stall deadline only when
  // the client is not taking the bytes.
  std::size_t sent = 0;
  {
    boost::system::error_code ec;
    c->stream.non_blocking(true, ec);
    if (!ec) sent = c->stream.write_some(asio::buffer(line), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return WriteFailure{false, ec.message()};
    if (ec) sent = 0;
  }
  while (sent < line.size()) {
    const auto generation = ++c->stall_generation;
    c->stalled = false;
    c->stall_timer.expires_after(*stall);
    c->stall_timer.async_wait([weak = std::weak_ptr<Conn>(c), generation](boost::system::error_code ec) {
      auto conn = weak.lock();
      if (ec || !conn || conn->stall_generation != generation) return;
      conn->stalled = true;
      boost::system::error_code ignored;
      conn->stream.cancel(ignored);
    });
    auto [ec, n] = co_await c->stream.async_write_some(asio::buffer(line.data() + sent, line.size() - sent), kTuple);
    ++c->stall_generation;
    c->stall_timer.cancel();
    if (c->stalled) {
      co_return WriteFailure{true, fmt::format("write stalled {}s ({}/{} bytes sent)", stall->count(),
                                               sent + n, line.size())};
    }
    if (ec) co_return WriteFailure{false, ec.message()};
    if (n == 0) co_return WriteFailure{false, "failed to write whole buffer"};
    sent += n;
  }
  co_return std::nullopt;
}

void close_stalled_connection(const WriteFailure& failure) {
  if (!failure.timed_out) return;
  auto count = g_stalled_connections.fetch_add(1) + 1;
  if (!stall_warning_due(count)) return;
  std::string msg = fmt::format(
      "[vukd] write-stall: 응답을 읽지 않는 연결을 닫았다 — {} · 누적 {}회 (해제 VUK_CONN_WRITE_STALL_SECS=0)\n",
      failure.text, count);
  std::fwrite(msg.data(), 1, msg.size(), stderr);
}

// Runs one prepared request: "system.ping" inline, everything else on the blocking pool
// under a dispatch permit. A dispatch that fails becomes an "internal_error" reply.
asio::awaitable<DispatchOutcome> dispatch_line(const ConnectionContext& ctx, PreparedLine prepared) {
  nlohmann::json id = prepared.request.id;
  std::exception_ptr failed;
  DispatchOutcome outcome;
  if (prepared.request.method == "system.ping") {
    // The liveness probe touches no state: it needs no permit and is answered on the
    // connection's own task, so it answers at once even when every permit is taken.
    try {
      outcome = ctx.dispatch(ctx.daemon, std::move(prepared.request), ctx.client_pid);
    } catch (...) {
      failed = std::current_exception();
    }
  } else {
    auto permit = co_await dispatch_permits().acquire();
    // The permit and the line's registry entry go with the job and are given back when it
    // ends, even when the connection has gone by then.
    auto job = [dispatch = ctx.dispatch, daemon = ctx.daemon, request = std::move(prepared.request),
                guard = std::make_shared<InflightGuard>(std::move(prepared.guard)), pid = ctx.client_pid,
                permit = std::make_shared<DispatchPermits::Permit>(std::move(permit))]() mutable {
      return dispatch(daemon, std::move(request), pid);
    };
    auto done = co_await run_blocking(std::move(job));
    failed = std::get<0>(done);
    outcome = std::move(std::get<1>(done));
  }
  if (failed) {
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    outcome = Reply{vuk::wire::rpc_error(id, "internal_error", "dispatch task failed: " + what)};
  }
  co_return outcome;
}

}  // namespace

PreparedLine prepare_request(std::string_view text, InflightGuard guard, bool unterminated) {
  PreparedLine out;
  std::string_view trimmed = vuk::utf8::trim(text);
  if (trimmed.empty()) return out;  // Skip; the guard goes with it
  if (unterminated) {
    out.kind = PreparedLine::Immediate;
    out.response = vuk::wire::rpc_error(nullptr, "parse_error",
                                  "request line not terminated by a newline before EOF; not executed");
    return out;
  }
  auto request = vuk::wire::read_request(trimmed);
  if (!request) {
    out.kind = PreparedLine::Immediate;
    out.response = vuk::wire::rpc_error(nullptr, "parse_error", request.error());
    return out;
  }
  out.kind = PreparedLine::Run;
  out.request = std::move(*request);
  out.guard = std::move(guard);
  return out;
}

asio::awaitable<std::error_code> write_frame_line(Stream& stream, const nlohmann::json& value) {
  std::string line = encode_reply_line(value);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(line), kTuple);
  co_return ec;
}

namespace {

asio::awaitable<void> connection_loop(std::shared_ptr<Conn> c, const ConnectionContext& ctx) {
  if (ctx.first_line) {
    c->first_line_timer.expires_after(*ctx.first_line);
    c->first_line_timer.async_wait([weak = std::weak_ptr<Conn>(c)](boost::system::error_code ec) {
      auto conn = weak.lock();
      if (ec || !conn || !conn->first_line_pending) return;
      end_connection(*conn);
    });
  }
  Daemon& daemon = *ctx.daemon;
  for (;;) {
    ReadLine read = co_await read_request_line(*c, daemon.inflight_requests);
    if (read.kind == ReadLine::End || read.kind == ReadLine::Error) break;
    PreparedLine prepared =
        prepare_request(read.text, std::move(read.guard), read.kind == ReadLine::Unterminated);
    if (prepared.kind == PreparedLine::Skip) continue;
    c->first_line_pending = false;
    c->first_line_timer.cancel();
    if (prepared.kind == PreparedLine::Immediate) {
      if (auto failure = co_await write_response_line(c, prepared.response, ctx.write_stall)) {
        close_stalled_connection(*failure);
        break;
      }
      continue;
    }

    DispatchOutcome outcome = co_await dispatch_line(ctx, std::move(prepared));

    if (auto* reply = std::get_if<Reply>(&outcome)) {
      if (auto failure = co_await write_response_line(c, reply->response, ctx.write_stall)) {
        close_stalled_connection(*failure);
        break;
      }
      continue;
    }
    if (auto* stream_order = std::get_if<EventStream>(&outcome)) {
      co_await stream_events(c->stream, ctx.daemon, std::move(*stream_order), ctx.heartbeat);
      break;
    }
  }
}

}  // namespace

asio::awaitable<void> serve_connection(ConnectionContext ctx, Stream stream) {
  auto c = std::make_shared<Conn>(std::move(stream));
  co_await connection_loop(c, ctx);
  c->first_line_timer.cancel();
  c->stall_timer.cancel();
  end_connection(*c);
}

}  // namespace vukd
