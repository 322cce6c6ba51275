// The vector-register-file sequencer: the source's slice layout read in axis
// order, repeated along stride-0 tile axes and, in broadcast reads, along one
// access width, into the row-major layout the vector engine reads.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"
#include "npu-ir/src/tu_ops/strided_walk.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::StridedShape;

// The tag of the axis a broadcast read repeats every element along.
AxisTag broadcast_tag() {
  return AxisTag::label("broadcast");
}

bool is_half_width_unit(CorvantaAlu m) {
  switch (m) {
    case CorvantaAlu::FpFma:
    case CorvantaAlu::FpFpu:
    case CorvantaAlu::FpExp:
    case CorvantaAlu::FpMul0:
    case CorvantaAlu::FpMul1:
      return true;
    default:
      return false;
  }
}

// Appends a stride-0 axis; a tag the shape already holds would make two axes
// indistinguishable, so it is refused.
npu_utils::Result<void> add_named_axis(std::vector<AxisTagSizeStride>& axes, AxisTag tag,
                                       std::uint64_t size, std::string_view name) {
  if (size == 0) return npu_utils::fail("vector-register-file sequencer: {} of size 0", name);
  if (tag.position_in(std::span<const AxisTagSizeStride>(axes))) {
    return npu_utils::fail("vector-register-file sequencer: {} tagged {} is already in the shape",
                           name, npu_utils::debug(tag));
  }
  axes.push_back(AxisTagSizeStride{std::move(tag), size, 0});
  return {};
}

// The source's slice layout (in elements) with the tile and broadcast axes
// appended, and the access width w the tail is cut at.
struct ReadLayout {
  StridedShape walk;
  std::uint64_t width = 0;
};

npu_utils::Result<ReadLayout> read_layout(const VectorRegisterFileIndexer& indexer) {
  const std::uint64_t w = npu_config::global_config().ve_max_access_width;
  if (w == 0) return npu_utils::fail("vector-register-file sequencer: access width is 0");
  const BufferShape& source = indexer.source_shape();
  if (source.tail_shape_alignment() == 0) {
    return npu_utils::fail("vector-register-file sequencer: source tail alignment is 0");
  }
  std::vector<AxisTagSizeStride> axes = source.slice_strided_shape().axes();
  for (std::size_t k = 0; k < indexer.tile_axis_size.size(); ++k) {
    const TileAxisSize& tile = indexer.tile_axis_size[k];
    TRY(add_named_axis(axes, AxisTag::from_index(tile.index + k), tile.size, "tile_axis"));
  }
  if (indexer.read_mode == ReadMode::BroadcastRead) {
    const std::uint64_t n = is_half_width_unit(indexer.indexer_module) ? w >> 1 : w;
    TRY(add_named_axis(axes, broadcast_tag(), n, "broadcast_read"));
  }
  return ReadLayout{StridedShape(std::move(axes)), w};
}

}  // namespace

// The read layout's axes cut into in-slice and tail axes at the fewest
// innermost axes whose volume is a multiple of the access width.
npu_utils::Result<BufferShape> vrf_output_shape(const VectorRegisterFileIndexer& indexer) {
  return guard_stops([&]() -> npu_utils::Result<BufferShape> {
    const ReadLayout layout = TRY(read_layout(indexer));
    const auto& axes = layout.walk.axes();
    std::uint64_t volume = 1;
    std::size_t t = 0;
    while (volume % layout.width != 0) {
      if (t == axes.size()) return npu_utils::fail("invalid output tail shape");
      ++t;
      if (__builtin_mul_overflow(volume, axes[axes.size() - t].size, &volume)) {
        return npu_utils::fail("vector-register-file sequencer: tail volume overflows");
      }
    }
    std::vector<AxisTagSize> in_slice;
    std::vector<AxisTagSize> tail;
    for (std::size_t i = 0; i < axes.size(); ++i) {
      (i + t < axes.size() ? in_slice : tail).push_back(axes[i].to_tag_size());
    }
    BufferShape out(indexer.source_shape().partitioning_shape(), std::move(in_slice),
                    std::move(tail), layout.width);
    TRY(out.check_partitioning_volume(npu_config::global_config().num_slices));
    return out;
  });
}

npu_utils::Result<std::uint32_t> vrf_tile_bytes(const VectorRegisterFileIndexer& indexer) {
  constexpr std::int64_t kLimit = 0xFFFF;
  const std::int64_t address = indexer.sequencer.projection.base();
  const std::uint64_t size = indexer.element_type().size();
  if (address < 0 || address > kLimit || size > kLimit) {
    return npu_utils::fail(
        "vector-register-file address {} or element size {} does not fit in 16 bits", address,
        size);
  }
  return static_cast<std::uint32_t>(address) * static_cast<std::uint32_t>(size);
}

npu_utils::Result<npu_ir_common::Tensor> VectorRegisterFileIndexer::execute(
    const npu_ir_common::Buffer& input) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const ElementType& type = element_type();
    if (type.kind() == ElementKind::Bool || type.bit_width() < 8) {
      return npu_utils::fail("not implemented");
    }
    const ReadLayout layout = TRY(read_layout(*this));
    BufferShape shape = TRY(vrf_output_shape(*this));
    const auto bytes = shape.checked_aligned_volume().and_then(
        [&](std::uint64_t n) -> std::optional<std::uint64_t> {
          std::uint64_t r = 0;
          if (__builtin_mul_overflow(n, std::uint64_t{type.size()}, &r)) return std::nullopt;
          return r;
        });
    if (!bytes) return npu_utils::fail("vector-register-file sequencer: output size overflows");

    const std::uint64_t s = npu_config::global_config().num_slices;
    const std::uint64_t width = type.size();
    if (s == 0 || input.len() % s != 0 || *bytes % s != 0) {
      return npu_utils::fail(
          "vector-register-file sequencer: input of {} bytes and output of {} bytes do not split "
          "into {} slices",
          input.len(), *bytes, s);
    }
    const std::uint64_t in_chunk = input.len() / s;
    const std::uint64_t out_chunk = *bytes / s;
    if (in_chunk % width != 0) {
      return npu_utils::fail(
          "vector-register-file sequencer: an input slice of {} bytes is no whole number of {}",
          in_chunk, type.name());
    }
    // Each slice's walk must stay inside its own chunk, which the one walk
    // over all slices below could not tell apart.
    const auto in_slice = nd_layout(layout.walk);
    if (!in_slice.check_fits(in_chunk / width)) {
      return npu_utils::fail(
          "vector-register-file sequencer: the source walk leaves an input slice of {} bytes",
          in_chunk);
    }
    const std::uint64_t per_slice = layout.walk.volume();
    if (per_slice * width > out_chunk) {
      return npu_utils::fail(
          "vector-register-file sequencer: {} elements do not fit an output slice of {} bytes",
          per_slice, out_chunk);
    }

    // All slices in one walk: an outermost slice axis steps by one chunk.
    StridedShape src = layout.walk;
    auto& src_axes = src.axes_mut();
    src_axes.insert(
        src_axes.begin(),
        AxisTagSizeStride{AxisTag::none(), s, static_cast<std::int64_t>(in_chunk / width)});
    StridedShape dst(
        {AxisTagSizeStride{AxisTag::none(), s, static_cast<std::int64_t>(out_chunk / width)},
         AxisTagSizeStride{AxisTag::none(), per_slice, 1}});

    // The walk writes every byte when the slices have no room beyond it;
    // otherwise the rest stays zero.
    auto output =
        TRY(per_slice * width == out_chunk ? npu_ir_common::Buffer::alloc_for_overwrite(*bytes)
                                           : npu_ir_common::Buffer::alloc(*bytes));
    TRY(copy_walk(WalkCopy{.width = width}, output.as_mut_slice(), nd_layout(dst), input.as_slice(),
                  nd_layout(src)));
    return npu_ir_common::Tensor::create(std::move(shape), type, std::move(output));
  });
}

}  // namespace npu_ir::tu_ops::corvanta
