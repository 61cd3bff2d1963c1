#include "version.hpp"

#include "vuk/build_info.hpp"

namespace vuk {

const char* program_version() { return build::version; }
const char* build_id() { return build::build_id; }

}  // namespace vuk
