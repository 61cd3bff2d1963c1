#pragma once
// `surface.attach` on the connection: after the acknowledgement, the redraw of the pane's
// screen and then its raw output, byte for byte, until the pane goes. The connection ends with
// the attach.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "connection.hpp"
#include "dispatch.hpp"

namespace vukd {

struct Daemon;
struct Surface;

boost::asio::awaitable<void> stream_attach(Stream& stream, std::shared_ptr<Daemon> daemon, Attach order);

// Writes one chunk: each write has 5 s; when they pass, the write goes on in 1 s steps while
// the pane is alive and registered. False when the attach must end.
boost::asio::awaitable<bool> send_attach_chunk(Stream& stream, Daemon& daemon,
                                               const std::shared_ptr<Surface>& surface,
                                               std::string_view bytes);

}  // namespace vukd
