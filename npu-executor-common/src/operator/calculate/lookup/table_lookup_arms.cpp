// TableLookup and LowLevelTableLookup: the input's bytes select table
// entries, moved as elements of the table's width through npu-alu's
// lookup kernel (DoubleInt4 tables by their nibbles).
#include <algorithm>
#include <cstring>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/kernels/table_lookup.h"
#include "npu-config/src/global_config.h"
#include "npu-executor-common/src/operator/calculate/lookup/lookup_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor/element_width.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir::OperatorOption;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;

namespace {

// The elements of a block read as the unsigned integer of their width.
template <typename C>
Result<nd::View<C>> carrier_view(const ElementBlock& block) {
  const auto* base = reinterpret_cast<const C*>(block.base);
  const std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> reach = block.layout.reach();
  const std::size_t len = reach ? static_cast<std::size_t>(reach->second + 1) : 0;
  return nd::View<C>::from_layout(std::span<const C>(base, len), block.layout);
}

template <typename C>
Result<Buffer> lookup_as(const nd::View<std::uint8_t>& codes, const ElementBlock& table) {
  const nd::View<C> entries = TRY(carrier_view<C>(table));
  return npu_ir_common::Buffer::from_array(TRY(npu_alu::map_through_table(codes, entries)));
}

Result<Buffer> lookup_codes(const nd::View<std::uint8_t>& codes, const ElementBlock& table) {
  switch (table.width) {
    case 1:
      return lookup_as<std::uint8_t>(codes, table);
    case 2:
      return lookup_as<std::int16_t>(codes, table);
    case 4:
      return lookup_as<std::int32_t>(codes, table);
    case 8:
      return lookup_as<std::int64_t>(codes, table);
    default:
      return npu_utils::fail("no table lookup for elements of {} bytes", table.width);
  }
}

// The table's kind must be one the output's host type reads.
Result<void> check_table_type(const ElementType& table, const ElementType& output) {
  if (output.kind() == ElementKind::Bool)
    return npu_ir_common::check_host_type<npu_ir_common::bool8>(table);
  return npu_ir_common::visit_host_type(output, [&]<typename T>(std::type_identity<T>) {
    return npu_ir_common::check_host_type<T>(table);
  });
}

// The bytes as a one-axis array of codes.
Result<nd::View<std::uint8_t>> byte_codes(std::span<const std::byte> bytes) {
  const std::array<std::size_t, 1> shape{bytes.size()};
  return nd::View<std::uint8_t>::from_shape(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), shape);
}

// The lowered table's first two axes exchanged, data with them, so that its
// first 256 entries in storage order are one copy of the table.
Result<void> transpose_table(Tensor& table) {
  return table.swap_leading_buffer_axes();
}

// The second generation looks the input up in the tensor unit's fetch
// stage, so the result is the device's: the fetch sequencer reads the input
// in its own layout, every key replaced by its table entry, and the result
// is laid out like the output.
Result<Buffer> fetch_table_lookup(const npu_ir::op::LowLevelTableLookup& op,
                                  const TensorMap& tensors) {
  namespace cv = npu_ir::tu_ops::corvanta;
  const std::span<const std::uint64_t> sizes = npu_config::global_config().supported_sizes();
  const std::uint64_t widest = sizes.empty() ? 0 : *std::ranges::max_element(sizes);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  Tensor table = *TRY(tensors.get(op.table));
  TRY(transpose_table(table));
  const npu_ir_common::ProjectionShape* projection = TRY(input->shape().as_projection());
  cv::FetchSequencer fetch = TRY(cv::FetchSequencer::create(
      projection->to_buffer_shape(), input->element_type(), widest, std::nullopt));
  if (!op.table_duplications)
    return npu_utils::fail("LowLevelTableLookup on this chip needs table_duplications");
  const std::span<const std::byte> entries = table.buffer().as_slice();
  std::vector<std::uint8_t> bytes(entries.size());
  std::memcpy(bytes.data(), entries.data(), entries.size());
  TRY(fetch.table_lookup(std::move(bytes), output->element_type(), *op.table_duplications));
  Tensor fetched = TRY(fetch.execute(std::span<const Buffer>(&input->buffer(), 1)));
  std::optional<npu_ir_common::BufferShape> layout = output->shape().to_buffer_shape();
  if (!layout)
    return npu_utils::fail("tensor shape({}) has no buffer layout",
                           npu_ir_common::to_string(output->shape()));
  TRY(fetched.convert_to_buffer_shape(std::move(*layout)));
  return fetched.buffer();
}

// Every slot of the input's device layout, padding included, replaced by
// the entry of the (unlowered) table that its byte selects.
Result<Buffer> low_level_table_lookup(const Tensor& input, const Tensor& table) {
  const ElementBlock codes = TRY(aligned_block(input));
  const nd::View<std::uint8_t> code_view = TRY(carrier_view<std::uint8_t>(codes));
  return lookup_codes(code_view, TRY(valid_block(table)));
}

}  // namespace

Result<Buffer> gather_by_byte_index(std::span<const std::byte> indices, const ElementBlock& table) {
  return lookup_codes(TRY(byte_codes(indices)), table);
}

Result<Buffer> calculate_table_lookup(const OperatorOption& option, const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::TableLookup>(option);
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  const ElementKind in = input->element_type().kind();
  if (in != ElementKind::Uint8 && in != ElementKind::Int8)
    return npu_utils::fail("not implemented: {}", "TableLookup");
  const std::span<const std::byte> bytes = input->buffer().as_slice();
  const ElementType& type = output->element_type();
  if (type.kind() == ElementKind::Int4)
    return npu_utils::fail("not implemented: {}", "TableLookup for i4 output");
  const Tensor* table = TRY(tensors.get(op.table));

  if (type.kind() == ElementKind::DoubleInt4) {
    // The table's bytes each hold two signed 4-bit entries.
    if (TRY(npu_ir_common::element_width(table->element_type())) != 1)
      return npu_utils::fail("a DoubleInt4 lookup reads a table of bytes, not of {}",
                             display_string(table->element_type()));
    const ElementBlock packed = TRY(aligned_block(*table));
    return npu_ir_common::Buffer::from_array(TRY(npu_alu::map_through_nibble_table(
        TRY(byte_codes(bytes)), TRY(carrier_view<std::uint8_t>(packed)))));
  }
  TRY(check_table_type(table->element_type(), type));
  const std::size_t width =
      type.kind() == ElementKind::Bool ? 1 : TRY(npu_ir_common::element_width(type));
  return gather_by_byte_index(bytes, TRY(aligned_block(*table, width)));
}

Result<Buffer> calculate_low_level_table_lookup(const OperatorOption& option,
                                                const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelTableLookup>(option);
  switch (npu_alu::current_architecture_kind()) {
    case npu_alu::ArchitectureKind::Tamrel:
    case npu_alu::ArchitectureKind::TamrelB0:
      break;
    case npu_alu::ArchitectureKind::Corvanta:
      return fetch_table_lookup(op, tensors);
    default:
      return npu_utils::fail("not yet implemented: {}", "not implemented");
  }
  const Tensor* input = TRY(tensors.get(op.input));
  const Tensor* output = TRY(tensors.get(op.output));
  Tensor table = *TRY(tensors.get(op.table));
  TRY(table.unlower_table(output->element_type()));
  const ElementKind in = input->element_type().kind();
  if (in != ElementKind::Uint8 && in != ElementKind::Int8)
    return npu_utils::fail("not yet implemented: {}", "LowLevelTableLookup");
  // Bool has no host element type to look up.
  if (table.element_type().kind() == ElementKind::Bool) return npu_utils::fail("not implemented");
  return low_level_table_lookup(*input, table);
}

}  // namespace npu_executor
