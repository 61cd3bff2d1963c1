#include "bridge.hpp"

#include <brotli/encode.h>

#include <fstream>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app_test_support.hpp"

namespace vuk_app {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;


Asset compress(const std::string& text, std::vector<std::uint8_t>& store, const char* type) {
  store.resize(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t n = store.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &n, store.data());
  store.resize(n);
  return Asset{type, store.data(), n, text.size()};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeConfig cfg;
    cfg.token = std::string(64, 'a');
    cfg.assets["/index.html"] = compress(page, page_store, "text/html; charset=utf-8");
    cfg.assets["/main.js"] = compress("console.log(1)", js_store, "text/javascript; charset=utf-8");
    auto b = Bridge::start(rt.io(), rt.io().get_executor(), cfg);
    ASSERT_TRUE(b) << b.error();
    bridge = *b;
    app = std::make_unique<AppHandle>(rt.io().get_executor(), bridge);
    bridge->set_invoke_handler([this](std::string_view name, const json& a, Responder r) {
      return invoke_dispatch(*app, name, a, std::move(r));
    });
  }
  void TearDown() override { bridge->stop(); }

  http::response<http::string_body> get(const std::string& target, const std::string& host,
                                        const std::string& origin = "") {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bridge->port()));
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host);
    if (!origin.empty()) req.set(http::field::origin, origin);
    http::write(s, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res;
  }

  std::string host() { return "127.0.0.1:" + std::to_string(bridge->port()); }
  std::string prefix() { return "/t/" + std::string(64, 'a') + "/"; }

  // A page's socket; throws when the upgrade is refused.
  struct Page {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    json call(const json& msg) {
      ws.write(asio::buffer(msg.dump()));
      for (;;) {
        json m = next();
        if (m["kind"] == "reply" && m["id"] == msg["id"]) return m;
      }
    }
    json next() {
      beast::flat_buffer buf;
      ws.read(buf);
      return json::parse(beast::buffers_to_string(buf.data()));
    }
  };
  std::unique_ptr<Page> open_page(const std::string& origin, const std::string& path) {
    auto p = std::make_unique<Page>();
    p->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), bridge->port()));
    p->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    p->ws.handshake(host(), path);
    return p;
  }

  std::string page = "<!doctype html><title>vuk</title>";
  std::vector<std::uint8_t> page_store, js_store;
  test::Runtime rt;
  std::shared_ptr<Bridge> bridge;
  std::unique_ptr<AppHandle> app;
};

TEST_F(BridgeTest, ServesAssetsOnlyWithTheTokenHostAndOrigin) {
  auto ok = get(prefix() + "index.html", host());
  EXPECT_EQ(ok.result(), http::status::ok);
  EXPECT_EQ(ok.body(), page);
  EXPECT_EQ(ok[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(std::string(ok["Content-Security-Policy"]).find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(get(prefix() + "main.js", host(), bridge->origin()).body(), "console.log(1)");
  EXPECT_EQ(get(prefix(), host()).body(), page);

  struct Case {
    std::string target, host, origin;
    http::status status;
  };
  const Case refused[] = {
      {"/index.html", host(), "", http::status::forbidden},
      {"/t/" + std::string(64, 'b') + "/index.html", host(), "", http::status::forbidden},
      {"/t/" + std::string(63, 'a') + "/index.html", host(), "", http::status::forbidden},
      {prefix() + "index.html", "evil.example:80", "", http::status::forbidden},
      {prefix() + "index.html", host(), "http://evil.example", http::status::forbidden},
      {prefix() + "index.html", host(), "null", http::status::forbidden},
      {prefix() + "secret.txt", host(), "", http::status::not_found},
  };
  for (const auto& c : refused) EXPECT_EQ(get(c.target, c.host, c.origin).result(), c.status) << c.target;
}

TEST_F(BridgeTest, SocketNeedsTheTokenAndTheBridgesOwnOrigin) {
  EXPECT_NO_THROW(open_page(bridge->origin(), prefix() + "bridge"));
  EXPECT_ANY_THROW(open_page("", prefix() + "bridge"));
  EXPECT_ANY_THROW(open_page("http://evil.example", prefix() + "bridge"));
  EXPECT_ANY_THROW(open_page(bridge->origin(), "/t/" + std::string(64, 'c') + "/bridge"));
}

TEST_F(BridgeTest, InvokesCommandsAndRefusesWhatIsNotGranted) {
  auto p = open_page(bridge->origin(), prefix() + "bridge");
  auto unknown = p->call({{"kind", "invoke"}, {"id", 1}, {"cmd", "Open_Path"}, {"args", json::object()}});
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "Command Open_Path not found");
  auto not_built = p->call({{"kind", "invoke"}, {"id", 2}, {"cmd", "app_version"}});
  EXPECT_EQ(not_built["error"], "not_built: app_version");
  auto version = p->call({{"kind", "invoke"}, {"id", 3}, {"cmd", "core:app.version"}});
  EXPECT_EQ(version["value"], "0.15.5");
  for (const char* op : {"core:window.set_size", "core:webview.create_webview", "core:window.set_position",
                         "core:shell.open", "core:app.versionx"}) {
    auto refused = p->call({{"kind", "invoke"}, {"id", 4}, {"cmd", op}});
    EXPECT_EQ(refused["ok"], false) << op;
    EXPECT_EQ(refused["error"], std::string("not allowed: ") + op);
  }
  auto args = p->call({{"kind", "invoke"}, {"id", 5}, {"cmd", "dept_purge_preview_by_socket"}, {"args", json::object()}});
  EXPECT_EQ(args["error"],
            "invalid args `socket` for command `dept_purge_preview_by_socket`: command dept_purge_preview_by_socket "
            "missing required key socket");
}

TEST_F(BridgeTest, EventsReachOnlyTheListeningPagesUntilTheyUnlisten) {
  auto a = open_page(bridge->origin(), prefix() + "bridge");
  auto b = open_page(bridge->origin(), prefix() + "bridge");
  auto listen = a->call({{"kind", "invoke"}, {"id", 1}, {"cmd", "core:event.listen"}, {"args", {{"event", "daemon-ready"}}}});
  ASSERT_EQ(listen["ok"], true);
  b->call({{"kind", "invoke"}, {"id", 1}, {"cmd", "core:event.listen"}, {"args", {{"event", "other"}}}});
  app->emit("daemon-ready", nullptr);
  app->emit("other", "x");
  auto first = a->next();
  EXPECT_EQ(first, json::parse(R"({"kind":"event","event":"daemon-ready","payload":null})"));
  EXPECT_EQ(b->next()["event"], "other");  // b never sees daemon-ready
  // A page's emit goes to every listening page.
  a->call({{"kind", "invoke"}, {"id", 2}, {"cmd", "core:event.emit"}, {"args", {{"event", "other"}, {"payload", 7}}}});
  EXPECT_EQ(b->next()["payload"], 7);
  auto un = a->call({{"kind", "invoke"}, {"id", 3}, {"cmd", "core:event.unlisten"},
                     {"args", {{"event", "daemon-ready"}, {"eventId", listen["value"]}}}});
  EXPECT_EQ(un["ok"], true);
  app->emit("daemon-ready", nullptr);
  app->emit("other", 8);
  EXPECT_EQ(b->next()["payload"], 8);
  auto after = a->call({{"kind", "invoke"}, {"id", 4}, {"cmd", "core:app.name"}});
  EXPECT_EQ(after["value"], "vuk");  // no daemon-ready arrived before this reply
}

}  // namespace
}  // namespace vuk_app

#include "app_folders.hpp"
#include "support/test_env.hpp"

namespace vuk_app {
namespace {

TEST(BridgePort, KeptBetweenLaunchesWithAFallbackWhenTaken) {
  vuk::test::TempDir dir;
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  EXPECT_EQ(load_bridge_port(), std::nullopt);
  test::Runtime rt;
  BridgeConfig cfg;
  cfg.token = std::string(64, 'a');
  auto first = Bridge::start(rt.io(), rt.io().get_executor(), cfg);
  ASSERT_TRUE(first) << first.error();
  store_bridge_port((*first)->port());
  EXPECT_EQ(load_bridge_port(), (*first)->port());
  EXPECT_EQ((*first)->origin(), "http://127.0.0.1:" + std::to_string((*first)->port()));

  // The kept port is taken (by the first bridge): the second one listens elsewhere.
  cfg.preferred_port = *load_bridge_port();
  auto second = Bridge::start(rt.io(), rt.io().get_executor(), cfg);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*second)->port(), (*first)->port());
  (*first)->stop();
  (*second)->stop();

  // A short token is refused outright.
  cfg.token = "abc";
  EXPECT_FALSE(Bridge::start(rt.io(), rt.io().get_executor(), cfg));
  std::ofstream(app_data_dir() / "bridge-port") << "80\n";  // below 1024: not kept
  EXPECT_EQ(load_bridge_port(), std::nullopt);
}

}  // namespace
}  // namespace vuk_app
