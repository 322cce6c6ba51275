// The calculator double's kinds and modes.
#include "oskavel-rt-core/tests/driver/cpu_double.h"

#include <algorithm>

#include <fmt/format.h>

#include "npu-ir/src/common/operator/kinds/elementwise.h"
#include "npu-ir/src/common/operator/kinds/sub_model.h"
#include "oskavel-rt-core/src/npu/host_buffer.h"

namespace oskavel_rt_core::testing {

using npu_executor::OperatorOutput;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorMap;

// Answers operator calculations with byte arithmetic a test can work out by hand. The constructor
// installs calculate as the process's operator executor, and calculate reads the mode, may fail or
// wait, then picks the kind and mostly leaves the bytes to bytewise. guard_ is the last member
// declared, so the mode, lock and flag that the callback uses exist before it is installed and
// outlive it.
CpuDouble::CpuDouble()
    : guard_(npu_executor::operator_executor().override_with(
          [this](const npu_ir::OperatorOption& option, const TensorMap& tensors,
                 const npu_executor::OperatorContext&) { return calculate(option, tensors); })) {}

// Wakes stalled calculations before the members go; otherwise a test that ends in a stall mode
// would leave a thread waiting for good.
CpuDouble::~CpuDouble() {
  release();
}

// A calculation already waiting stays stalled whatever the new mode is, since its wait looks at
// released_ alone.
void CpuDouble::set_mode(Mode mode) {
  mode_ = mode;
}

void CpuDouble::release() {
  {
    // The flag changes under the lock, so a waiter cannot test it, miss the notification and then
    // sleep. It is not set back, so one release ends stalling for this double.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

namespace {

// With rhs set, adds the two tensors byte by byte and ignores plus; with rhs null, adds plus to
// each byte. Sums wrap at 256: 250 + 10 gives 4. The work is done on a copy, so the input tensor
// keeps its bytes.
npu_utils::Result<OperatorOutput> bytewise(const TensorMap& tensors, TensorIndex lhs,
                                           const TensorIndex* rhs, TensorIndex out,
                                           std::uint8_t plus = 1) {
  auto a = tensors.get(lhs);
  if (!a) return std::unexpected(a.error());
  std::vector<std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>((*a)->buffer().data()),
      reinterpret_cast<const std::uint8_t*>((*a)->buffer().data()) + (*a)->buffer().len());
  if (rhs != nullptr) {
    auto b = tensors.get(*rhs);
    if (!b) return std::unexpected(b.error());
    // The loop below reads as many bytes from the second tensor as the first one has.
    if ((*b)->buffer().len() != bytes.size()) return npu_utils::fail("double: lengths differ");
    auto* other = reinterpret_cast<const std::uint8_t*>((*b)->buffer().data());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(bytes[i] + other[i]);
  } else {
    for (auto& v : bytes) v = std::uint8_t(v + plus);
  }
  // In a block of the shared pool, as the calculator's results of mapped
  // sizes are: storage a run let go is the next result's, so a buffer let
  // go too early shows in the bytes.
  npu::HostBuffer block = npu::HostBuffer::alloc_aligned(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.data());
  // The pointer is taken before block is moved into the same call, where the order of the
  // arguments is not fixed.
  auto* data = reinterpret_cast<std::byte*>(block.data());
  return OperatorOutput{npu_ir_common::Buffer::wrap(data, bytes.size(), std::move(block)), out,
                        std::nullopt};
}

}  // namespace

npu_utils::Result<std::vector<OperatorOutput>> CpuDouble::calculate(
    const npu_ir::OperatorOption& option, const TensorMap& tensors) {
  // Counted ahead of the mode, so refused and stalled calculations count too.
  ++calls_;
  switch (mode_.load()) {
    case Mode::Fail:
      return npu_utils::fail(fmt::format("double refuses {}", option.name()));
    case Mode::Stall:
    case Mode::StallSigmoid: {
      if (mode_.load() == Mode::StallSigmoid && option.name() != "Sigmoid") break;
      std::unique_lock lock(mutex_);
      // The flag is tested before sleeping, so after a release this returns at once and the
      // calculation goes on to its normal result.
      released_cv_.wait(lock, [&] { return released_; });
      break;
    }
    case Mode::Calculate:
      break;
  }
  std::vector<OperatorOutput> outputs;
  if (const auto* add = option.get_if<npu_ir::op::Add>()) {
    auto out = bytewise(tensors, add->lhs, &add->rhs, add->output);
    if (!out) return std::unexpected(out.error());
    outputs.push_back(std::move(*out));
  } else if (const auto* sigmoid = option.get_if<npu_ir::op::Sigmoid>()) {
    auto out = bytewise(tensors, sigmoid->input, nullptr, sigmoid->output);
    if (!out) return std::unexpected(out.error());
    outputs.push_back(std::move(*out));
  } else if (const auto* pass = option.get_if<npu_ir::op::Not>()) {
    // The input's own buffer, its storage shared, as a calculator hands
    // back an input it leaves unchanged.
    auto in = tensors.get(pass->input);
    if (!in) return std::unexpected(in.error());
    outputs.push_back(OperatorOutput{(*in)->buffer(), pass->output, std::nullopt});
  } else if (const auto* many = option.get_if<npu_ir::op::Mlir>()) {
    // Output k is the first input plus k + 1 per byte.
    for (std::size_t k = 0; k < many->outputs.size(); ++k) {
      // The cast wraps the addend as well: output 255 would get 256, which is 0, and so equal the
      // input.
      auto out = bytewise(tensors, many->inputs.at(0), nullptr, many->outputs[k],
                          static_cast<std::uint8_t>(k + 1));
      if (!out) return std::unexpected(out.error());
      outputs.push_back(std::move(*out));
    }
  } else {
    return npu_utils::fail(fmt::format("double has no kind {}", option.name()));
  }
  return outputs;
}

}  // namespace oskavel_rt_core::testing
