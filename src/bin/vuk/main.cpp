#include <string>
#include <vector>

#include "entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vuk::tool::cli_main(args);
}
