// Gather and TensorDmaGather: slices of an input at given positions.
#include "npu-executor-common/src/operator/calculate/lookup/lookup_arms.h"
#include "npu-ir-common/src/tensor/host_type.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::AxisSlice;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

constexpr const char* kOutOfRangeConversion = "out of range integral type conversion attempted";

// The slice of `source` at each index along `axis`, in index order. Every
// index is checked before any data moves; one not below `extent` (a negative
// one reads as a huge unsigned value) ends the gather.
Result<std::vector<ElementBlock>> gather_index_views(const ElementBlock& source, std::size_t axis,
                                                     std::uint64_t extent,
                                                     const nd::View<std::int32_t>& indices) {
  std::vector<ElementBlock> views;
  views.reserve(indices.len());
  for (const std::int32_t v : indices) {
    const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    if (wide >= extent) return npu_utils::fail("index ({}) out of bound ({})", wide, extent);
    ElementBlock& view = views.emplace_back(source);
    view.layout.slice_axis(axis, nd::SliceRange::range(static_cast<std::int64_t>(wide),
                                                       static_cast<std::int64_t>(wide) + 1));
  }
  return views;
}

// The slices of `source` along `axis` at the indices, stacked along that
// axis in index order: a dense row-major buffer of `sizes`, whose `axis`
// must hold one position per index.
Result<Buffer> tensor_dma_gather(const ElementBlock& source, std::size_t axis, std::uint64_t extent,
                                 const nd::View<std::int32_t>& indices,
                                 std::span<const std::size_t> sizes) {
  const std::vector<ElementBlock> picks = TRY(gather_index_views(source, axis, extent, indices));
  if (picks.size() != sizes[axis])
    return npu_utils::fail("TensorDmaGather has {} index values for a gathered axis of {}",
                           picks.size(), sizes[axis]);
  const nd::Layout dense = nd::Layout::row_major(sizes);
  Buffer data = TRY(Buffer::alloc_for_overwrite(dense.len() * source.width));
  for (std::size_t j = 0; j < picks.size(); ++j) {
    nd::Layout to = dense;
    to.slice_axis(axis, nd::SliceRange::range(static_cast<std::int64_t>(j),
                                              static_cast<std::int64_t>(j) + 1));
    if (!picks[j].layout.is_empty()) copy_into(data.as_mut_slice().data(), to, picks[j]);
  }
  return data;
}

// The scalar index: the first stored value of an Int64 or Int32 tensor.
Result<std::uint64_t> scalar_index(const Tensor& indices) {
  const std::span<const std::byte> bytes = indices.buffer().as_slice();
  std::int64_t value = 0;
  switch (indices.element_type().kind()) {
    case ElementKind::Int64: {
      std::int64_t v = 0;
      if (bytes.size() < sizeof v) return npu_utils::fail("Gather.indices holds no value");
      std::memcpy(&v, bytes.data(), sizeof v);
      value = v;
      break;
    }
    case ElementKind::Int32: {
      std::int32_t v = 0;
      if (bytes.size() < sizeof v) return npu_utils::fail("Gather.indices holds no value");
      std::memcpy(&v, bytes.data(), sizeof v);
      value = v;
      break;
    }
    default:
      return npu_utils::fail("Gather.indices has invalid element type ({})",
                             display_string(indices.element_type()));
  }
  if (value < 0) return npu_utils::fail(kOutOfRangeConversion);
  return static_cast<std::uint64_t>(value);
}

// The first position of the gathered window per axis: `index` on `axis`,
// 0 on every other of the ndim axes.
std::vector<std::uint64_t> gather_start_positions(std::size_t ndim, std::size_t axis,
                                                  std::uint64_t index) {
  std::vector<std::uint64_t> starts(ndim, 0);
  if (axis < ndim) starts[axis] = index;
  return starts;
}

// The window's length per axis: the output's sizes, 1 for every further axis.
// An output that dropped the gathered axis (one size fewer than the input)
// gets its 1 back at that axis, so that the later axes keep their sizes.
std::vector<std::uint64_t> gather_window_sizes(std::vector<std::uint64_t> output_sizes,
                                               std::size_t ndim, std::size_t axis) {
  if (output_sizes.size() + 1 == ndim)
    output_sizes.insert(output_sizes.begin() + static_cast<std::ptrdiff_t>(axis), 1);
  output_sizes.resize(ndim, 1);
  return output_sizes;
}

}  // namespace

Result<Buffer> calculate_gather(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::Gather>(option);
  const Tensor* indices = TRY(tensors.get(op.indices));
  if (!indices->shape().sizes().empty()) return npu_utils::fail("not implemented: {}", "Gather");
  const std::uint64_t index = TRY(scalar_index(*indices));
  Tensor copy = *TRY(tensors.get(op.input));
  const std::vector<std::uint64_t> from = copy.shape().sizes();
  if (op.axis >= from.size())
    return npu_utils::fail("Gather axis {} is beyond the input's {} axes", op.axis, from.size());
  if (index >= from[op.axis])
    return npu_utils::fail("Gather index {} is out of bounds for an axis of {}", index,
                           from[op.axis]);
  const Tensor* output = TRY(tensors.get(op.output));
  const std::vector<std::uint64_t> starts = gather_start_positions(from.size(), op.axis, index);
  const std::vector<std::uint64_t> sizes =
      gather_window_sizes(output->shape().sizes(), from.size(), op.axis);
  std::vector<AxisSlice> cuts;
  cuts.reserve(from.size());
  for (std::size_t i = 0; i < from.size(); ++i)
    cuts.push_back({starts[i], sizes[i], TRY(npu_ir_common::AxisIndex::from_position(i)), 1});
  TRY(copy.slice(cuts));
  return copy.buffer();
}

Result<Buffer> calculate_tensor_dma_gather(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::TensorDmaGather>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* indices = TRY(tensors.get(op.indices));
  const Tensor* output = TRY(tensors.get(op.output));
  const auto* projection = TRY(output->shape().as_projection());
  const nd::View<std::int32_t> values = TRY(indices->view<std::int32_t>());
  const auto* index_shape = TRY(indices->shape().as_tagged());
  if (index_shape->axes().empty())
    return npu_utils::fail("the indices of TensorDmaGather have no axis to name the gathered one");
  const npu_ir_common::AxisTagSize& t = index_shape->axes().front();
  std::vector<npu_ir_common::AxisTagSize> gathered = TRY(input->shape().as_tagged())->axes();
  const auto hit = std::ranges::find_if(gathered, [&](const auto& e) { return e.tag == t.tag; });
  if (hit == gathered.end()) return npu_utils::fail("cannot find index axis");
  const std::size_t p = static_cast<std::size_t>(hit - gathered.begin());
  const std::uint64_t bound = hit->size;
  hit->size = t.size;

  std::vector<std::size_t> sizes;
  for (const auto& e : gathered) sizes.push_back(e.size);
  const Buffer data = TRY(tensor_dma_gather(TRY(valid_block(*input)), p, bound, values, sizes));

  Tensor result =
      Tensor::without_buffer(npu_ir_common::TensorShape(*projection), input->element_type());
  // A projection that lays the gathered axes out densely in their order
  // takes the data as it is.
  const npu_ir_common::StridedLayout placed = result.shape().to_strided_layout();
  const std::vector<std::uint64_t> gathered_sizes(sizes.begin(), sizes.end());
  if (placed.offset == 0 && placed.sizes == gathered_sizes &&
      placed.effective_strides() ==
          npu_ir_common::StridedLayout{gathered_sizes, {}, 0}.effective_strides() &&
      result.byte_size() == data.len())
    return data;
  TRY(result.scatter_axes(gathered, data));
  return result.buffer();
}

}  // namespace npu_executor
