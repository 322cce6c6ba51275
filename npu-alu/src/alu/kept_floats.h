// Scratch floats the calling thread keeps from one call to the next.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace npu_alu::alu {

// At least `count` floats of unspecified value, from storage the calling
// thread keeps for its later calls: fresh storage faulted its pages in on
// every call of a kernel run again and again (a packed operand, a padded
// input). Taken out of the thread's store for this object's life, so a call
// nested on the thread (in a wait for the pool's tasks) or a second scratch
// of the same call takes storage of its own. Given back on destruction; the
// store keeps a few, none over 64 MiB and 128 MiB in all, the rest freed.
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
