#include "lane_fallback.hpp"

namespace vuk::tool {

LaneChoice discover_lane() {
  // Discovery from the lane epoch files is not built yet: the run keeps the default socket,
  // and lane-aware commands say so.
  return LaneChoice{std::nullopt, "lane discovery is not built yet"};
}

}  // namespace vuk::tool
