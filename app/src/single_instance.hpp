#pragma once
// One running application per user: the first launch holds a lock and listens on a private
// socket; a later launch hands its arguments and working folder to it and ends.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_handle.hpp"

namespace vuk_app {

class SingleInstance {
 public:
  enum class Role { First, HandedOver };

  // Takes the lock, or hands `args` to the running instance. The error is for the owner.
  static std::expected<std::pair<Role, std::unique_ptr<SingleInstance>>, std::string> claim(
      const std::vector<std::string>& args);
  ~SingleInstance();

  // Listens for later launches; each one calls `on_launch` with its arguments and folder.
  void serve(asio::any_io_executor ex,
             std::function<void(std::vector<std::string> args, std::string cwd)> on_launch);

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vuk_app
