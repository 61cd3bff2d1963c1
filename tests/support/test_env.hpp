#pragma once
// Shared helpers for tests: temporary folders and running programs with captured output.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vuk::test {

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct RunOptions {
  // Environment of the child: the test's own environment with these overrides applied;
  // an override whose value is nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
  double timeout_seconds = 30;
};

// Runs argv[0] (a path) with the given arguments and waits for it, capturing both streams.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The environment of the current process with overrides applied, as "NAME=value" entries.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& overrides);

}  // namespace vuk::test
