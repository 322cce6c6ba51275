// The input and output lists of all operator kinds, in the order each kind
// gives them: one table entry per kind, tensors in field order.
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir/src/common/operator/operator_inputs_detail.h"
#include "npu-utils/src/invariant.h"

namespace npu_ir::op::detail {
namespace {

// Turns one operator option into flat lists of the tensor indices it reads and writes.
// collect_tensors switches on the option's kind number, kind<I>() fetches the matching payload,
// and each case passes the payload's fields to add(), which flattens single, optional and list
// fields into one vector through the add_one overloads. The argument order in a case is therefore
// the position order that input() and output() index by, so reordering fields changes what a
// position means. Kind 125 alone recurses, into the command it holds, and the constant below is
// the number it checks that command against; it must stay equal to the CorvantaCommand case label.
constexpr std::uint32_t kCorvantaCommandKind = 124;

// Fetches the payload with std::get, which throws std::bad_variant_access when the option holds
// another alternative. That is why the template argument in a case must equal its label: `case 7`
// with kind<8> would compile as long as the field names match, then throw at run time. The result
// is a reference, so a payload `k` is usable only while the option it came from lives.
template <std::size_t I>
const auto& kind(const OperatorOption& option) {
  return std::get<I>(option.as_variant());
}

// Appends tensors to a list (a null list takes nothing): a single index, an
// optional one when present, or each of a list.
inline void add_one(std::vector<TensorIndex>& dst, const TensorIndex& t) {
  dst.push_back(t);
}
// An absent optional leaves no gap or placeholder, so everything after it moves down one place.
// Adding x, an empty optional and y gives [x, y], with y at position 1 and not 2.
inline void add_one(std::vector<TensorIndex>& dst, const std::optional<TensorIndex>& t) {
  if (t) dst.push_back(*t);
}
// Keeps the list's own order and its duplicates; an empty list adds nothing. The source must not
// be the destination vector itself, because insert() may not take a range from the vector it
// grows.
inline void add_one(std::vector<TensorIndex>& dst, const std::vector<TensorIndex>& ts) {
  dst.insert(dst.end(), ts.begin(), ts.end());
}
// The fold over the comma operator runs left to right, so entries land in argument order,
// whichever overload each argument picks. An inputs list [4, 7] followed by a model tensor 9
// becomes [4, 7, 9]. The null test here lets the cases name both lists unconditionally, even when
// the caller wants just one.
template <typename... T>
void add(std::vector<TensorIndex>* dst, const T&... tensors) {
  if (dst != nullptr) (add_one(*dst, tensors), ...);
}

// The tensors an ATen operator reads, as the operator itself lists them.
void add_aten_tensors(std::vector<TensorIndex>* dst, const npu_ir_common::AtenOperator& aten) {
  // This helper writes to the vector directly and not through add(), so it needs its own null
  // test. Returning here also skips asking the ATen operator for its list when only outputs are
  // wanted.
  if (dst == nullptr) return;
  for (const TensorIndex& t : aten.tensor_inputs()) dst->push_back(t);
}

}  // namespace

// Appends and never clears, so a caller that wants one operator's tensors alone must pass empty
// vectors. Duplicates are kept: an Add whose lhs and rhs are both tensor 5 reads [5, 5]. Within a
// case the reads are added before the writes, so passing the same vector twice would give inputs
// followed by outputs.
void collect_tensors(const OperatorOption& option, std::vector<TensorIndex>* in,
                     std::vector<TensorIndex>* out) {
  // std::get needs its index at compile time while the kind is known only at run time, so the
  // switch maps each number to a kind<I>() call with that literal. The labels are variant indices:
  // inserting an alternative in the middle of the variant shifts every later label and template
  // argument.
  switch (option.kind()) {
    case 0: {  // AveragePool2d
      // This is the shape of the single-input kinds: one entry in each list, the data tensor at
      // position 0. Binding by const reference avoids copying the payload, and the braces give
      // each case its own `k`.
      const auto& k = kind<0>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 1: {  // MaxPool2d
      const auto& k = kind<1>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 2: {  // Conv2dTranspose
      const auto& k = kind<2>(option);
      // The bias goes last in the convolution-like kinds, so leaving it out does not move the
      // others: input stays at 0 and filter at 1.
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 3: {  // Conv2d
      const auto& k = kind<3>(option);
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 4: {  // DepthwiseConv2d
      const auto& k = kind<4>(option);
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 5: {  // Softmax
      const auto& k = kind<5>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 6: {  // Reshape
      const auto& k = kind<6>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 7: {  // Add
      const auto& k = kind<7>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 8: {  // LowLevelAdd
      const auto& k = kind<8>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 9: {  // Mul
      const auto& k = kind<9>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 10: {  // LowLevelMul
      const auto& k = kind<10>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 11: {  // Concatenation
      const auto& k = kind<11>(option);
      // The number of inputs varies per operator here; position i is the i-th entry of the
      // option's own list.
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 12: {  // Quantize
      const auto& k = kind<12>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 13: {  // Dequantize
      const auto& k = kind<13>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 14: {  // Requantize
      const auto& k = kind<14>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 15: {  // LowLevelRequantize
      const auto& k = kind<15>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 16: {  // Sigmoid
      const auto& k = kind<16>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 17: {  // Slice
      const auto& k = kind<17>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 18: {  // Transpose
      const auto& k = kind<18>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 19: {  // Pad
      const auto& k = kind<19>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 20: {  // LowLevelTranspose
      const auto& k = kind<20>(option);
      add(in, k.input);
      // Only a custom broadcast type carries a bitmap tensor. std::get_if yields null for the
      // other alternatives, so they add nothing and the list stays [input]; with the custom type
      // the bitmap follows at position 1. Leaving this branch out would hide a tensor the operator
      // depends on from users of the input list.
      if (const auto* custom = std::get_if<BroadcastCustom>(&k.broadcast_type)) {
        add(in, custom->snoop_bitmap);
      }
      add(out, k.output);
      return;
    }
    case 21: {  // LowLevelIntraPad
      const auto& k = kind<21>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 22: {  // LowLevelConv2d
      const auto& k = kind<22>(option);
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 23: {  // LowLevelDepthwiseConv2d
      const auto& k = kind<23>(option);
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 24: {  // LowLevelPad
      const auto& k = kind<24>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 25: {  // LowLevelMask
      const auto& k = kind<25>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 26: {  // Lower
      const auto& k = kind<26>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 27: {  // Unlower
      const auto& k = kind<27>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 28: {  // LowerFilter
      const auto& k = kind<28>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 29: {  // LowerBias
      const auto& k = kind<29>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 30: {  // Repartition
      const auto& k = kind<30>(option);
      // Scratchpads are reported as reads, not writes, and come after the data tensor so that
      // position 0 remains the real input.
      add(in, k.input, k.scratchpad1, k.scratchpad2);
      add(out, k.output);
      return;
    }
    case 31: {  // TensorDmaRepartition
      const auto& k = kind<31>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 32: {  // Mean
      const auto& k = kind<32>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 33: {  // FullyConnected
      const auto& k = kind<33>(option);
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 34: {  // MatMul
      const auto& k = kind<34>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 35: {  // Gemm
      const auto& k = kind<35>(option);
      add(in, k.lhs, k.rhs, k.bias);
      add(out, k.output);
      return;
    }
    case 36: {  // LowLevelMaxPool2d
      const auto& k = kind<36>(option);
      // Unlike MaxPool2d, this low-level form also reads a filter tensor, at position 1.
      add(in, k.input, k.filter);
      add(out, k.output);
      return;
    }
    case 37: {  // AnnotateBias
      const auto& k = kind<37>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 38: {  // TableLookup
      const auto& k = kind<38>(option);
      add(in, k.input, k.table);
      add(out, k.output);
      return;
    }
    case 39: {  // LowLevelTableLookup
      const auto& k = kind<39>(option);
      add(in, k.input, k.table);
      add(out, k.output);
      return;
    }
    case 40: {  // QuantizedSoftmax
      const auto& k = kind<40>(option);
      add(in, k.input, k.table);
      add(out, k.output);
      return;
    }
    case 41: {  // LowerTable
      const auto& k = kind<41>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 42: {  // LowLevelSoftmax
      const auto& k = kind<42>(option);
      // With all six present the positions are input 0, table 1, lookup_values 2, max_bitmap 3,
      // scratchpad 4 and num_dummy 5. The working tensors are listed as reads along with the data,
      // so code that walks the inputs sees them too.
      add(in, k.input, k.table, k.lookup_values, k.max_bitmap, k.scratchpad, k.num_dummy);
      add(out, k.output);
      return;
    }
    case 43: {  // Broadcast
      const auto& k = kind<43>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 44: {  // LowLevelBroadcast
      const auto& k = kind<44>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 45: {  // Tflite
      const auto& k = kind<45>(option);
      // The model is itself a tensor the operator reads. It comes after the variable-length
      // inputs, so its position is the length of that list: with three inputs it sits at 3.
      // OnnxRuntime follows the same layout.
      add(in, k.inputs, k.model);
      add(out, k.outputs);
      return;
    }
    case 46: {  // OnnxRuntime
      const auto& k = kind<46>(option);
      add(in, k.inputs, k.model);
      add(out, k.outputs);
      return;
    }
    case 47: {  // DepthToSpace
      const auto& k = kind<47>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 48: {  // LowLevelSlice
      const auto& k = kind<48>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 49: {  // LowLevelExpand
      const auto& k = kind<49>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 50: {  // LowLevelReshape
      const auto& k = kind<50>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 51: {  // Retype
      const auto& k = kind<51>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 52: {  // LowLevelRetype
      const auto& k = kind<52>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 53: {  // IsaInstruction
      const auto& k = kind<53>(option);
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 54: {  // Permute
      const auto& k = kind<54>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 55: {  // Softplus
      const auto& k = kind<55>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 56: {  // Div
      const auto& k = kind<56>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 57: {  // ReduceL1
      const auto& k = kind<57>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 58: {  // ReduceL2
      const auto& k = kind<58>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 59: {  // L1Normalization
      const auto& k = kind<59>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 60: {  // L2Normalization
      const auto& k = kind<60>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 61: {  // LowLevelL2Normalization
      const auto& k = kind<61>(option);
      // As in LowLevelSoftmax, the scratchpad and num_dummy are counted among the reads and placed
      // at the end.
      add(in, k.input, k.squares, k.scratchpad, k.num_dummy);
      add(out, k.output);
      return;
    }
    case 62: {  // Alias
      const auto& k = kind<62>(option);
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 63: {  // Reheight
      const auto& k = kind<63>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 64: {  // LowLevelConcatenation
      const auto& k = kind<64>(option);
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 65: {  // Move
      const auto& k = kind<65>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 66: {  // ImageToColumn
      const auto& k = kind<66>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 67: {  // ArgMax
      const auto& k = kind<67>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 68: {  // Bridge
      const auto& k = kind<68>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 69: {  // Noop
      const auto& k = kind<69>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 70: {  // LeakyRelu
      const auto& k = kind<70>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 71: {  // Sum
      const auto& k = kind<71>(option);
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 72: {  // ReduceSum
      const auto& k = kind<72>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 73: {  // Mlir
      const auto& k = kind<73>(option);
      // Both sides are lists here, so the write list can hold several tensors, and the output at
      // position 0 is then only the first of them.
      add(in, k.inputs);
      add(out, k.outputs);
      return;
    }
    case 74: {  // TopOne
      const auto& k = kind<74>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 75: {  // ParallelogramCopy
      const auto& k = kind<75>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 76: {  // ParallelogramSlice
      const auto& k = kind<76>(option);
      add(in, k.input, k.scratchpad);
      add(out, k.output);
      return;
    }
    case 77: {  // LayerNormalization
      const auto& k = kind<77>(option);
      add(in, k.input, k.scale, k.bias);
      add(out, k.output);
      return;
    }
    case 78: {  // Gather
      const auto& k = kind<78>(option);
      add(in, k.input, k.indices);
      add(out, k.output);
      return;
    }
    case 79: {  // Pow
      const auto& k = kind<79>(option);
      // The operands are not interchangeable: base comes first and power second. The same care
      // applies to the lhs and rhs of Sub, Div, Less and GreaterOrEqual.
      add(in, k.base, k.power);
      add(out, k.output);
      return;
    }
    case 80: {  // Sub
      const auto& k = kind<80>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 81: {  // LowLevelSub
      const auto& k = kind<81>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 82: {  // Gelu
      const auto& k = kind<82>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 83: {  // Not
      const auto& k = kind<83>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 84: {  // Equal
      const auto& k = kind<84>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 85: {  // Less
      const auto& k = kind<85>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 86: {  // Cast
      const auto& k = kind<86>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 87: {  // And
      const auto& k = kind<87>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 88: {  // GreaterOrEqual
      const auto& k = kind<88>(option);
      add(in, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 89: {  // Einsum
      const auto& k = kind<89>(option);
      add(in, k.inputs);  // the optional bias is not an input of its own
      add(out, k.output);
      return;
    }
    case 90: {  // Sin
      const auto& k = kind<90>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 91: {  // Cos
      const auto& k = kind<91>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 92: {  // InstanceNormalization
      const auto& k = kind<92>(option);
      add(in, k.input, k.scale, k.bias);
      add(out, k.output);
      return;
    }
    case 93: {  // ScatterElements
      const auto& k = kind<93>(option);
      // The tensor being updated comes first, then the indices, then the new values.
      add(in, k.input, k.indices, k.updates);
      add(out, k.output);
      return;
    }
    case 94: {  // Tanh
      const auto& k = kind<94>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 95: {  // Where
      const auto& k = kind<95>(option);
      // The condition takes position 0, so input0() on a Where gives the condition and not one of
      // the two value operands; lhs and rhs sit at 1 and 2.
      add(in, k.condition, k.lhs, k.rhs);
      add(out, k.output);
      return;
    }
    case 96: {  // Resize
      const auto& k = kind<96>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 97: {  // Conv
      const auto& k = kind<97>(option);
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 98: {  // ConvTranspose
      const auto& k = kind<98>(option);
      add(in, k.input, k.filter, k.bias);
      add(out, k.output);
      return;
    }
    case 99: {  // TestDynamicCode
      const auto& k = kind<99>(option);
      add(in, k.input, k.code);
      add(out, k.output);
      return;
    }
    case 100: {  // SpaceToDepth
      const auto& k = kind<100>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 101: {  // Exp
      const auto& k = kind<101>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 102: {  // Log
      const auto& k = kind<102>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 103: {  // Erf
      const auto& k = kind<103>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 104: {  // Elu
      const auto& k = kind<104>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 105: {  // Sqrt
      const auto& k = kind<105>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 106: {  // PermuteChannel
      const auto& k = kind<106>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 107: {  // LowLevelEinsum
      const auto& k = kind<107>(option);
      // The two operands are separate fields in this low-level form, where Einsum holds them in
      // one list; the result is still a flat list, input before filter.
      add(in, k.input, k.filter);
      add(out, k.output);
      return;
    }
    case 108: {  // LowLevelTrim
      const auto& k = kind<108>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 109: {  // GetSumOfExps
      const auto& k = kind<109>(option);
      add(in, k.input, k.input_max);
      add(out, k.output);
      return;
    }
    case 110: {  // NormalizeExps
      const auto& k = kind<110>(option);
      // Begins with the same two fields as GetSumOfExps, then adds the sum at position 2.
      add(in, k.input, k.input_max, k.sum_of_exps);
      add(out, k.output);
      return;
    }
    case 111: {  // LowLevelMax
      const auto& k = kind<111>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 112: {  // LowLevelPassOps
      const auto& k = kind<112>(option);
      add(in, k.inputs);
      // Each scratchpad entry is a tuple-like value whose second element holds the tensor; the
      // first element is not reported. With inputs [3, 4] and scratchpad tensors 8 and 9 the reads
      // become [3, 4, 8, 9]. When `in` is null the loop still runs, but add() discards each entry.
      for (const auto& scratchpad : k.scratchpads) add(in, std::get<1>(scratchpad));
      add(out, k.output);
      return;
    }
    case 113: {  // Unpack
      const auto& k = kind<113>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 114: {  // LowLevelTuOps
      const auto& k = kind<114>(option);
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 115: {  // LowLevelLower
      const auto& k = kind<115>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 116: {  // LowLevelUnlower
      const auto& k = kind<116>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 117: {  // TensorDmaGather
      const auto& k = kind<117>(option);
      add(in, k.input, k.indices);
      add(out, k.output);
      return;
    }
    case 118: {  // Silu
      const auto& k = kind<118>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 119: {  // BatchNormalization
      const auto& k = kind<119>(option);
      // The first three entries match LayerNormalization and InstanceNormalization; mean and var
      // follow at 3 and 4.
      add(in, k.input, k.scale, k.bias, k.mean, k.var);
      add(out, k.output);
      return;
    }
    case 120: {  // TensorDmaIdentityUsingSramAndScratchPad
      const auto& k = kind<120>(option);
      // Despite the kind's name, no scratchpad tensor is reported, only the data input.
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 121: {  // Coalesce
      const auto& k = kind<121>(option);
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 122: {  // Abs
      const auto& k = kind<122>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 123: {  // TamrelCommand
      const auto& k = kind<123>(option);
      add(in, k.inputs, k.trf);
      add(out, k.output);
      return;
    }
    case 124: {  // CorvantaCommand
      const auto& k = kind<124>(option);
      // The nine fields are flattened with no separators, so a position alone does not tell which
      // field a tensor came from; use the option's fields for that. shared_output is listed with
      // the reads, not the writes. Being last, it does not shift the position of anything before
      // it.
      add(in, k.sram_inputs, k.trf, k.vrfs, k.lookup_table, k.custom_snoop_bitmap, k.vacc,
          k.branch_log, k.vrf_cache_scratchpad, k.shared_output);
      add(out, k.outputs);
      return;
    }
    case 125: {  // CorvantaCommandSpec: the tensors of the command inside
      // The pointer is followed without a test, so a spec must hold an inner option by the time
      // its tensors are collected.
      const OperatorOption& inner = *kind<125>(option).inner;
      // Accepting only kind 124 bounds the recursion to one level: a spec nested in a spec has
      // inner kind 125 and takes this branch. The message matches the error text documented for
      // inputs() and outputs(), so the two must change together.
      if (inner.kind() != kCorvantaCommandKind) {
        npu_utils::invariant_failed("inner must be CorvantaCommand");
      }
      // Passes the same two pointers on, so a null list stays null and the inner command's tensors
      // go straight into the caller's vectors. The spec contributes no tensors of its own.
      collect_tensors(inner, in, out);
      return;
    }
    case 126: {  // SubGraph
      const auto& k = kind<126>(option);
      // Only the two lists stored in the option are used; unlike CorvantaCommandSpec, nothing is
      // collected recursively.
      add(in, k.inputs);
      add(out, k.outputs);
      return;
    }
    case 127: {  // LowLevelTuContraction
      const auto& k = kind<127>(option);
      add(in, k.input, k.filter, k.bias_opt);
      add(out, k.output);
      return;
    }
    case 128: {  // Primitive
      const auto& k = kind<128>(option);
      add(in, k.inputs);
      add(out, k.output);
      return;
    }
    case 129: {  // AlignedRepartition
      const auto& k = kind<129>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 130: {  // Aten: the listed inputs, then the tensors the ATen operator names
      const auto& k = kind<130>(option);
      add(in, k.inputs);
      // Nothing removes a tensor named in both places: listed inputs [1, 2] and ATen tensors [2,
      // 7] give [1, 2, 2, 7]. `inner` is dereferenced before the helper tests for a null list, so
      // it must be set even when only outputs are collected.
      add_aten_tensors(in, *k.inner);
      add(out, k.outputs);
      return;
    }
    case 131: {  // LowLevelTranspose2
      const auto& k = kind<131>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 132: {  // LowLevelLayerNormalization
      const auto& k = kind<132>(option);
      add(in, k.input, k.scale, k.bias);
      add(out, k.output);
      return;
    }
    case 133: {  // BcqConv
      const auto& k = kind<133>(option);
      // The binary weight comes before the plain weight, at 1 and 2, with the bias last. BcqLinear
      // uses the same order.
      add(in, k.input, k.binary_weight, k.weight, k.bias);
      add(out, k.output);
      return;
    }
    case 134: {  // LowLevelSoftmax2
      const auto& k = kind<134>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 135: {  // Bf16Activation
      const auto& k = kind<135>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 136: {  // LowLevelBf16Activation
      const auto& k = kind<136>(option);
      add(in, k.input);
      add(out, k.output);
      return;
    }
    case 137: {  // BcqLinear
      const auto& k = kind<137>(option);
      add(in, k.input, k.binary_weight, k.weight, k.bias);
      add(out, k.output);
      return;
    }
    case 138: {  // VirtualTensorUnit
      // Carries an inputs list but reads no tensor the graph builder or the
      // readiness check must wait for: no inputs are reported.
      const auto& k = kind<138>(option);
      // `in` is left exactly as the caller passed it, so asking input() for position 0 of this
      // kind gives the invalid-index error.
      add(out, k.output);
      return;
    }
    // Reached by any number without a case, such as 139. With this branch present, a new variant
    // alternative compiles without its own entry and ends up here at run time, so add the case
    // together with the alternative.
    default:
      npu_utils::invariant_failed("operator kind out of range");
  }
}

}  // namespace npu_ir::op::detail
