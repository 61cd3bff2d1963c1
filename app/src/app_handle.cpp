#include "app_handle.hpp"

namespace vuk_app {

AppHandle::AppHandle(asio::any_io_executor executor, std::shared_ptr<EventSink> sink,
                     std::function<void()> focus_main_window)
    : executor_(std::move(executor)),
      sink_(std::move(sink)),
      focus_(std::make_shared<std::function<void()>>(std::move(focus_main_window))) {}

void AppHandle::emit(std::string_view event, const json& payload) const {
  if (!sink_) return;
  try {
    sink_->emit(event, payload);
  } catch (...) {
    // An event that cannot be delivered is dropped; the sender goes on.
  }
}

void AppHandle::focus_main_window() const {
  if (focus_ && *focus_) (*focus_)();
}

}  // namespace vuk_app
