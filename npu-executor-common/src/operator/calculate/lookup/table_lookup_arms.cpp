// TableLookup and LowLevelTableLookup: the input's bytes select table
// entries, moved as elements of the table's width through npu-alu's
// lookup kernel (DoubleInt4 tables by their nibbles).
#include "npu-alu/src/architecture.h"
#include "npu-alu/src/kernels/table_lookup.h"
#include "npu-executor-common/src/operator/calculate/lookup/lookup_arms.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor/element_width.h"
#include "npu-ir-common/src/tensor/host_type.h"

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
  return npu_ir_common::buffer_from_array(TRY(npu_alu::map_through_table(codes, entries)));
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
    return npu_ir_common::buffer_from_array(TRY(npu_alu::map_through_nibble_table(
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
      return npu_utils::fail("not yet implemented: {}",
                             "LowLevelTableLookup through the fetch sequencer's table mode");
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
  // Every slot of the device layout, padding included, is looked up.
  const ElementBlock codes = TRY(aligned_block(*input));
  const nd::View<std::uint8_t> code_view = TRY(carrier_view<std::uint8_t>(codes));
  return lookup_codes(code_view, TRY(valid_block(table)));
}

}  // namespace npu_executor
