#include "bridge.hpp"

#include <openssl/crypto.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "app_info.hpp"
#include "platform/random.hpp"

namespace vuk_app {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;

const std::set<std::string, std::less<>>& granted_operations() {
  static const std::set<std::string, std::less<>> ops = [] {
    std::set<std::string, std::less<>> s;
    auto add = [&](const char* module, std::initializer_list<const char*> names) {
      for (const char* n : names) s.insert(std::string(module) + "." + n);
    };
    add("core:app", {"version", "name", "identifier", "framework_version", "bundle_type",
                     "supports_multiple_windows", "register_listener", "remove_listener"});
    add("core:event", {"emit", "emit_to", "listen", "unlisten"});
    add("core:image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("core:menu", {"new", "append", "insert", "prepend", "remove", "remove_at", "items", "get", "text",
                      "set_text", "is_checked", "set_checked", "is_enabled", "set_enabled", "set_accelerator",
                      "set_icon", "popup", "set_as_app_menu", "set_as_window_menu"});
    add("core:path", {"resolve", "resolve_directory", "join", "normalize", "basename", "dirname", "extname",
                      "is_absolute"});
    add("core:resources", {"close"});
    add("core:tray", {"get_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                      "set_icon_as_template", "set_show_menu_on_left_click"});
    add("core:webview", {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"});
    add("core:window", {"get_all_windows", "inner_position", "outer_position", "inner_size", "outer_size",
                        "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
                        "cursor_position", "scale_factor", "theme", "title", "is_fullscreen", "is_minimized",
                        "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
                        "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
                        "toggle_maximize"});
    add("notification", {"is_permission_granted", "request_permission", "check_permissions", "notify", "show",
                         "batch", "get_pending", "get_active", "remove_active", "cancel", "cancel_all",
                         "register_action_types", "register_listener", "create_channel", "delete_channel",
                         "list_channels"});
    add("process", {"exit", "restart"});
    add("updater", {"check", "download", "install", "download_and_install"});
    return s;
  }();
  return ops;
}

bool is_framework_name(std::string_view name) {
  for (std::string_view prefix : {"core:", "notification.", "process.", "updater."}) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

class Connection;

}  // namespace

struct Bridge::Impl {
  asio::io_context& io;
  asio::any_io_executor dispatch;
  BridgeConfig config;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  std::mutex mutex;
  InvokeHandler handler;
  std::set<std::shared_ptr<Connection>> connections;
  std::uint64_t next_listener = 1;

  Impl(asio::io_context& io_, asio::any_io_executor dispatch_, BridgeConfig cfg)
      : io(io_), dispatch(std::move(dispatch_)), config(std::move(cfg)), acceptor(asio::make_strand(io_)) {}

  std::string host() const { return fmt::format("127.0.0.1:{}", port); }
  std::string origin() const { return "http://" + host(); }
  std::string prefix() const { return "/t/" + config.token + "/"; }
  std::string csp() const {
    return fmt::format(
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
        "font-src 'self' data:; connect-src 'self' ws://{}; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'; object-src 'none'",
        host());
  }
};

namespace {

// One page's WebSocket: its reads run on a strand, its writes are queued on the same strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Bridge::Impl& bridge, std::weak_ptr<Bridge> owner, websocket::stream<beast::tcp_stream> ws)
      : bridge_(bridge), owner_(std::move(owner)), ws_(std::move(ws)) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  void send(std::string text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->outbox_.push_back(std::move(text));
      if (!self->writing_) {
        self->writing_ = true;
        asio::co_spawn(self->ws_.get_executor(), self->drain(), asio::detached);
      }
    });
  }

  bool listens(std::string_view event) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, name] : listeners_) {
      if (name == event) return true;
    }
    return false;
  }

  std::uint64_t listen(std::string event) {
    std::uint64_t id;
    {
      std::lock_guard lock(bridge_.mutex);
      id = bridge_.next_listener++;
    }
    std::lock_guard lock(mutex_);
    listeners_[id] = std::move(event);
    return id;
  }

  void unlisten(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }

  Awaitable<void> run() {
    beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      handle(text);
    }
    std::lock_guard lock(bridge_.mutex);
    bridge_.connections.erase(shared_from_this());
  }

 private:
  Awaitable<void> drain() {
    auto self = shared_from_this();
    while (!outbox_.empty()) {
      std::string text = std::move(outbox_.front());
      outbox_.pop_front();
      error_code ec;
      ws_.text(true);
      co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        outbox_.clear();
        break;
      }
    }
    writing_ = false;
  }

  void reply(const json& id, const Outcome& out) {
    json msg = {{"kind", "reply"}, {"id", id}, {"ok", out.has_value()}};
    if (out) {
      msg["value"] = *out;
    } else {
      msg["error"] = out.error();
    }
    send(msg.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  void handle(const std::string& text) {
    json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return;
    auto kind = msg.find("kind");
    auto id_it = msg.find("id");
    auto cmd_it = msg.find("cmd");
    if (kind == msg.end() || *kind != "invoke" || id_it == msg.end() || cmd_it == msg.end() ||
        !cmd_it->is_string()) {
      return;
    }
    json id = *id_it;
    std::string cmd = *cmd_it;
    json args = msg.contains("args") ? msg["args"] : json::object();
    if (is_framework_name(cmd)) {
      reply(id, framework(cmd, args));
      return;
    }
    auto self = shared_from_this();
    asio::post(bridge_.dispatch, [self, id, cmd, args] {
      InvokeHandler handler;
      {
        std::lock_guard lock(self->bridge_.mutex);
        handler = self->bridge_.handler;
      }
      std::weak_ptr<Connection> weak = self;
      Responder respond = [weak, id](Outcome out) {
        if (auto conn = weak.lock()) conn->reply(id, out);
      };
      if (!handler || !handler(cmd, args, respond)) {
        self->reply(id, std::unexpected("Command " + cmd + " not found"));
      }
    });
  }

  Outcome framework(const std::string& op, const json& args) {
    if (!granted_operations().count(op)) return std::unexpected("not allowed: " + op);
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
      return args[key].get<std::string>();
    };
    if (op == "core:event.listen") {
      auto event = text_arg("event");
      if (!event) return std::unexpected(std::string("invalid args `event` for command `listen`"));
      return json(listen(*event));
    }
    if (op == "core:event.unlisten") {
      if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
        return std::unexpected(std::string("invalid args `eventId` for command `unlisten`"));
      }
      unlisten(args["eventId"].get<std::uint64_t>());
      return json(nullptr);
    }
    if (op == "core:event.emit" || op == "core:event.emit_to") {
      auto event = text_arg("event");
      if (!event) return std::unexpected(std::string("invalid args `event` for command `emit`"));
      json payload = args.contains("payload") ? args["payload"] : json(nullptr);
      if (auto owner = owner_.lock()) owner->emit(*event, payload);
      return json(nullptr);
    }
    if (op == "core:app.version") return json(kVersion);
    if (op == "core:app.name") return json(kProductName);
    if (op == "core:app.identifier") return json(kIdentifier);
    return std::unexpected(not_built_text(op));
  }

  Bridge::Impl& bridge_;
  std::weak_ptr<Bridge> owner_;
  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  std::mutex mutex_;
  std::map<std::uint64_t, std::string> listeners_;
};

http::response<http::string_body> plain(http::status status, const http::request<http::string_body>& req,
                                        const std::string& body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.body() = body;
  res.prepare_payload();
  return res;
}

// Host must name the bridge itself, the path must carry the token, and an Origin, when present
// (and for the WebSocket always), must be the bridge's own.
bool admitted(const Bridge::Impl& b, const http::request<http::string_body>& req, bool need_origin,
              std::string& rest) {
  if (req[http::field::host] != b.host()) return false;
  auto origin = req.find(http::field::origin);
  if (origin == req.end()) {
    if (need_origin) return false;
  } else if (origin->value() != b.origin()) {
    return false;
  }
  std::string_view target = req.target();
  std::string_view want = "/t/";
  if (target.substr(0, want.size()) != want) return false;
  target.remove_prefix(want.size());
  auto slash = target.find('/');
  if (slash == std::string_view::npos) return false;
  if (!same_secret(target.substr(0, slash), b.config.token)) return false;
  rest = std::string(target.substr(slash));
  auto q = rest.find_first_of("?#");
  if (q != std::string::npos) rest.erase(q);
  return true;
}

Awaitable<void> serve(std::shared_ptr<Bridge> owner, Bridge::Impl& b, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    error_code ec;
    stream.expires_after(std::chrono::seconds(60));
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::string rest;
    bool upgrade = websocket::is_upgrade(req);
    if (!admitted(b, req, upgrade, rest)) {
      auto res = plain(http::status::forbidden, req, "forbidden\n");
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (upgrade) {
      if (rest != "/bridge") {
        auto res = plain(http::status::not_found, req, "not found\n");
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      stream.expires_never();
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      ws.read_message_max(kMaxMessage);
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      auto conn = std::make_shared<Connection>(b, owner, std::move(ws));
      co_await conn->ws().async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      {
        std::lock_guard lock(b.mutex);
        b.connections.insert(conn);
      }
      co_await conn->run();
      co_return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = plain(http::status::method_not_allowed, req, "method not allowed\n");
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (rest == "/") rest = "/index.html";
    auto asset = b.config.assets.find(rest);
    if (asset == b.config.assets.end()) {
      auto res = plain(http::status::not_found, req, "not found\n");
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    auto body = decompress_asset(asset->second);
    http::response<http::string_body> res{body ? http::status::ok : http::status::internal_server_error,
                                          req.version()};
    res.set(http::field::content_type, body ? asset->second.content_type : "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", b.csp());
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.keep_alive(req.keep_alive());
    res.body() = body ? *body : body.error();
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    bool keep = res.keep_alive();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) co_return;
  }
}

// Holds the bridge until the acceptor is closed by stop().
Awaitable<void> accept_loop(std::shared_ptr<Bridge> owner, Bridge::Impl& b) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await b.acceptor.async_accept(asio::make_strand(b.io),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !b.acceptor.is_open()) co_return;
    if (ec) continue;
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve(owner, b, std::move(socket)), asio::detached);
  }
}

bool try_listen(tcp::acceptor& acceptor, std::uint16_t port, std::string& error) {
  error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    acceptor.close(ec);
    return false;
  }
  return true;
}

}  // namespace

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() = default;

std::expected<std::shared_ptr<Bridge>, std::string> Bridge::start(asio::io_context& io,
                                                                 asio::any_io_executor dispatch,
                                                                 BridgeConfig config) {
  if (config.token.size() < 32) return std::unexpected(std::string("bridge token too short"));
  auto impl = std::make_unique<Impl>(io, std::move(dispatch), std::move(config));
  std::string error;
  bool ok = impl->config.preferred_port != 0 && try_listen(impl->acceptor, impl->config.preferred_port, error);
  if (!ok && !try_listen(impl->acceptor, 0, error)) {
    return std::unexpected("cannot listen on 127.0.0.1: " + error);
  }
  impl->port = impl->acceptor.local_endpoint().port();
  auto bridge = std::shared_ptr<Bridge>(new Bridge(std::move(impl)));
  asio::co_spawn(bridge->impl_->acceptor.get_executor(),
                 accept_loop(bridge, *bridge->impl_), asio::detached);
  return bridge;
}

void Bridge::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void Bridge::emit(std::string_view event, const json& payload) {
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard lock(impl_->mutex);
    targets.assign(impl_->connections.begin(), impl_->connections.end());
  }
  std::string text;
  for (auto& conn : targets) {
    if (!conn->listens(event)) continue;
    if (text.empty()) {
      json msg = {{"kind", "event"}, {"event", std::string(event)}, {"payload", payload}};
      text = msg.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    conn->send(text);
  }
}

std::uint16_t Bridge::port() const { return impl_->port; }
std::string Bridge::origin() const { return impl_->origin(); }
std::string Bridge::page_url() const { return impl_->origin() + impl_->prefix() + "index.html"; }
std::string Bridge::socket_url() const { return "ws://" + impl_->host() + impl_->prefix() + "bridge"; }
std::string Bridge::content_security_policy() const { return impl_->csp(); }

void Bridge::stop() {
  if (!impl_) return;
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
  });
}

std::expected<std::string, std::string> new_bridge_token() {
  auto hex = vuk::platform::random_hex(32);
  if (!hex) return std::unexpected(hex.error().message);
  return *hex;
}

bool framework_operation_granted(std::string_view op) { return granted_operations().count(op) != 0; }

}  // namespace vuk_app
