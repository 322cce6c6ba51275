// The f32 convolutions' padded inputs and kept filter packings.
#include <algorithm>
#include <utility>

#include "npu-alu/src/alu/float_convolution.h"
#include "npu-executor-common/src/operator/calculate/convolution/window_operands.h"

namespace npu_executor::window_operands {

namespace {

// Zeroes the elements of row-major `data` (of `shape`) outside the box,
// from axis `axis` on, in runs as long as the axes below allow.
void zero_outside(float* data, std::span<const std::size_t> shape,
                  std::span<const nd::WindowAxis> box, std::size_t axis) {
  // Stopping before the last axis ends the recursion, and it also means the box entry for the
  // channels is never consulted.
  if (axis + 1 >= shape.size()) return;  // the channels: none padded
  std::size_t inner = 1;
  for (std::size_t i = axis + 1; i < shape.size(); ++i) inner *= shape[i];
  const nd::WindowAxis& a = box[axis];
  for (std::size_t p = 0; p < shape[axis]; ++p) {
    float* at = data + p * inner;
    // An index outside the box clears its whole block at once; one inside descends an axis. For
    // shape [1, 5, 5, 3] with a border of 1, rows 0 and 4 are each one run of 15 floats, while
    // rows 1 to 3 clear only columns 0 and 4, 3 floats each.
    if (p < a.dst_start || p >= a.dst_start + a.length)
      std::fill_n(at, inner, 0.0f);
    else
      zero_outside(at, shape, box, axis + 1);
  }
}

}  // namespace

Result<PaddedFloats> PaddedFloats::of(nd::View<float> channels_last,
                                      std::span<const nd::Border> borders) {
  const nd::PadPlan plan = TRY(nd::plan_padding(channels_last.shape(), borders));
  PaddedFloats p;
  p.shape_.assign(plan.shape.begin(), plan.shape.end());
  p.count_ = nd::checked_element_count(plan.shape.span()).value();
  p.floats_.emplace(p.count_);
  // Clearing and copying split the buffer between them: this call writes the border, copy_window
  // the box inside it. Both use the same plan, so neither may change its window alone.
  zero_outside(p.floats_->data(), p.shape_, plan.window.span(), 0);
  nd::copy_window(sizeof(float), reinterpret_cast<std::byte*>(p.floats_->data()),
                  nd::Layout::row_major(plan.shape.span()),
                  reinterpret_cast<const std::byte*>(channels_last.storage_base()),
                  channels_last.layout(), plan.window.span());
  return p;
}

// The view borrows this object's floats, so the object must outlive it.
nd::View<float> PaddedFloats::view() const {
  return nd::View<float>::from_shape(std::span<const float>(floats_->data(), count_), shape_)
      .value();
}

Result<std::shared_ptr<const std::vector<float>>> kept_packing(const Tensor& filter,
                                                               nd::View<float> channels_last,
                                                               std::uint64_t groups) {
  if (filter.buffer().is_packed())
    return npu_utils::fail("a weight held packed for matrix products is read as a filter");
  // What the packing depends on besides the bytes: the view and the groups.
  std::vector<std::int64_t> key{static_cast<std::int64_t>(channels_last.offset()),
                                static_cast<std::int64_t>(groups)};
  for (const std::size_t e : channels_last.shape()) key.push_back(static_cast<std::int64_t>(e));
  // Strides tell apart views of equal shape but different axis order. A row-major [8, 3, 3, 4]
  // filter at offset 0 with one group gives the key 0, 1, 8, 3, 3, 4, 36, 12, 4, 1.
  for (const std::ptrdiff_t e : channels_last.strides()) key.push_back(e);
  // The buffer hands the packing back as an untyped pointer, so this cast must name the very type
  // the lambda creates.
  return std::static_pointer_cast<const std::vector<float>>(
      filter.buffer().derived(key, [&]() -> std::shared_ptr<const void> {
        return std::make_shared<const std::vector<float>>(
            npu_alu::alu::pack_conv_filter(channels_last, groups));
      }));
}

}  // namespace npu_executor::window_operands
