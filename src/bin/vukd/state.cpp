#include "state.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "env.hpp"
#include "platform/runtime_dir.hpp"
#include "surfaces.hpp"

namespace vukd {

namespace fs = std::filesystem;

Daemon::Daemon(std::string pipe, fs::path data)
    : pipe_name(std::move(pipe)),
      data_dir(std::move(data)),
      start_time(unix_time_now()),
      events(data_dir / "event.seq"),
      token_record(fresh_token_record()) {}

std::shared_ptr<Daemon> new_daemon(const std::string& pipe_name) {
  fs::path dir = vuk::state_dir(pipe_name);
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // The data folder holds tokens and journals: it is ours alone.
  if (auto ok = vuk::platform::ensure_private_dir(dir); !ok) {
    std::fputs(fmt::format("[vukd] data folder {}: {}\n", dir.string(), ok.error().message).c_str(), stderr);
  }
  return std::make_shared<Daemon>(pipe_name, dir);
}

}  // namespace vukd
