#pragma once
// Sets and removes environment variables for the length of a test and restores them after.
// Only for single-threaded test code: setenv is not safe while other threads run.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace vuk::test {

class ScopedEnv {
 public:
  // nullopt removes the variable; a text (possibly empty) sets it.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace vuk::test
