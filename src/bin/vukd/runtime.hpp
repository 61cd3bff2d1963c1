#pragma once
// The daemon's blocking pool: threads for work that may block (request dispatch, pack
// recovery), so the runtime's worker threads never wait on a slow handler. Sized so that
// all dispatch permits can run at once with room for start-up work beside them.

#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vukd {

inline constexpr std::size_t kBlockingPoolThreads = 136;

// The process's blocking pool, created on first use.
boost::asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes the awaiting task with its result, or with the
// exception it ended by. The job runs to its end even when the awaiting task has gone.
template <class F>
boost::asio::awaitable<std::tuple<std::exception_ptr, std::invoke_result_t<F&>>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  namespace asio = boost::asio;
  auto token = asio::as_tuple(asio::use_awaitable);
  co_return co_await asio::async_initiate<decltype(token), void(std::exception_ptr, R)>(
      [](auto handler, F job) {
        asio::post(blocking_pool(), [job = std::move(job), handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          R result{};
          try {
            result = job();
          } catch (...) {
            error = std::current_exception();
          }
          // Let go of what the job holds (its dispatch permit among it) before resuming.
          { F done = std::move(job); }
          auto ex = asio::get_associated_executor(handler);
          asio::dispatch(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
            std::move(handler)(error, std::move(result));
          });
        });
      },
      token, std::move(f));
}

}  // namespace vukd
