#pragma once
// A process table that tests fill by hand: families of made-up processes, reused ids and
// vanished processes, without forking anything.

#include <map>
#include <optional>
#include <string>

#include "process_observation.hpp"

namespace vuk::test {

class FakeProcessTable final : public vuk::ProcessTable {
 public:
  void add(uint32_t pid, std::optional<uint32_t> parent, uint64_t start_secs = 1000,
           std::optional<std::string> cwd = std::nullopt) {
    procs[pid] = vuk::ProcessEntry{pid, parent, start_secs};
    if (cwd) cwds[pid] = *cwd;
  }
  void remove(uint32_t pid) { procs.erase(pid); cwds.erase(pid); }

  std::map<uint32_t, vuk::ProcessEntry> snapshot_all() override {
    ++snapshots;
    return procs;
  }
  std::optional<vuk::ProcessEntry> refresh(uint32_t pid) override {
    auto it = procs.find(pid);
    if (it == procs.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> working_folder(uint32_t pid) override {
    if (!procs.count(pid)) return std::nullopt;
    auto it = cwds.find(pid);
    if (it == cwds.end()) return std::nullopt;
    return it->second;
  }

  std::map<uint32_t, vuk::ProcessEntry> procs;
  std::map<uint32_t, std::string> cwds;
  int snapshots = 0;
};

}  // namespace vuk::test
