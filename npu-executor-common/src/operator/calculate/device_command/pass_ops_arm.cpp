// LowLevelPassOps: the operator's vector-engine pass program run on the host
// over its input tensors, the results stored in the output's element type.
#include <cstring>
#include <utility>
#include <vector>

#include "npu-alu/src/float_conversion.h"
#include "npu-executor-common/src/operator/calculate/device_command/device_command_arms.h"
#include "npu-ir/src/vector_ops/pass_ops.h"
#include "npu-utils/src/numbers/bf16.h"

namespace npu_executor {

using npu_ir::vector_ops::PassValue;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_utils::fail;
using npu_utils::Result;

namespace {

template <typename T>
T read_at(std::span<const std::byte> bytes, std::size_t i) {
  T v;
  std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
  return v;
}

// The input's elements as pass values: f32 and bfloat16 (widened with quiet
// NaNs, then made canonical for the chip) as floats, i32 as integers, every
// other type one signed byte at a time.
Result<std::vector<PassValue>> to_pass_values(const npu_ir_common::Tensor& t) {
  const auto bytes = t.buffer().as_slice();
  const ElementKind kind = t.element_type().kind();
  const std::size_t width = kind == ElementKind::Float32 || kind == ElementKind::Int32 ? 4
                            : kind == ElementKind::Bfloat16                            ? 2
                                                                                       : 1;
  if (bytes.size() % width != 0)
    return fail("a pass input of {} bytes holds no whole {}-byte elements", bytes.size(), width);
  std::vector<PassValue> values;
  values.reserve(bytes.size() / width);
  const std::size_t n = bytes.size() / width;
  switch (kind) {
    case ElementKind::Float32:
      for (std::size_t i = 0; i < n; ++i)
        values.push_back(PassValue::from_f32(read_at<float>(bytes, i)));
      break;
    case ElementKind::Int32:
      for (std::size_t i = 0; i < n; ++i)
        values.push_back(PassValue::from_i32(read_at<std::int32_t>(bytes, i)));
      break;
    case ElementKind::Bfloat16: {
      const auto chip = npu_alu::current_architecture_kind();
      for (std::size_t i = 0; i < n; ++i) {
        const float f = npu_utils::bf16::from_bits(read_at<std::uint16_t>(bytes, i)).to_f32();
        values.push_back(PassValue::from_f32(npu_alu::canonicalize_f32(f, chip)));
      }
      break;
    }
    default:
      for (std::size_t i = 0; i < n; ++i)
        values.push_back(PassValue::from_i32(read_at<std::int8_t>(bytes, i)));
      break;
  }
  return values;
}

// The buffer layout of each input, in order; the first failed lookup, or
// an input whose shape has none, ends the list.
Result<std::vector<npu_ir_common::BufferShape>> input_buffer_shapes(
    std::span<const npu_ir_common::TensorIndex> inputs, const npu_ir_common::TensorMap& tensors) {
  std::vector<npu_ir_common::BufferShape> shapes;
  shapes.reserve(inputs.size());
  for (const auto index : inputs) {
    auto shape = TRY(tensors.get(index))->shape().to_buffer_shape();
    if (!shape) return fail("pass input {} has no buffer layout", index);
    shapes.push_back(std::move(*shape));
  }
  return shapes;
}

// The values as signed bytes, in order: a float value fails with "cannot
// convert PoF32 to i32", an integer outside -128..127 with the conversion
// text, at the first such value.
Result<std::vector<std::int8_t>> narrow_pass_operands(std::span<const PassValue> values) {
  std::vector<std::int8_t> out;
  out.reserve(values.size());
  for (const PassValue& v : values) {
    const std::int32_t i = TRY(v.to_i32());
    if (i < -128 || i > 127) return fail("out of range integral type conversion attempted");
    out.push_back(static_cast<std::int8_t>(i));
  }
  return out;
}

}  // namespace

Result<Buffer> pass_values_to_buffer(std::vector<PassValue> values,
                                     const npu_ir_common::ElementType& type) {
  switch (type.kind()) {
    case ElementKind::Float32: {
      std::vector<float> out;
      out.reserve(values.size());
      for (const PassValue& v : values) out.push_back(TRY(v.to_f32()));
      return Buffer::from_vec(std::move(out));
    }
    case ElementKind::Int32: {
      std::vector<std::int32_t> out;
      out.reserve(values.size());
      for (const PassValue& v : values) out.push_back(TRY(v.to_i32()));
      return Buffer::from_vec(std::move(out));
    }
    case ElementKind::Bfloat16: {
      std::vector<std::uint16_t> out;
      out.reserve(values.size());
      for (const PassValue& v : values)
        out.push_back(npu_utils::bf16::from_f32(TRY(v.to_f32())).to_bits());
      return Buffer::from_vec(std::move(out));
    }
    case ElementKind::Int8:
    case ElementKind::Uint8:
      return Buffer::from_vec(TRY(narrow_pass_operands(values)));
    default:
      // One byte per value would not fill elements of this width.
      return fail("pass program results cannot be stored as {}",
                  npu_ir_common::element_kind_name(type.kind()));
  }
}

Result<Buffer> calculate_low_level_pass_ops(const npu_ir::OperatorOption& option,
                                            const npu_ir_common::TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelPassOps>(option);
  const npu_ir_common::Tensor* output = TRY(tensors.get(op.output));
  std::vector<npu_ir_common::BufferShape> shapes = TRY(input_buffer_shapes(op.inputs, tensors));
  std::vector<std::vector<PassValue>> inputs;
  inputs.reserve(op.inputs.size());
  for (const auto index : op.inputs)
    inputs.push_back(TRY(to_pass_values(*TRY(tensors.get(index)))));
  auto values = TRY(npu_ir::vector_ops::evaluate(*op.ops, std::move(inputs), shapes));
  return pass_values_to_buffer(std::move(values), output->element_type());
}

}  // namespace npu_executor
