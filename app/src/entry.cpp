#include "entry.hpp"

#include <fstream>

#include "app_info.hpp"

namespace vuk_app {

std::optional<std::string> probe_path(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "--vuk-probe") return args[1];
  return std::nullopt;
}

int answer_probe(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return 3;
  out << kPackageName << ' ' << kVersion;
  out.flush();
  return out ? 0 : 3;
}

}  // namespace vuk_app
