// Sub-model reading: accept, build the interpreter, align the shapes.
#include "npu-ir/src/tflite/tflite_submodel.h"

#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-utils/src/invariant.h"
#include "oskavel-telemetry/src/tracing.h"

namespace npu_ir::tflite {

namespace {

constexpr std::string_view kConversion = "out of range integral type conversion attempted";

// Narrows tensor indexes and dimensions alike: 2147483647 passes, while 2147483648 fails instead
// of wrapping to a negative number.
npu_utils::Result<std::int32_t> to_i32(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return npu_utils::fail(std::string(kConversion));
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

void replace_tensor_shape(SubgraphInfo& subgraph, std::size_t index,
                          std::vector<std::int32_t> dims) {
  NPU_ENSURE(index < subgraph.tensors.size(), "tensor index out of range");
  subgraph.tensors[index].shape = std::move(dims);
}

// A failing step returns early through TRY and drops the partly filled `out`, so the caller gets
// either a complete sub-model or an error.
npu_utils::Result<SubModel> load_model(std::span<const std::uint8_t> bytes,
                                       const InterpreterBuilder& builder) {
  SubModel out;
  out.model = TRY(TfliteModel::load(bytes));
  out.interpreter = TRY(builder.build(out.model));
  if (out.interpreter == nullptr) return npu_utils::fail(std::string(kInterpreterFailed));
  // A working copy: the model's own description is immutable and shared between its copies, so
  // adjusted shapes go here and `out.model.subgraph()` keeps those of the file.
  out.subgraph = out.model.subgraph();
  for (std::size_t i = 0; i < out.subgraph.tensors.size(); ++i) {
    const std::int32_t index = TRY(to_i32(static_cast<std::int64_t>(i)));
    const auto dims = out.interpreter->tensor_dims(index);
    if (!dims) return npu_utils::fail("no tensor info exists for tensor#{}", i);
    std::vector<std::int32_t> resolved;
    resolved.reserve(dims->size());
    for (std::int64_t d : *dims) resolved.push_back(TRY(to_i32(d)));
    // A file shape of [1, -1] resolved to [1, 8] differs, so it is logged and replaced. The log
    // line has to come before the replacement, which overwrites the old shape and moves `resolved`
    // away.
    if (resolved != out.subgraph.tensors[i].shape) {
      OSK_INFO("npu_ir::tflite", "shape([{}]) of tensor#{} is adjusted to [{}]",
               fmt::join(out.subgraph.tensors[i].shape, ", "), i, fmt::join(resolved, ", "));
      replace_tensor_shape(out.subgraph, i, std::move(resolved));
    }
  }
  return out;
}

}  // namespace npu_ir::tflite
