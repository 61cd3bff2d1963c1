#include "event_forwarder.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "dept_registry.hpp"

namespace vuk_app {

namespace {

std::mutex running_mutex;
std::set<std::string>& running_set() {
  static std::set<std::string> set;
  return set;
}

std::uint64_t siphash13_zero_key(const std::string& bytes) {
  unsigned char key[16] = {0};
  unsigned char out[8] = {0};
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  unsigned int c_rounds = 1, d_rounds = 3;
  std::size_t size = 8;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::size_t outl = 0;
  bool ok = ctx && EVP_MAC_init(ctx, key, sizeof(key), params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1 &&
            EVP_MAC_final(ctx, out, &outl, sizeof(out)) == 1 && outl == 8;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) throw std::runtime_error("SipHash-1-3 unavailable in libcrypto");
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];  // the digest is little-endian
  return v;
}

struct Forwarder {
  AppHandle app;
  SocketName socket;
  std::string tag;
  ForwarderTiming timing;
  std::optional<std::uint64_t> after_seq;
  unsigned failures = 0;
};

// Hands each event line of the stream to the pages; returns when the stream ends.
Awaitable<void> pump(Forwarder& f, PipeStream& stream) {
  std::string buffer;
  buffer.reserve(8192);
  for (;;) {
    auto line = co_await read_reply_line(stream, buffer);
    if (!line) co_return;
    bool cut_off = line->empty() || line->back() != '\n';
    std::string text = *line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    json value = json::parse(text, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
      auto type = value.find("type");
      if (type != value.end() && type->is_string() && type->get<std::string>() == "event") {
        auto seq = value.find("seq");
        if (seq != value.end() && seq->is_number_unsigned()) f.after_seq = seq->get<std::uint64_t>();
        value["socket_slug"] = f.tag;
        f.app.emit("daemon-event", value);
      }
    }
    if (cut_off) co_return;  // the stream ended inside that line
  }
}

Awaitable<void> forward_daemon_events(std::shared_ptr<Forwarder> f) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    bool connected = false;
    auto conn = co_await connect_daemon_pipe(f->socket.path);
    if (conn) {
      connected = true;
      std::string line = events_stream_line(f->after_seq);
      boost::system::error_code ec;
      co_await asio::async_write(*conn, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await pump(*f, *conn);
      conn->close(ec);
    }
    if (connected) {
      f->failures = 0;
    } else if (++f->failures >= f->timing.give_up_after) {
      std::lock_guard lock(running_mutex);
      running_set().erase(f->socket.path);
      co_return;
    }
    asio::steady_timer pause(ex, f->timing.pause);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

std::string socket_event_tag(std::string_view socket_path) {
  std::string bytes(socket_path);
  bytes.push_back(static_cast<char>(0xFF));
  return fmt::format("{:016x}", siphash13_zero_key(bytes));
}

std::string events_stream_line(std::optional<std::uint64_t> after_seq) {
  json params = json::object();
  params["after_seq"] = after_seq ? json(*after_seq) : json(nullptr);
  return *request_line("events.stream", params);
}

void start_event_forwarder(const AppHandle& app, const SocketName& socket, ForwarderTiming timing) {
  {
    std::lock_guard lock(running_mutex);
    if (!running_set().insert(socket.path).second) return;
  }
  auto f = std::make_shared<Forwarder>(Forwarder{app, socket, socket_event_tag(socket.path), timing, {}, 0});
  asio::co_spawn(app.executor(), forward_daemon_events(f), asio::detached);
}

bool event_forwarder_running(const std::string& socket_path) {
  std::lock_guard lock(running_mutex);
  return running_set().count(socket_path) != 0;
}

void ensure_dept_forwarders(const AppHandle& app) {
  auto registry = read_dept_registry();
  if (!registry) return;
  auto depts = registry->find("depts");
  if (depts == registry->end() || !depts->is_object()) return;
  for (auto it = depts->begin(); it != depts->end(); ++it) {  // std::map: ascending byte order
    SocketName socket;
    const json& entry = it.value();
    if (entry.is_object() && entry.contains("socket") && entry["socket"].is_string()) {
      socket = SocketName{entry["socket"].get<std::string>(), false};
    } else {
      socket = dept_socket_path(it.key());
    }
    start_event_forwarder(app, socket);
  }
}

}  // namespace vuk_app
