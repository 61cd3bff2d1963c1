#pragma once
// The application's own folders and the bridge port it keeps between launches, so that the
// page's origin (and with it its stored layout and preferences) stays the same.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vuk_app {

// <local application data>/vuk-app
std::filesystem::path app_data_dir();
// The fixed data folder of the window's web view.
std::filesystem::path webview_data_dir();

// The port kept from an earlier launch, when there is a valid one.
std::optional<std::uint16_t> load_bridge_port();
// Keeps the port for the next launch (best effort, written atomically).
void store_bridge_port(std::uint16_t port);

}  // namespace vuk_app
