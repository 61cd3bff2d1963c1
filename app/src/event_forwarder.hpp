#pragma once
// Forwards every daemon's event stream to the pages as `daemon-event`, one long-lived task per
// socket, reconnecting after a second and asking for the events after the last `seq` it saw.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "pipe_client.hpp"

namespace vuk_app {

// 16 lowercase hexadecimal digits: SipHash-1-3 (zero keys) of the path's bytes and 0xFF.
std::string socket_event_tag(std::string_view socket_path);

// The `events.stream` request line asking for the events after `after_seq` (null: none).
std::string events_stream_line(std::optional<std::uint64_t> after_seq);

struct ForwarderTiming {
  std::chrono::milliseconds pause{1000};  // between two attempts
  unsigned give_up_after = 30;            // consecutive attempts that could not connect
};

// Starts the forwarder of that socket unless one is running for the same path text.
void start_event_forwarder(const AppHandle& app, const SocketName& socket,
                           ForwarderTiming timing = {});

// Whether a forwarder task currently owns the path.
bool event_forwarder_running(const std::string& socket_path);

// Starts a forwarder for every department of the registry; never fails.
void ensure_dept_forwarders(const AppHandle& app);

}  // namespace vuk_app
