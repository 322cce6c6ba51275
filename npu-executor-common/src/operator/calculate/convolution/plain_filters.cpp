#include "npu-executor-common/src/operator/calculate/convolution/plain_filters.h"

#include <cstring>

#include "npu-config/src/global_config.h"
#include "npu-utils/src/never_destroyed.h"

namespace npu_executor {

using npu_ir_common::Buffer;
using npu_ir_common::LabeledShape;
using npu_ir_common::Tensor;

namespace {

// Same shape, element type and bytes.
bool same_content(const Tensor& kept, const Tensor& given) {
  if (!(kept.shape() == given.shape()) || !(kept.element_type() == given.element_type()))
    return false;
  const auto a = kept.buffer().as_slice();
  const auto b = given.buffer().as_slice();
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// A copy of `t` in storage of its own: the caller's bytes may change.
Tensor own_copy(const Tensor& t) {
  Tensor copy = t;
  copy.buffer_mut() = Buffer::copy_bytes(t.buffer().as_slice());
  return copy;
}

}  // namespace

bool PlainFilterCache::Entry::holds(const Tensor& lowered, const LabeledShape& target,
                                    bool group_rounding, const npu_config::Config* config) const {
  return config_ == config && group_rounding_ == group_rounding && target_ == target &&
         same_content(lowered_, lowered);
}

npu_utils::Result<Tensor> PlainFilterCache::Entry::plain_bias(const Tensor& lowered,
                                                              std::uint64_t groups,
                                                              std::uint64_t per_group) const {
  {
    const npu_utils::MutexLock lock(mutex_);
    if (bias_lowered_ && bias_groups_ == groups && bias_per_group_ == per_group &&
        same_content(*bias_lowered_, lowered))
      return bias_plain_;
  }
  // Unlowered from the kept copy, so whatever the plain bias shares is ours.
  Tensor kept = own_copy(lowered);
  Tensor plain = kept;
  TRY(plain.unlower_bias(groups, per_group));
  const npu_utils::MutexLock lock(mutex_);
  bias_lowered_ = std::move(kept);
  bias_groups_ = groups;
  bias_per_group_ = per_group;
  bias_plain_ = plain;
  return plain;
}

npu_utils::Result<std::shared_ptr<const PlainFilterCache::Entry>> PlainFilterCache::entry(
    const Tensor& lowered, const LabeledShape& target, bool group_rounding) {
  const npu_config::Config* config = &npu_config::global_config();
  const auto find = [&]() REQUIRES(mutex_) -> std::shared_ptr<const Entry> {
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
      if (!(*at)->holds(lowered, target, group_rounding, config)) continue;
      entries_.splice(entries_.begin(), entries_, at);
      return entries_.front();
    }
    return nullptr;
  };
  {
    const npu_utils::MutexLock lock(mutex_);
    if (std::shared_ptr<const Entry> kept = find()) return kept;
    ++unlowerings_;
  }
  // Unlowered outside the lock, so other filters are served meanwhile, and
  // from the entry's own copy: whatever the unlowering shares with its
  // input is then the entry's.
  auto made = std::make_shared<Entry>();
  made->lowered_ = own_copy(lowered);
  Tensor plain = made->lowered_;
  TRY(plain.unlower_filter(target, group_rounding));
  made->target_ = target;
  made->group_rounding_ = group_rounding;
  made->config_ = config;
  made->bytes_ = lowered.buffer().len() + plain.buffer().len() + 4 * plain.volume();
  made->plain_ = std::move(plain);

  const npu_utils::MutexLock lock(mutex_);
  // Another call may have kept the same filter while this one unlowered it.
  if (std::shared_ptr<const Entry> kept = find()) return kept;
  if (made->bytes_ > capacity_) return std::shared_ptr<const Entry>(std::move(made));
  while (bytes_ + made->bytes_ > capacity_ && !entries_.empty()) {
    bytes_ -= entries_.back()->bytes_;
    entries_.pop_back();
  }
  bytes_ += made->bytes_;
  entries_.push_front(std::move(made));
  return entries_.front();
}

std::size_t PlainFilterCache::size() const {
  const npu_utils::MutexLock lock(mutex_);
  return entries_.size();
}

std::uint64_t PlainFilterCache::kept_bytes() const {
  const npu_utils::MutexLock lock(mutex_);
  return bytes_;
}

std::uint64_t PlainFilterCache::unlowerings() const {
  const npu_utils::MutexLock lock(mutex_);
  return unlowerings_;
}

PlainFilterCache& plain_filter_cache() {
  // Never destroyed: threads may still read it while the process exits.
  static npu_utils::NeverDestroyed<PlainFilterCache> cache(std::uint64_t{64} << 20);
  return cache.get();
}

}  // namespace npu_executor
