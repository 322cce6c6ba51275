// Positional access to operator inputs and outputs, and the identity test.
#include "npu-ir/src/common/operator/operator_inputs.h"

#include <limits>
#include <optional>

#include "npu-config/src/sram_units.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/operator/operator_inputs_detail.h"

namespace npu_ir {
namespace {

template <std::size_t I>
const auto& kind(const OperatorOption& option) {
  return std::get<I>(option.as_variant());
}

using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;

// The input tensor and then the output tensor; a missing one is the error.
struct TensorPair {
  const Tensor* input;
  const Tensor* output;
};
npu_utils::Result<TensorPair> lookup(const TensorMap& tensors, TensorIndex input,
                                     TensorIndex output) {
  const Tensor* in = TRY(tensors.get(input));
  const Tensor* out = TRY(tensors.get(output));
  return TensorPair{in, out};
}

npu_utils::Result<bool> shapes_equal(const TensorMap& tensors, TensorIndex input,
                                     TensorIndex output) {
  const TensorPair t = TRY(lookup(tensors, input, output));
  return t.input->shape() == t.output->shape();
}

npu_utils::Result<bool> types_equal(const TensorMap& tensors, TensorIndex input,
                                    TensorIndex output) {
  const TensorPair t = TRY(lookup(tensors, input, output));
  return t.input->element_type() == t.output->element_type();
}

// Both tensors have an address and the addresses are equal.
bool same_address(const AddressMap& addresses, TensorIndex input, TensorIndex output) {
  const auto in = addresses.find(input);
  const auto out = addresses.find(output);
  return in != addresses.end() && out != addresses.end() && in->second == out->second;
}

// A requantisation whose types are equal and whose clipping covers the whole
// range of the type changes nothing. A type without exactly one range (not
// quantised, or quantised per axis) has no range to cover: not an identity.
npu_utils::Result<bool> requantize_is_identity(const op::Requantize& k, const TensorMap& tensors) {
  const TensorPair t = TRY(lookup(tensors, k.input, k.output));
  const auto& type = t.input->element_type();
  if (!(type == t.output->element_type())) return false;
  if (!type.is_quantized()) return false;
  const auto range = type.try_quantization_range();
  if (!range) return false;
  const auto [min, max] = *range;
  return k.clipping.max >= max && k.clipping.min <= min;
}

bool is_identity_permutation(const std::vector<std::uint64_t>& perm) {
  for (std::size_t i = 0; i < perm.size(); ++i) {
    if (perm[i] != i) return false;
  }
  return true;
}

// Whether the slice's output starts, in device memory, exactly where the
// selected part of its input lies, so that the slice is a view in place.
// A missing address, a shape without a storage volume, an axis size that
// does not divide it, an overflowing or unconvertible start: not in place.
npu_utils::Result<bool> slice_in_place(const op::LowLevelSlice& k, const TensorMap& tensors,
                                       const AddressMap& addresses) {
  const auto in_address = addresses.find(k.input);
  const auto out_address = addresses.find(k.output);
  if (in_address == addresses.end() || out_address == addresses.end()) return false;
  const Tensor* input = TRY(tensors.get(k.input));
  const auto& shape = input->shape();
  const std::optional<std::uint64_t> volume = shape.storage_volume();
  if (!volume) return false;
  if (k.axis.position() >= shape.ndim()) return false;
  const std::optional<std::uint64_t> axis_size = shape.size_at(k.axis.position());
  if (!axis_size || *axis_size == 0 || *volume % *axis_size != 0) return false;
  const std::uint64_t stride = *volume / *axis_size;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (k.offset != 0 && stride > kMax / k.offset) return false;
  const std::uint64_t step = stride * k.offset;
  const std::uint64_t base = npu_config::sram_units_to_bytes(in_address->second);
  if (base > kMax - step) return false;
  const auto start = npu_config::bytes_to_sram_units(base + step);
  return start.has_value() && *start == out_address->second;
}

}  // namespace

std::vector<TensorIndex> inputs(const OperatorOption& option) {
  std::vector<TensorIndex> out;
  op::detail::collect_tensors(option, &out, nullptr);
  return out;
}

std::vector<TensorIndex> outputs(const OperatorOption& option) {
  std::vector<TensorIndex> out;
  op::detail::collect_tensors(option, nullptr, &out);
  return out;
}

npu_utils::Result<TensorIndex> input(const OperatorOption& option, std::size_t position) {
  const std::vector<TensorIndex> all = inputs(option);
  if (position >= all.size()) return npu_utils::fail("invalid input index#{}", position);
  return all[position];
}

npu_utils::Result<TensorIndex> output(const OperatorOption& option, std::size_t position) {
  const std::vector<TensorIndex> all = outputs(option);
  if (position >= all.size()) return npu_utils::fail("invalid output index#{}", position);
  return all[position];
}

npu_utils::Result<TensorIndex> input0(const OperatorOption& option) {
  return input(option, 0);
}

npu_utils::Result<TensorIndex> output0(const OperatorOption& option) {
  return output(option, 0);
}

npu_utils::Result<bool> is_identity(const OperatorOption& option, const TensorMap& tensors,
                                    const AddressMap& addresses) {
  switch (option.kind()) {
    case 68:  // Bridge
    case 69:  // Noop
      return true;
    case 11:
      return kind<11>(option).inputs.size() == 1;  // Concatenation
    case 64:
      return kind<64>(option).inputs.size() == 1;  // LowLevelConcatenation
    case 121:
      return kind<121>(option).inputs.size() == 1;  // Coalesce
    case 6:
      return shapes_equal(tensors, kind<6>(option).input, kind<6>(option).output);  // Reshape
    case 17:
      return shapes_equal(tensors, kind<17>(option).input, kind<17>(option).output);  // Slice
    case 18:
      return shapes_equal(tensors, kind<18>(option).input, kind<18>(option).output);  // Transpose
    case 19:
      return shapes_equal(tensors, kind<19>(option).input, kind<19>(option).output);  // Pad
    case 24:
      return shapes_equal(tensors, kind<24>(option).input, kind<24>(option).output);  // LowLevelPad
    case 30:
      return shapes_equal(tensors, kind<30>(option).input, kind<30>(option).output);  // Repartition
    case 31:  // TensorDmaRepartition
      return shapes_equal(tensors, kind<31>(option).input, kind<31>(option).output);
    case 43:
      return shapes_equal(tensors, kind<43>(option).input, kind<43>(option).output);  // Broadcast
    case 129:  // AlignedRepartition
      return shapes_equal(tensors, kind<129>(option).input, kind<129>(option).output);
    case 12:
      return types_equal(tensors, kind<12>(option).input, kind<12>(option).output);  // Quantize
    case 13:
      return types_equal(tensors, kind<13>(option).input, kind<13>(option).output);  // Dequantize
    case 51:
      return types_equal(tensors, kind<51>(option).input, kind<51>(option).output);  // Retype
    case 14:
      return requantize_is_identity(kind<14>(option), tensors);
    case 21:
      return kind<21>(option).output_pad.empty();  // LowLevelIntraPad
    case 25:
      return kind<25>(option).size == 0;  // LowLevelMask
    case 54:
      return is_identity_permutation(kind<54>(option).perm);  // Permute
    case 20: {                                                // LowLevelTranspose
      const auto& k = kind<20>(option);
      if (!k.input_slice.empty() || !k.output_slice.empty()) return false;
      return shapes_equal(tensors, k.input, k.output);
    }
    case 131: {  // LowLevelTranspose2
      const auto& k = kind<131>(option);
      if (!k.input_slice.empty() || !k.output_slice.empty()) return false;
      return shapes_equal(tensors, k.input, k.output);
    }
    case 44: {  // LowLevelBroadcast
      const auto& k = kind<44>(option);
      if (!(k.original_input_shape == k.original_output_shape)) return false;
      return shapes_equal(tensors, k.input, k.output);
    }
    case 49:    // LowLevelExpand
    case 50: {  // LowLevelReshape
      const TensorIndex in = option.kind() == 49 ? kind<49>(option).input : kind<50>(option).input;
      const TensorIndex out =
          option.kind() == 49 ? kind<49>(option).output : kind<50>(option).output;
      if (same_address(addresses, in, out)) return true;
      return shapes_equal(tensors, in, out);
    }
    case 52:  // LowLevelRetype
      return same_address(addresses, kind<52>(option).input, kind<52>(option).output);
    case 65:  // Move
      return same_address(addresses, kind<65>(option).input, kind<65>(option).output);
    case 48: {  // LowLevelSlice
      const auto& k = kind<48>(option);
      if (TRY(slice_in_place(k, tensors, addresses))) return true;
      return shapes_equal(tensors, k.input, k.output);
    }
    default:
      return false;
  }
}

}  // namespace npu_ir
