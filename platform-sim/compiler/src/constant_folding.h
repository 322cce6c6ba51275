// Folding what a model computes from sizes and constants alone into
// constants, as a compiler does once the input sizes are fixed: the Shape
// of a tensor of known sizes, and the small integer and data-movement
// nodes (Gather, Unsqueeze, Concat, Slice, Cast, Range, ConstantOfShape,
// Equal, Where, ...) over such values. Exporters compute reshapes, slices
// and masks that way; ONNX shape inference stops at them, a fixed-size
// program cannot.
#pragma once

#include <cstddef>

#include <onnx/onnx_pb.h>

namespace platform_sim::bridge {

// Replaces each foldable node of `m`'s main graph, in place, by a Constant
// node of the same name and output, until none is left (shape inference
// runs between rounds, so sizes freed by one round fold in the next).
// Floating-point arithmetic folds where its result is exact or correctly
// rounded (Add, Sub, Mul, Div, Pow, Sqrt, Reciprocal, Neg, Abs, Floor,
// Ceil, Round), with the bits ONNX Runtime's kernels give; functions it
// approximates (Exp, Tanh, ...) and NaN results are not folded, nor a
// result above a million elements. Sizes the ONNX
// library leaves unknown where the rule is plain (a Squeeze without axes, a
// Transpose of a scalar) are added to the graph's value descriptions.
// Constants written as plain numbers (value_ints, ...) take the tensor form
// first. Returns the number of nodes folded.
std::size_t fold_constants(onnx::ModelProto& m);

}  // namespace platform_sim::bridge
