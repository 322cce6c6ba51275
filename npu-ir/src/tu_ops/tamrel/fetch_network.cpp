// The output layout of the first-generation fetch network, the fetch of a
// tensor through it and the register-file window it loads, and the debug
// form that prints the layout beside the stored fields.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/fetch_network.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-utils/src/printed.h"

namespace npu_ir::tu_ops::tamrel {

namespace {

using npu_ir_common::AxisTagSizeStride;

// The axes `moved` join the end of the in-slice list; in the partitioning
// list they remain with stride 0 and no tag, so the data they indexed is
// broadcast across the slices.
void broadcast(std::vector<AxisTagSizeStride>& partitioning,
               std::vector<AxisTagSizeStride>& in_slice, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    in_slice.push_back(partitioning[i]);
    partitioning[i].stride = 0;
    partitioning[i].tag = npu_ir_common::AxisTag();
  }
}

}  // namespace

npu_utils::Result<npu_ir_common::ProjectionShape> FetchNetwork::output_shape() const {
  if (input_shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("fetch network input shape has a tail shape alignment of 0");
  }
  const auto projection = input_shape.into_buffer_projection();
  auto partitioning = projection.partitioning_shape().axes();
  auto in_slice = projection.in_slice_shape().axes();
  const std::size_t n_part = partitioning.size();

  switch (broadcast_kind.index()) {
    case 0:  // Direct
      break;
    case 1: {  // InnerBroadcast: the last n partitioning axes
      const std::uint64_t n = std::get<1>(broadcast_kind).num_inner_axes;
      if (n <= n_part) broadcast(partitioning, in_slice, n_part - n, n_part);
      break;
    }
    case 2: {  // OuterBroadcast: the first n partitioning axes
      const std::uint64_t n = std::get<2>(broadcast_kind).num_outer_axes;
      broadcast(partitioning, in_slice, 0,
                static_cast<std::size_t>(std::min<std::uint64_t>(n, n_part)));
      break;
    }
    case 3: {  // Transpose: the last n partitioning axes move to the front
      const std::uint64_t n = std::get<3>(broadcast_kind).num_inner_axes;
      if (n > n_part) {
        return npu_utils::fail("fetch network cannot rotate {} inner axes of {} partitioning axes",
                               n, n_part);
      }
      std::rotate(partitioning.begin(), partitioning.end() - static_cast<std::ptrdiff_t>(n),
                  partitioning.end());
      break;
    }
    default:
      return npu_utils::fail("fetch network broadcast kind is valueless");
  }

  const std::uint64_t width = element_type.bit_width();
  if (flit_size > std::numeric_limits<std::uint64_t>::max() / 8 || width == 0 ||
      (flit_size * 8) % width != 0) {
    return npu_utils::fail("a flit of {} bytes holds no whole number of {} elements", flit_size,
                           element_type.name());
  }
  return npu_ir_common::ProjectionShape(
      npu_ir_common::StridedShape(std::move(partitioning),
                                  projection.partitioning_shape().offset()),
      npu_ir_common::StridedShape(std::move(in_slice), projection.in_slice_shape().offset()),
      projection.tail_shape(), flit_size * 8 / width);
}

npu_utils::Result<npu_ir_common::Tensor> FetchNetwork::fetch(
    const npu_ir_common::Tensor& input) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const npu_ir_common::ProjectionShape layout = TRY(output_shape());
    // The fill leaves elements outside its source zero; an input too short
    // for the layout is refused instead of read as zeros.
    const std::uint64_t input_bytes = input.buffer().len();
    const auto fits =
        nd_layout(layout.to_strided_shape()).check_fits(input_bytes / element_type.size());
    if (!fits) {
      return npu_utils::fail("fetch network: {} (input of {} bytes)", fits.error().message(),
                             input_bytes);
    }
    auto fetched =
        npu_ir_common::Tensor::without_buffer(npu_ir_common::TensorShape(layout), element_type);
    TRY(fetched.fill_by_projection(input));
    fetched.set_shape(npu_ir_common::TensorShape(TRY(output_shape()).to_buffer_shape()));
    return fetched;
  });
}

npu_utils::Result<npu_ir_common::Tensor> FetchNetwork::fetch_window(
    const npu_ir_common::Buffer& source, std::uint64_t data_offset, std::uint64_t rf_size) const {
  return tu_ops::fetch_window(TRY(output_shape()), element_type, source, data_offset, rf_size);
}

namespace {

// The computed output shape as the debug form prints it.
struct PrintedOutputShape {
  const FetchNetwork& network;
};

void debug_fmt(npu_utils::Formatter& f, const PrintedOutputShape& p) {
  auto output = p.network.output_shape();
  if (output) {
    codec::Codec<npu_ir_common::BufferShape>::debug(f, output->to_buffer_shape());
  } else {
    npu_utils::DebugTuple(f, "Err").field(output.error().message()).finish();
  }
}

}  // namespace

void debug_output_shape_field(npu_utils::DebugStruct& s, const FetchNetwork& network) {
  s.field("output_shape", PrintedOutputShape{network});
}

}  // namespace npu_ir::tu_ops::tamrel

namespace npu_ir::codec {

namespace tr = npu_ir::tu_ops::tamrel;

// `FetchNetwork { input_shape, output_shape, element_type, words_per_packet,
// broadcast_kind, flit_size, feed_to_dpe }`, the output shape in its buffer
// form, or `Err("..")` when the layout cannot be computed.
void Codec<tr::FetchNetwork>::debug(npu_utils::Formatter& f, const tr::FetchNetwork& v) {
  npu_utils::DebugStruct s(f, "FetchNetwork");
  s.field("input_shape", Debugged{v.input_shape});
  tr::debug_output_shape_field(s, v);
  s.field("element_type", Debugged{v.element_type});
  s.field("words_per_packet", v.words_per_packet);
  s.field("broadcast_kind", Debugged{v.broadcast_kind});
  s.field("flit_size", v.flit_size);
  s.field("feed_to_dpe", v.feed_to_dpe);
  s.finish();
}

}  // namespace npu_ir::codec
