// Positional access to operator inputs and outputs, and the identity test.
#include "npu-ir/src/common/operator/operator_inputs.h"

#include <limits>
#include <optional>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/operator/kind_ops.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "npu-isa/src/params.h"
#include "npu-utils/src/get_element.h"

namespace npu_ir {
namespace {

using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;

// The input tensor and then the output tensor; a missing one is the error.
struct TensorPair {
  // Neither pointer owns its tensor, so a pair must not outlive the tensors it was looked up from.
  const Tensor* input;
  const Tensor* output;
};
npu_utils::Result<TensorPair> lookup(const TensorMap& tensors, TensorIndex input,
                                     TensorIndex output) {
  // `TRY` leaves the function with the error if the lookup fails. The input goes first, so when
  // both tensors are missing the error concerns the input.
  const Tensor* in = TRY(tensors.get(input));
  const Tensor* out = TRY(tensors.get(output));
  return TensorPair{in, out};
}

// A missing tensor gives an error and not false, so callers can tell "different" from "unknown".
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
  // The two end checks come first because an end iterator must not be dereferenced. Two tensors
  // that both lack an address therefore do not count as sharing one.
  return in != addresses.end() && out != addresses.end() && in->second == out->second;
}

// A requantisation whose types are equal and whose clipping covers the whole
// range of the type changes nothing; the floats' range is (-inf, inf). A type
// without exactly one range (the 8-bit floats, per-axis quantisation) has no
// range to cover: not an identity.
npu_utils::Result<bool> requantize_is_identity(const op::Requantize& k, const TensorMap& tensors) {
  const TensorPair t = TRY(lookup(tensors, k.input, k.output));
  const auto& type = t.input->element_type();
  if (!(type == t.output->element_type())) return false;
  // The 8-bit floats are turned away before the range is asked for, so they are never an identity,
  // even with equal types and the widest clipping.
  if (type.kind() == ElementKind::Float8e4m3 || type.kind() == ElementKind::Float8e5m2)
    return false;
  const auto range = type.try_quantization_range();
  if (!range) return false;
  const auto [min, max] = *range;
  // For a range of -128 to 127, clipping to [-128, 127] or wider is an identity, while [0, 127] is
  // not, as it would change negative values. A NaN bound fails the comparison and also gives
  // false.
  return k.clipping.max >= max && k.clipping.min <= min;
}

// A Slice of equal shapes keeps its input only when it walks no axis of
// more than one position backwards: a negative step there reverses it.
npu_utils::Result<bool> slice_is_identity(const op::Slice& k, const TensorMap& tensors) {
  const TensorPair t = TRY(lookup(tensors, k.input, k.output));
  // Equal shapes already rule out a step that skips elements: step 2 over an axis of 4 leaves 2.
  // Only the direction remains to be checked.
  if (!(t.input->shape() == t.output->shape())) return false;
  const std::vector<std::uint64_t> sizes = t.input->shape().sizes();
  // The loop stops at the shorter list, so axes without a step count as walked forwards. With
  // sizes {4, 3}, steps {1, -1} reverse the second axis and give false; with sizes {4, 1} the same
  // steps give true.
  for (std::size_t i = 0; i < k.steps.size() && i < sizes.size(); ++i)
    if (k.steps[i] < 0 && sizes[i] > 1) return false;
  return true;
}

bool is_identity_permutation(const std::vector<std::uint64_t>& perm) {
  for (std::size_t i = 0; i < perm.size(); ++i) {
    // {0, 2, 1} fails at position 1, where the entry is 2. An empty permutation passes, since the
    // loop finds nothing out of place.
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
  const auto in_address = npu_utils::get_element(addresses, k.input);
  const auto out_address = npu_utils::get_element(addresses, k.output);
  // Without both addresses there is nothing to compare, and the function returns before any tensor
  // lookup, so a missing tensor is not reported in that case.
  if (!in_address || !out_address) return false;
  const Tensor* input = TRY(tensors.get(k.input));
  const auto& shape = input->shape();
  const std::optional<std::uint64_t> volume = shape.storage_volume();
  if (!volume) return false;
  // This has to precede `size_at`, so that the axis is known to lie within the shape.
  if (k.axis.position() >= shape.ndim()) return false;
  const std::optional<std::uint64_t> axis_size = shape.size_at(k.axis.position());
  // The zero test comes before the remainder, as dividing by zero is undefined. A volume of 4096
  // over an axis of 3 does not divide evenly and ends here.
  if (!axis_size || *axis_size == 0 || *volume % *axis_size != 0) return false;
  const std::uint64_t stride = *volume / *axis_size;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Checks by division that `stride * k.offset` will fit, since unsigned overflow would wrap
  // silently to a wrong address. The test for 0 keeps the division valid.
  if (k.offset != 0 && stride > kMax / k.offset) return false;
  // For a volume of 4096, an axis of 8 and offset 3, the stride is 512 and the step 1536, so the
  // output has to start 1536 bytes after the input.
  const std::uint64_t step = stride * k.offset;
  const std::uint64_t base = npu_isa::address_to_bytes(**in_address);
  // Subtracting from the maximum avoids the very overflow being tested for; `base + step` could
  // already have wrapped.
  if (base > kMax - step) return false;
  const auto start = npu_isa::sram_word_address(base + step);
  // The byte position is converted back to a word address so that both sides of the comparison use
  // the same form. `has_value` guards the dereference when no such address exists.
  return start.has_value() && *start == **out_address;
}

}  // namespace

npu_utils::Result<std::vector<TensorIndex>> inputs(const OperatorOption& option) {
  std::vector<TensorIndex> out;
  // `TensorLists` takes a place for the inputs and one for the outputs; this function passes only
  // the first. It holds a pointer to `out`, so `out` has to be declared before it.
  op::TensorLists lists(&out, nullptr);
  // If the walk fails, the error is returned and whatever was already collected is dropped.
  TRY(lists.nested(option));
  return out;
}

npu_utils::Result<std::vector<TensorIndex>> outputs(const OperatorOption& option) {
  std::vector<TensorIndex> out;
  // The mirror of `inputs`: only the second place is filled in.
  op::TensorLists lists(nullptr, &out);
  TRY(lists.nested(option));
  return out;
}

npu_utils::Result<TensorIndex> input(const OperatorOption& option, std::size_t position) {
  // The full list is built anew on each call. A loop over many positions is cheaper if it calls
  // `inputs` once and indexes the result.
  const std::vector<TensorIndex> all = TRY(inputs(option));
  // Positions count from 0, so with two inputs position 2 fails with "invalid input index#2". An
  // operator without inputs fails at any position.
  if (position >= all.size()) return npu_utils::fail("invalid input index#{}", position);
  return all[position];
}

npu_utils::Result<TensorIndex> output(const OperatorOption& option, std::size_t position) {
  // Errors from collecting the list are returned as they are, before the position is checked.
  const std::vector<TensorIndex> all = TRY(outputs(option));
  if (position >= all.size()) return npu_utils::fail("invalid output index#{}", position);
  return all[position];
}

npu_utils::Result<TensorIndex> input0(const OperatorOption& option) {
  // The first input, or the error for index 0 if the operator has none; extra inputs are ignored.
  return input(option, 0);
}

npu_utils::Result<TensorIndex> output0(const OperatorOption& option) {
  return output(option, 0);
}

npu_utils::Result<bool> is_identity(const OperatorOption& option, const TensorMap& tensors,
                                    const AddressMap& addresses) {
  // The labels are the kind numbers from the operator headers. They are plain numbers, so the
  // compiler does not check that a label matches the type named in `as`; both have to be changed
  // together.
  switch (option.kind()) {
    case 68:  // Bridge
    case 69:  // Noop
      return true;
    case 11:
      // Joining a single input yields that input. An empty list gives false, as its size is not 1.
      return option.as<op::Concatenation>().inputs.size() == 1;  // Concatenation
    case 64:
      return option.as<op::LowLevelConcatenation>().inputs.size() == 1;  // LowLevelConcatenation
    case 121:
      return option.as<op::Coalesce>().inputs.size() == 1;  // Coalesce
    case 6:
      return shapes_equal(tensors, option.as<op::Reshape>().input,
                          option.as<op::Reshape>().output);  // Reshape
    case 17:
      return slice_is_identity(option.as<op::Slice>(), tensors);  // Slice
    case 18:
      return shapes_equal(tensors, option.as<op::Transpose>().input,
                          option.as<op::Transpose>().output);  // Transpose
    case 19:
      return shapes_equal(tensors, option.as<op::Pad>().input, option.as<op::Pad>().output);  // Pad
    case 24:
      return shapes_equal(tensors, option.as<op::LowLevelPad>().input,
                          option.as<op::LowLevelPad>().output);  // LowLevelPad
    case 30:
      return shapes_equal(tensors, option.as<op::Repartition>().input,
                          option.as<op::Repartition>().output);  // Repartition
    case 31:                                                     // TensorDmaRepartition
      return shapes_equal(tensors, option.as<op::TensorDmaRepartition>().input,
                          option.as<op::TensorDmaRepartition>().output);
    case 43:
      return shapes_equal(tensors, option.as<op::Broadcast>().input,
                          option.as<op::Broadcast>().output);  // Broadcast
    case 129:                                                  // AlignedRepartition
      return shapes_equal(tensors, option.as<op::AlignedRepartition>().input,
                          option.as<op::AlignedRepartition>().output);
    case 12:
      return types_equal(tensors, option.as<op::Quantize>().input,
                         option.as<op::Quantize>().output);  // Quantize
    case 13:
      return types_equal(tensors, option.as<op::Dequantize>().input,
                         option.as<op::Dequantize>().output);  // Dequantize
    case 51:
      return types_equal(tensors, option.as<op::Retype>().input,
                         option.as<op::Retype>().output);  // Retype
    case 14:
      return requantize_is_identity(option.as<op::Requantize>(), tensors);
    case 21:
      // Decided from the record alone: no padding entries means nothing is padded, and no tensor
      // has to exist in the map.
      return option.as<op::LowLevelIntraPad>().output_pad.empty();  // LowLevelIntraPad
    case 25:
      return option.as<op::LowLevelMask>().size == 0;  // LowLevelMask
    case 54:
      return is_identity_permutation(option.as<op::Permute>().perm);  // Permute
    case 20: {                                                        // LowLevelTranspose
      const auto& k = option.as<op::LowLevelTranspose>();
      // A non-empty slice list on either side means only part of a tensor may be involved, so
      // equal shapes would not be enough.
      if (!k.input_slice.empty() || !k.output_slice.empty()) return false;
      return shapes_equal(tensors, k.input, k.output);
    }
    case 131: {  // LowLevelTranspose2
      const auto& k = option.as<op::LowLevelTranspose2>();
      if (!k.input_slice.empty() || !k.output_slice.empty()) return false;
      return shapes_equal(tensors, k.input, k.output);
    }
    case 44: {  // LowLevelBroadcast
      const auto& k = option.as<op::LowLevelBroadcast>();
      if (!(k.original_input_shape == k.original_output_shape)) return false;
      return shapes_equal(tensors, k.input, k.output);
    }
    case 49:    // LowLevelExpand
    case 50: {  // LowLevelReshape
      // Both kinds share one rule, but their records are unrelated types, so the kind is tested
      // again to pick the right one.
      const TensorIndex in = option.kind() == 49 ? option.as<op::LowLevelExpand>().input
                                                 : option.as<op::LowLevelReshape>().input;
      const TensorIndex out = option.kind() == 49 ? option.as<op::LowLevelExpand>().output
                                                  : option.as<op::LowLevelReshape>().output;
      // A shared address settles the question first, so a tensor missing from the map becomes an
      // error only when the addresses differ or are absent.
      if (same_address(addresses, in, out)) return true;
      return shapes_equal(tensors, in, out);
    }
    case 52:  // LowLevelRetype
      return same_address(addresses, option.as<op::LowLevelRetype>().input,
                          option.as<op::LowLevelRetype>().output);
    case 65:  // Move
      return same_address(addresses, option.as<op::Move>().input, option.as<op::Move>().output);
    case 48: {  // LowLevelSlice
      const auto& k = option.as<op::LowLevelSlice>();
      // A slice that is a view in place counts as an identity even if its shape is smaller than
      // the input's. If it is not in place, equal shapes still qualify.
      if (TRY(slice_in_place(k, tensors, addresses))) return true;
      return shapes_equal(tensors, k.input, k.output);
    }
    default:
      // A kind without a case is treated as doing real work. That is the cautious answer for a
      // newly added kind, which needs a case here before it can count as an identity.
      return false;
  }
}

}  // namespace npu_ir
