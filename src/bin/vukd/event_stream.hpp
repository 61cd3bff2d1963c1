#pragma once
// `events.stream`: a connection that carries the daemon's events. The client gets an
// acknowledgement, a gap notice when events it asked to resume from are lost, the retained
// events after its resume point, then every new event as it happens (filtered by name and
// category), a heartbeat every 15 seconds, and a notice when it read too slowly to keep up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "connection.hpp"
#include "dispatch.hpp"

namespace vukd {

struct Daemon;

inline constexpr int kHeartbeatSecs = 15;

// Reads the request's parameters ("after_seq", "names", "categories") and builds the
// acknowledgement from the bus's ring.
EventStream events_stream_outcome(Daemon& daemon, const nlohmann::json& params);

// The resume point: a non-negative integer, or a text of decimal digits with an optional
// leading "+" that fits 64 bits; anything else counts as absent.
std::optional<std::uint64_t> read_after_seq(const nlohmann::json& params);

// The last lost sequence number after resume point `after`, given the ring's bounds; the
// events after..=that are gone when it is greater than `after`.
std::uint64_t last_lost_seq(std::optional<std::uint64_t> oldest, std::uint64_t latest);

// True when the event's name is in `names` (or `names` is empty) and its category is in
// `categories` (or `categories` is empty).
bool event_matches_filter(const nlohmann::json& event, const std::vector<std::string>& names,
                          const std::vector<std::string>& categories);

// Runs the stream on the connection until a write fails. `heartbeat` is 15 s outside tests.
boost::asio::awaitable<void> stream_events(Stream& stream, std::shared_ptr<Daemon> daemon, EventStream order,
                                           std::chrono::milliseconds heartbeat = std::chrono::seconds(kHeartbeatSecs));

}  // namespace vukd
