#pragma once
// Lane discovery: which daemon lane the tool runs under when VUK_SOCKET is unset.

#include "client.hpp"

namespace vuk::tool {

// Runs discovery under its deadline; never ends the process.
LaneChoice discover_lane();

}  // namespace vuk::tool
