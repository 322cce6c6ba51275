// An Asio executor over an asynchronous runtime's blocking pool: what the
// threaded NPU API posts its operand sends to, so that they run beside the
// other blocking jobs (and within the pool's bound) instead of on a worker.
#pragma once

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"

namespace oskavel_rt_core::driver {

class PoolExecutor {
 public:
  explicit PoolExecutor(async_runtime::AsyncRuntime* runtime) : runtime_(runtime) {}

  // Never runs `f` on the calling thread. A pool that has stopped drops it.
  template <typename F>
  void execute(F f) const {
    (void)runtime_->blocking_pool().submit(std::move(f));
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return runtime_->context();
  }
  static constexpr asio::execution::blocking_t::never_t query(
      asio::execution::blocking_t) noexcept {
    return {};
  }
  PoolExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  PoolExecutor prefer(asio::execution::blocking_t::possibly_t) const { return *this; }
  PoolExecutor prefer(asio::execution::outstanding_work_t::tracked_t) const { return *this; }
  PoolExecutor prefer(asio::execution::outstanding_work_t::untracked_t) const { return *this; }
  PoolExecutor prefer(asio::execution::relationship_t::fork_t) const { return *this; }
  PoolExecutor prefer(asio::execution::relationship_t::continuation_t) const { return *this; }

  friend bool operator==(const PoolExecutor& a, const PoolExecutor& b) noexcept {
    return a.runtime_ == b.runtime_;
  }
  friend bool operator!=(const PoolExecutor& a, const PoolExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  async_runtime::AsyncRuntime* runtime_;
};

}  // namespace oskavel_rt_core::driver
