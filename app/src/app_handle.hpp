#pragma once
// The application handle that commands and background tasks carry: the asynchronous runtime
// they run on, the emitter of application events to every page, and the main window.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vuk_app {

namespace asio = boost::asio;
using json = nlohmann::json;

// Receives every application event; the bridge hands each one to the pages listening for it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json& payload) = 0;
};

class AppHandle {
 public:
  AppHandle(asio::any_io_executor executor, std::shared_ptr<EventSink> sink,
            std::function<void()> focus_main_window = {});

  // The asynchronous runtime's executor.
  const asio::any_io_executor& executor() const { return executor_; }

  // Emits an application event to every page; a failure to emit is dropped.
  void emit(std::string_view event, const json& payload) const;

  // Asks the window labelled "main" to take the keyboard focus, when there is one.
  void focus_main_window() const;

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<std::function<void()>> focus_;
};

}  // namespace vuk_app
