// The join of Concatenation, LowLevelConcatenation and Alias: a byte append
// when nothing changes but the place of the bytes, else a join of the valid
// elements over their width (the 8-bit and 16-bit quantised kinds through
// real values, requantised into the output's parameters).
#include <array>
#include <cstring>

#include "npu-alu/src/kernels/table_lookup.h"
#include "npu-executor-common/src/operator/calculate/data_movement/element_block.h"
#include "npu-executor-common/src/operator/calculate/join/join_arms.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-ir-common/src/tensor/tensor_layout.h"
#include "npu-utils/src/ndarray/join.h"
#include "npu-utils/src/ndarray/map.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorShape;
using npu_utils::Result;

namespace {

// Quantisation parameters compared as values: NaN equals nothing.
bool same_element_type(const ElementType& a, const ElementType& b) {
  return a == b;
}

// The name of the host type through which the kind is read.
std::string_view host_name(const ElementType& t) {
  if (t.kind() == ElementKind::Bool) return npu_ir_common::HostType<npu_ir_common::bool8>::name;
  return *npu_ir_common::visit_host_type(
      t, []<typename T>(std::type_identity<T>) -> Result<std::string_view> {
        return npu_ir_common::HostType<T>::name;
      });
}

bool plain_append(const TensorShape& shape, std::size_t axis) {
  const std::vector<std::uint64_t> sizes = shape.sizes();
  for (std::size_t i = 0; i < axis && i < sizes.size(); ++i)
    if (sizes[i] != 1) return false;
  return true;
}

Result<Tensor> append_bytes(std::span<const Tensor> inputs, const TensorShape& shape,
                            const ElementType& element_type) {
  const std::optional<std::uint64_t> bytes = shape.checked_size_in_bytes(element_type);
  if (!bytes) return npu_utils::fail("the size of {} overflows 64 bits", to_string(shape));
  Buffer out = TRY(Buffer::alloc(*bytes));
  std::span<std::byte> dst = out.as_mut_slice();
  std::uint64_t at = 0;
  for (const Tensor& t : inputs) {
    const std::span<const std::byte> src = t.buffer().as_slice();
    if (src.size() > dst.size() - at) return npu_utils::fail("failed to write whole buffer");
    std::copy(src.begin(), src.end(), dst.begin() + static_cast<std::ptrdiff_t>(at));
    at += src.size();
  }
  return Tensor::create(shape, element_type, std::move(out));
}

// A byte table: entry k is the code k of an input taken into the output's
// type.
using ByteTable = std::array<std::uint8_t, 256>;

// An input's way into the output's codes: its table, and the arithmetic
// that gives the same bytes faster where one does.
struct ByteMap {
  ByteTable table;
  std::optional<npu_alu::ByteRequantization> computed;

  void run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) const {
    if (computed) return npu_alu::map_bytes_requantizing(in, out, n, *computed);
    npu_alu::map_bytes_through_table(in, out, n, table);
  }
};

// The block's bytes taken through the table into `dst` at the offsets of
// `dst_layout` (the block's shape), in one pass: row by row, in lockstep over
// both layouts.
void map_block_through_table(std::byte* dst, const nd::Layout& dst_layout,
                             const ElementBlock& block, const ByteMap& map) {
  const nd::Layout& src_layout = block.layout;
  if (src_layout.is_empty()) return;
  auto* out = reinterpret_cast<std::uint8_t*>(dst);
  const auto* in = reinterpret_cast<const std::uint8_t*>(block.base);
  const std::size_t n = src_layout.ndim();
  if (n == 0) {
    out[dst_layout.offset()] = map.table[in[src_layout.offset()]];
    return;
  }
  const auto shape = src_layout.shape();
  const auto src_strides = src_layout.strides();
  const auto dst_strides = dst_layout.strides();
  const std::size_t len = shape[n - 1];
  const std::ptrdiff_t src_step = src_strides[n - 1];
  const std::ptrdiff_t dst_step = dst_strides[n - 1];
  nd::Shape index(n - 1, 0);
  std::ptrdiff_t from = src_layout.offset();
  std::ptrdiff_t to = dst_layout.offset();
  while (true) {
    if (src_step == 1 && dst_step == 1) {
      map.run(in + from, out + to, len);
    } else {
      for (std::size_t j = 0; j < len; ++j) {
        const auto k = static_cast<std::ptrdiff_t>(j);
        out[to + k * dst_step] = map.table[in[from + k * src_step]];
      }
    }
    // The next row: the outer index advanced, both offsets with it.
    std::size_t k = n - 1;
    for (; k-- > 0;) {
      if (++index[k] < shape[k]) {
        from += src_strides[k];
        to += dst_strides[k];
        break;
      }
      const auto back = static_cast<std::ptrdiff_t>(shape[k] - 1);
      from -= src_strides[k] * back;
      to -= dst_strides[k] * back;
      index[k] = 0;
    }
    if (k == static_cast<std::size_t>(-1)) return;
  }
}

// The valid elements of each input, in order, as a typed view of
// `width`-byte elements (one instance per width: the values are only
// moved). With `same_kind`, an input of another kind than the first fails
// with the view's type-mismatch error.
Result<std::vector<ElementBlock>> collect_views(std::span<const Tensor> inputs, std::size_t width,
                                                bool same_kind) {
  std::vector<ElementBlock> blocks;
  blocks.reserve(inputs.size());
  for (const Tensor& t : inputs) {
    if (same_kind && t.element_type().kind() != inputs[0].element_type().kind())
      return std::unexpected(npu_ir_common::type_reference_error(
          host_name(inputs[0].element_type()), t.element_type()));
    blocks.push_back(TRY(valid_block(t, width)));
  }
  return blocks;
}

// The joined valid elements of inputs of one width, written into a tensor
// of the output's shape (its sizes those of the join) as assign_array does:
// alignment slots zero. An input with a table (8-bit inputs only) is taken
// through its table on the way.
Result<Tensor> join_elements(std::span<const Tensor> inputs, Tensor target, std::size_t axis,
                             std::size_t width,
                             std::span<const std::optional<ByteMap>> tables = {}) {
  const std::vector<ElementBlock> blocks = TRY(collect_views(inputs, width, tables.empty()));
  std::vector<std::span<const std::size_t>> shapes;
  for (const ElementBlock& b : blocks) shapes.push_back(b.layout.shape());
  const nd::Shape joined = TRY(nd::joined_shape(axis, shapes));
  TRY(target.shape_mut().set_sizes(std::vector<std::uint64_t>(joined.begin(), joined.end())));
  const std::optional<std::uint64_t> bytes =
      target.shape().checked_size_in_bytes(target.element_type());
  if (!bytes) return npu_utils::fail("the size of {} overflows 64 bits", to_string(target.shape()));
  Buffer out = TRY(Buffer::alloc(*bytes));
  const npu_ir_common::StridedLayout placed = TRY(npu_ir_common::valid_layout(target.shape()));
  nd::Layout all = placed.to_array_shape();
  TRY(all.check_fits(static_cast<std::size_t>(*bytes / width)));
  std::int64_t at = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const ElementBlock& b = blocks[k];
    const auto n = static_cast<std::int64_t>(b.layout.shape()[axis]);
    nd::Layout part = all;
    part.slice_axis(axis, nd::SliceRange::range(at, at + n));
    if (!b.layout.is_empty()) {
      if (k < tables.size() && tables[k])
        map_block_through_table(out.as_mut_slice().data(), part, b, *tables[k]);
      else
        copy_into(out.as_mut_slice().data(), part, b);
    }
    at += n;
  }
  target.buffer_mut() = std::move(out);
  return target;
}

// Through real values: each input dequantised with its own parameters, the
// join quantised with the output's.
bool is_byte_kind(ElementKind k) {
  return k == ElementKind::Uint8 || k == ElementKind::Int8;
}

// The requantisation of an 8-bit per-tensor type's 256 codes through real
// values into the output's 8-bit per-tensor type, as a table (the same
// result as requantising each element), with the arithmetic that gives the
// table where one does; none when the types are equal.
Result<std::optional<ByteMap>> requantising_table(const ElementType& from, const ElementType& to) {
  if (from == to) return std::nullopt;
  Tensor codes = Tensor::without_buffer(npu_ir_common::UnlabeledShape{{256}}, from);
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  codes.buffer_mut() = Buffer::from_vec(std::move(all));
  Tensor table = Tensor::without_buffer(codes.shape(), to);
  TRY(table.assign_f64_array(TRY(codes.to_f64_array())));
  const std::span<const std::byte> entries = table.buffer().as_slice();
  if (entries.size() != 256)
    return npu_utils::fail("a byte table of {} entries instead of 256", entries.size());
  ByteMap out;
  std::memcpy(out.table.data(), entries.data(), out.table.size());
  out.computed = npu_alu::byte_requantization(out.table, from.kind() == ElementKind::Int8,
                                              to.kind() == ElementKind::Int8, from.zero_point(),
                                              to.zero_point(), from.scale() / to.scale());
  return out;
}

// Each input's values as f64 (quantised ones dequantised with their own
// parameters), in order; the first conversion that fails ends the list.
Result<std::vector<nd::Array<double>>> collect_f64_arrays(std::span<const Tensor> inputs) {
  std::vector<nd::Array<double>> arrays;
  arrays.reserve(inputs.size());
  for (const Tensor& t : inputs) arrays.push_back(TRY(t.to_f64_array()));
  return arrays;
}

Result<Tensor> join_real_values(std::span<const Tensor> inputs, Tensor target, std::size_t axis) {
  const ElementType& to = target.element_type();
  const bool by_table =
      is_byte_kind(to.kind()) && to.is_per_tensor_quantized() &&
      std::ranges::all_of(inputs, [](const Tensor& t) {
        return is_byte_kind(t.element_type().kind()) && t.element_type().is_per_tensor_quantized();
      });
  if (by_table) {
    std::vector<std::optional<ByteMap>> tables;
    tables.reserve(inputs.size());
    for (const Tensor& t : inputs) tables.push_back(TRY(requantising_table(t.element_type(), to)));
    return join_elements(inputs, std::move(target), axis, 1, tables);
  }
  const std::vector<nd::Array<double>> arrays = TRY(collect_f64_arrays(inputs));
  std::vector<nd::View<double>> views;
  for (const auto& a : arrays) views.push_back(a.view());
  nd::Array<double> joined = TRY(nd::concatenate<double>(axis, views));
  TRY(target.assign_f64_array(std::move(joined)));
  return target;
}

}  // namespace

Result<Tensor> concatenate(std::span<const Tensor> inputs, const TensorShape& shape,
                           const ElementType& element_type, std::size_t axis) {
  const bool same_type = std::ranges::all_of(
      inputs, [&](const Tensor& t) { return same_element_type(t.element_type(), element_type); });
  if (same_type && plain_append(shape, axis)) return append_bytes(inputs, shape, element_type);
  if (inputs.empty()) return npu_utils::fail("concatenate needs at least one input");

  Tensor target = Tensor::without_buffer(shape, element_type);
  const ElementType& first = inputs[0].element_type();
  switch (first.kind()) {
    case ElementKind::Int4:
      return npu_utils::fail("not implemented: concatenate for i4");
    case ElementKind::DoubleInt4:
      return npu_utils::fail("not implemented: concatenate for double i4");
    case ElementKind::Uint8:
    case ElementKind::Int8:
    case ElementKind::Int4Decoded:
    case ElementKind::Int16:
      return join_real_values(inputs, std::move(target), axis);
    default:
      break;
  }
  // The values keep their bits: the output must be of the same kind.
  if (element_type.kind() != first.kind())
    return std::unexpected(npu_ir_common::type_reference_error(host_name(first), element_type));
  const std::size_t width = first.kind() == ElementKind::Bool ? 1 : first.size();
  return join_elements(inputs, std::move(target), axis, width);
}

}  // namespace npu_executor
