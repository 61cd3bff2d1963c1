#pragma once
// `send` and `send-key`: typing text and named keys into panes through the daemon, with one
// retry through the queue when a person is typing, and one exact output line per reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/record.hpp"
#include "client.hpp"

namespace vuk::tool {

// The body of `send`: standard input or a file (one trailing line end removed; empty or blank
// refused), else the words joined by single blanks.
std::expected<std::string, std::string> read_send_body(const cli::Send& args);

// Resolves the targets and sends; success or the failure text for the dispatcher.
std::expected<void, std::string> run_send(const cli::Send& args);
std::expected<void, std::string> run_send_key(const cli::SendKey& args);

// The `from` of send: the caller's surface id when VUK_SURFACE_ID parses, else "cli:<label>".
Json sender_from_value();

// Adds from = "cli:<label>" unless VUK_SURFACE_ID parses (the daemon then knows the pane).
Json sender_label(Json params, const std::string& default_label);

// An authoritative Return through a given socket, without autostart.
std::expected<void, std::string> send_return_on_socket(const std::string& socket, std::optional<Seconds> timeout,
                                                       std::uint64_t surface_id);

// A refused recovery write rewritten for the operator.
std::string recover_refusal_text(const std::string& text);

// True when a daemon refusal says a person is typing in the pane.
bool is_typing_refusal(const std::string& text);

}  // namespace vuk::tool
