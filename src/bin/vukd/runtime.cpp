#include "runtime.hpp"

namespace vukd {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(kBlockingPoolThreads);
  return pool;
}

}  // namespace vukd
