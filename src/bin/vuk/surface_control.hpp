#pragma once
// The surface commands that list, create, rename, resize, mark and end surfaces: one daemon
// request each and a fixed output line. Their command lines join the definition table with
// the rest of the surface lifecycle commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/record.hpp"
#include "client.hpp"

namespace vuk::tool {

// surface.list, one tab-separated line per row.
std::expected<void, std::string> run_list();

// The new-surface command line carries exactly the create request's parameters.
using NewSurfaceArgs = cli::NewSurface;
// surface.create; prints the new surface's reference.
std::expected<void, std::string> run_new_surface(const NewSurfaceArgs& args);

// The title rule: control characters (below 32, and 127 to 159) dropped, white space trimmed,
// at most 120 characters; the empty title asks for the automatic one.
std::expected<std::string, std::string> clean_title(const std::string& title);

// surface.rename with a cleaned title.
std::expected<void, std::string> run_set_title(std::uint64_t surface_id, const std::string& cleaned_title);

std::expected<void, std::string> run_resize(std::uint64_t surface_id, std::uint16_t rows, std::uint16_t cols);
std::expected<void, std::string> run_quiesce(std::uint64_t surface_id, bool on);
// `reference` is printed back as typed.
std::expected<void, std::string> run_close_surface(bool reap, const std::string& reference, std::uint64_t surface_id);

// These print their own "error: ..." line: 0 reclaimed, 7 refused by the daemon, 1 otherwise.
int run_reap_surface(const std::string& reference);
int run_reap_due(const std::string& reference);

}  // namespace vuk::tool
