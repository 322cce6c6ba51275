// The first generation's fetch sequencer: one SRAM input walked slice by
// slice in the order of the address sequencer, and the last axis padded
// with zero bytes on the left and past its valid count.
#include <algorithm>
#include <cstdint>

#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-isa/src/params.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

using npu_ir_common::AxisSelector;
using npu_ir_common::Buffer;
using npu_utils::Result;

// Zeroes, over the whole output in bytes, the left-padded columns of the
// last axis's first position and the columns past the valid counts of its
// last two positions.
Result<void> pad_last_axis(const FetchSequencer& f, const FetchPadding::LastAxisPad& pad,
                           const npu_config::Config& config, std::span<std::byte> out) {
  const auto found =
      TRY(f.sequencer.target_axis_size_stride(config, AxisSelector::tag(pad.last_axis)));
  if (!found) return npu_utils::fail("invalid last axis {}", npu_utils::debug(pad.last_axis));
  const auto [e, stride] = *found;
  const auto& axes = f.sequencer.projection.axes();
  const std::uint64_t j = axes.empty() ? 0 : axes.back().size;
  if (e == 0 || stride == 0 || j == 0) {
    return npu_utils::fail("last-axis padding over an axis of size or stride 0");
  }
  std::uint64_t left = 0;
  const bool has_left = std::holds_alternative<PaddingSize::Padding>(pad.left_padding);
  if (has_left) left = std::get<PaddingSize::Padding>(pad.left_padding).pad_count;
  std::uint64_t last = j;
  std::uint64_t second = j;
  if (const auto* right = std::get_if<PaddingSize::Padding>(&pad.right_padding)) {
    last = right->pad_count;
    second = npu_isa::clamp_to_access_width(last);
  }
  for (std::uint64_t i = 0; i < out.size(); ++i) {
    const std::uint64_t a = (i / stride) % e;
    const std::uint64_t c = i % j;
    if ((has_left && a == 0 && c < left) || (e >= 2 && a == e - 2 && c >= second) ||
        (a == e - 1 && c >= last)) {
      out[i] = std::byte{0};
    }
  }
  return {};
}

}  // namespace

Result<npu_ir_common::Tensor> FetchSequencer::execute(const Buffer& input) const {
  return guard_stops([&]() -> Result<npu_ir_common::Tensor> {
    const auto& config = npu_config::global_config();
    const ElementType& e = sequencer.element_type;
    if (e.kind() == npu_ir_common::ElementKind::Bool) return npu_utils::fail("not implemented");
    const std::uint64_t slices = config.num_slices;
    if (slices == 0) return npu_utils::fail("the chip has no slices");
    BufferShape target = TRY(sequencer.target_shape(config));
    const std::size_t width = e.size();
    const std::uint64_t in_slice = sequencer.source_shape.slice_volume() * width;
    if (input.len() % slices != 0 || input.len() / slices != in_slice) {
      return npu_utils::fail(
          "an SRAM input of {} bytes holds no {} slices of {} bytes of the source shape",
          input.len(), slices, in_slice);
    }
    const std::uint64_t out_slice = target.slice_volume() * width;
    // Bytes no walk reaches (alignment gaps) stay zero.
    auto buffer = TRY(Buffer::alloc(out_slice * slices));
    auto out = buffer.as_mut_slice();
    const auto src = nd_layout(sequencer.projection.strided);
    const auto dst = nd_layout(target.slice_strided_shape());
    const auto from = input.as_slice();
    for (std::uint64_t s = 0; s < slices; ++s) {
      auto copied =
          copy_walk(WalkCopy{width, OutsideSource::kFail}, out.subspan(s * out_slice, out_slice),
                    dst, from.subspan(s * in_slice, in_slice), src);
      if (!copied) {
        return npu_utils::fail("fetch sequencer: slice {}: {}", s, copied.error().message());
      }
    }
    if (const auto* pad = std::get_if<FetchPadding::LastAxisPad>(&padding)) {
      TRY(pad_last_axis(*this, *pad, config, out));
    }
    return npu_ir_common::Tensor::create(std::move(target), e, std::move(buffer));
  });
}

}  // namespace npu_ir::tu_ops::tamrel
