// `PlainFilterCache`: the plain filters of lowered convolutions, each
// unlowered once and kept for later calls with the same filter, with the
// prepared kernel and plain bias of its last quantised call. The general
// unlowering walks
// the lowered layout axis by axis and costs more than a slice's share of the
// convolution, while a program's filters are the same bytes on every run.
//
// Entries are found by the lowered filter's whole content: shape, element
// type, every byte and the chip configuration that laid it out. A filter
// written in place, or other bytes at an address an old filter had, never
// meets a stale entry. The least recently used entries go once the bytes
// kept pass the capacity; results never depend on what is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-alu/src/requant_params.h"
#include "npu-config/src/config.h"
#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"
#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"

namespace npu_executor {

class PlainFilterCache {
 public:
  // What a quantised kernel is prepared from besides the filter.
  struct KernelKey {
    npu_alu::ConvRequantParams params;
    std::vector<std::int32_t> bias;
    std::array<std::size_t, 2> stride{}, dilation{};
    std::size_t groups = 0;
    friend bool operator==(const KernelKey&, const KernelKey&) = default;
  };

  class Entry {
   public:
    // The filter as `Tensor::unlower_filter` gives it.
    const npu_ir_common::Tensor& plain() const { return plain_; }

    // The bias `lowered` as `Tensor::unlower_bias(groups, per_group)` gives
    // it: the one kept from the last call with the same lowered bias (shape,
    // element type, every byte) and counts, else unlowered now and kept in
    // its place. Errors are the unlowering's and are not kept. A filter's
    // bias is the same on every run, and its general unlowering costs about
    // as much as a small slice's convolution.
    [[nodiscard]] npu_utils::Result<npu_ir_common::Tensor> plain_bias(
        const npu_ir_common::Tensor& lowered, std::uint64_t groups, std::uint64_t per_group) const;

    // The kernel prepared from this filter and `key`: the one kept from an
    // earlier call with an equal key, else `make()`'s, kept on success in
    // place of the last. Errors are `make`'s and are not kept.
    template <typename T, typename Make>
    npu_utils::Result<npu_alu::PreparedQuantizedConv2d<T>> kernel(const KernelKey& key,
                                                                  Make&& make) const {
      {
        const npu_utils::MutexLock lock(mutex_);
        if (const auto* kept = std::get_if<npu_alu::PreparedQuantizedConv2d<T>>(&kernel_);
            kept != nullptr && kernel_key_ == key)
          return *kept;
      }
      npu_alu::PreparedQuantizedConv2d<T> made = TRY(std::forward<Make>(make)());
      const npu_utils::MutexLock lock(mutex_);
      kernel_ = made;
      kernel_key_ = key;
      return made;
    }

   private:
    friend class PlainFilterCache;
    bool holds(const npu_ir_common::Tensor& lowered, const npu_ir_common::LabeledShape& target,
               bool group_rounding, const npu_config::Config* config) const;

    npu_ir_common::Tensor lowered_;  // a copy of its own: the caller's bytes may change
    npu_ir_common::LabeledShape target_;
    bool group_rounding_ = false;
    const npu_config::Config* config_ = nullptr;  // one record per distinct configuration
    npu_ir_common::Tensor plain_;
    std::uint64_t bytes_ = 0;
    mutable npu_utils::Mutex mutex_;
    mutable KernelKey kernel_key_ GUARDED_BY(mutex_);
    mutable std::variant<std::monostate, npu_alu::PreparedQuantizedConv2d<std::uint8_t>,
                         npu_alu::PreparedQuantizedConv2d<std::int8_t>>
        kernel_ GUARDED_BY(mutex_);
    // The last bias: a copy of the lowered one, its counts and its plain
    // form (a few kilobytes beside the filter, not counted).
    mutable std::optional<npu_ir_common::Tensor> bias_lowered_ GUARDED_BY(mutex_);
    mutable std::uint64_t bias_groups_ GUARDED_BY(mutex_) = 0;
    mutable std::uint64_t bias_per_group_ GUARDED_BY(mutex_) = 0;
    mutable npu_ir_common::Tensor bias_plain_ GUARDED_BY(mutex_);
  };

  explicit PlainFilterCache(std::uint64_t capacity_bytes) : capacity_(capacity_bytes) {}
  PlainFilterCache(const PlainFilterCache&) = delete;
  PlainFilterCache& operator=(const PlainFilterCache&) = delete;

  // The entry of `lowered` unlowered to `target` (as
  // `Tensor::unlower_filter(target, group_rounding)`): a kept one, or one
  // unlowered now and kept unless it alone passes the capacity. Errors are
  // the unlowering's and are not kept.
  [[nodiscard]] npu_utils::Result<std::shared_ptr<const Entry>> entry(
      const npu_ir_common::Tensor& lowered, const npu_ir_common::LabeledShape& target,
      bool group_rounding);

  std::size_t size() const;
  // Bytes counted against the capacity: each entry's lowered copy and plain
  // filter, and four bytes per plain element for its prepared kernel.
  std::uint64_t kept_bytes() const;
  // Filters unlowered since the cache was made (the calls it did not serve).
  std::uint64_t unlowerings() const;

 private:
  const std::uint64_t capacity_;
  mutable npu_utils::Mutex mutex_;
  // The most recently used first.
  std::list<std::shared_ptr<const Entry>> entries_ GUARDED_BY(mutex_);
  std::uint64_t bytes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t unlowerings_ GUARDED_BY(mutex_) = 0;
};

// The cache the lowered convolutions of the process share (64 MiB).
PlainFilterCache& plain_filter_cache();

}  // namespace npu_executor
