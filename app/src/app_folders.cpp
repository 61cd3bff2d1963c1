#include "app_folders.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/known_folders.hpp"

namespace vuk_app {

std::filesystem::path app_data_dir() {
  return vuk::platform::local_app_data_dir().value_or(std::filesystem::path(".")) / "vuk-app";
}

std::filesystem::path webview_data_dir() { return app_data_dir() / "webview"; }

namespace {
std::filesystem::path port_file() { return app_data_dir() / "bridge-port"; }
}  // namespace

std::optional<std::uint16_t> load_bridge_port() {
  std::ifstream in(port_file());
  unsigned long value = 0;
  if (!(in >> value) || value < 1024 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void store_bridge_port(std::uint16_t port) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir(), ec);
  auto tmp = port_file();
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return;
  }
  std::filesystem::rename(tmp, port_file(), ec);
  if (ec) std::filesystem::remove(tmp, ec);
}

}  // namespace vuk_app
