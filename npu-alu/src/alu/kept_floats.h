// Scratch floats the process keeps from one call to the next.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace npu_alu::alu {

// At least `count` floats of unspecified value, from storage the process
// keeps for later calls: fresh storage faulted its pages in on every call of
// a kernel run again and again (a packed operand, a padded input). Taken out
// of the store for this object's life, so a call nested on the thread (in a
// wait for the pool's tasks), a second scratch of the same call or a call on
// another thread takes storage of its own. Given back on destruction; the
// store keeps a few, none over 64 MiB and 128 MiB in all, the rest freed.
// One store for every thread: the pool's threads take turns at a model's
// products, and a store each kept a copy of the same scratch on every thread
// that ever ran one, the process growing run after run as they did.
class KeptFloats {
 public:
  explicit KeptFloats(std::size_t count);
  KeptFloats(KeptFloats&& other) noexcept = default;
  KeptFloats& operator=(KeptFloats&&) = delete;
  ~KeptFloats();

  float* data() { return floats_.data(); }
  const float* data() const { return floats_.data(); }
  std::span<float> first(std::size_t count) { return std::span(floats_).first(count); }

 private:
  std::vector<float> floats_;
};

}  // namespace npu_alu::alu
