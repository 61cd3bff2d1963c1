#include <cstdio>

#include "version.hpp"

int main() {
  std::printf("vuk %s (build %s)\n", vuk::program_version(), vuk::build_id());
  return 0;
}
