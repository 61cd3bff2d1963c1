#pragma once
// The loopback bridge between the pages and the native side: an HTTP server on 127.0.0.1 that
// serves the embedded front end, and one WebSocket per page that carries command invocations
// and application events. Every request must present the per-launch token in its path, the
// bridge's own Host, and (where a browser sends one, and always for the WebSocket) the bridge's
// own Origin; anything else is refused.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app_handle.hpp"
#include "assets.hpp"
#include "command_table.hpp"

namespace vuk_app {

// Handles one invocation by name: false when the name is unknown.
using InvokeHandler = std::function<bool(std::string_view name, const json& args, Responder respond)>;

struct BridgeConfig {
  std::uint16_t preferred_port = 0;  // 0: any free port
  std::string token;                 // per-launch secret carried in every path
  AssetTable assets;
};

class Bridge : public EventSink, public std::enable_shared_from_this<Bridge> {
 public:
  // Listens on 127.0.0.1 at the preferred port, or at a free one when that is taken.
  // `io` runs the connections; `dispatch` runs every invocation, one at a time.
  static std::expected<std::shared_ptr<Bridge>, std::string> start(asio::io_context& io,
                                                                   asio::any_io_executor dispatch,
                                                                   BridgeConfig config);
  ~Bridge() override;

  void set_invoke_handler(InvokeHandler handler);
  void emit(std::string_view event, const json& payload) override;

  std::uint16_t port() const;
  std::string origin() const;     // http://127.0.0.1:<port>
  std::string page_url() const;   // <origin>/t/<token>/index.html
  std::string socket_url() const; // ws://127.0.0.1:<port>/t/<token>/bridge
  std::string content_security_policy() const;

  void stop();

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A fresh per-launch token: 32 random bytes from the kernel as 64 hexadecimal digits.
std::expected<std::string, std::string> new_bridge_token();

// Whether a framework operation of the page ("core:event.listen", ...) is granted to it.
bool framework_operation_granted(std::string_view op);

}  // namespace vuk_app
