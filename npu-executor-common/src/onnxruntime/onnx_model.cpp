// Building an ONNX sub-model's session and running it: the fed inputs as
// values over the operator's buffers (checked against the declared types
// first), the outputs copied into fresh buffers with their dimensions.
#include "npu-executor-common/src/onnxruntime/onnx_model.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-ir-common/src/buffer/exact_copy.h"
#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-utils/src/printed.h"
#include "onnxrt/src/error.h"

namespace npu_executor {

using npu_ir_common::Buffer;
using npu_ir_common::Tensor;

npu_utils::Error onnx_error(const onnxrt::Error& error) {
  if (error.kind() == onnxrt::Error::Kind::OrtError)
    return npu_utils::Error(error.to_string(),
                            npu_utils::Error(onnxrt::error_code_name(error.code())));
  return npu_utils::Error(error.to_string());
}

namespace {

// Lifts a binding result into the executor's error.
template <typename T>
npu_utils::Result<T> lift(onnxrt::Result<T> result) {
  if (!result) return std::unexpected(onnx_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// `n` default values: up to four in place, more on the heap.
template <typename T>
class SmallList {
 public:
  explicit SmallList(std::size_t n) : n_(n) {
    if (n > kInPlace) more_.resize(n);
  }
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return span()[i]; }
  std::span<T> span() { return n_ > kInPlace ? std::span(more_) : std::span(in_place_).first(n_); }

 private:
  static constexpr std::size_t kInPlace = 4;
  std::size_t n_;
  std::array<T, kInPlace> in_place_{};
  std::vector<T> more_;
};

constexpr std::string_view kIntConversion = "out of range integral type conversion attempted";

// Bytes per element of the element types data passes as; 0 for the others.
std::size_t element_width(std::int32_t type) {
  switch (type) {
    case 1:  // FLOAT
    case 6:  // INT32
      return 4;
    case 2:  // UINT8
    case 3:  // INT8
    case 9:  // BOOL
      return 1;
    case 7:  // INT64
      return 8;
    default:
      return 0;
  }
}

npu_utils::Result<std::size_t> width_of(std::int32_t type) {
  const std::size_t width = element_width(type);
  if (width == 0) return npu_utils::fail("not implemented: {}", onnxrt::element_type_name(type));
  return width;
}

// The sizes a fed input's value takes, into `dims`: the tensor's, when they
// fit the declared dimensions (equal, or declared dynamic).
npu_utils::Result<void> value_dims(const OnnxModel::FedInput& input, const Tensor& tensor,
                                   std::vector<std::int64_t>& dims) {
  if (input.non_tensor_kind)
    return npu_utils::fail("'{}' is not a tensor but {}", input.name,
                           onnxrt::onnx_type_name(*input.non_tensor_kind));
  const std::vector<std::uint64_t> sizes = tensor.shape().sizes();
  for (std::uint64_t s : sizes)
    if (s > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return npu_utils::fail(std::string(kIntConversion));
  // Every size is below 2^63 and converts exactly.
  dims.assign(sizes.begin(), sizes.end());
  bool fits = dims.size() == input.dims.size();
  for (std::size_t i = 0; fits && i < dims.size(); ++i)
    fits = input.dims[i] == -1 || input.dims[i] == dims[i];
  if (!fits)
    return npu_utils::fail("{} is not compatitble shape with [{}]",
                           npu_utils::debug(tensor.shape()), fmt::join(input.dims, ", "));
  return {};
}

// A value over the buffer's bytes, read as the declared element type.
npu_utils::Result<onnxrt::Value> buffer_to_onnx_value(const Buffer& buffer,
                                                      std::span<const std::int64_t> dims,
                                                      const onnxrt::MemoryInfo& memory,
                                                      std::int32_t element_type) {
  const std::size_t width = TRY(width_of(element_type));
  if (buffer.len() % width != 0)
    return npu_utils::fail("a buffer of {} bytes holds no whole number of {}-byte elements",
                           buffer.len(), width);
  // ONNX Runtime only reads an input value's memory.
  void* data = const_cast<std::byte*>(buffer.data());
  return lift(onnxrt::Value::over_bytes(memory, data, buffer.len(), dims, element_type));
}

// One output value as a fresh buffer with its dimensions.
npu_utils::Result<std::pair<Buffer, npu_ir_common::TensorShape>> onnx_value_to_buffer(
    const onnxrt::Value& value) {
  const onnxrt::TensorInfo info = TRY(lift(value.type_and_shape()));
  std::vector<std::uint64_t> sizes;
  for (std::int64_t d : info.dimensions()) {
    if (d < 0) return npu_utils::fail(std::string(kIntConversion));
    sizes.push_back(static_cast<std::uint64_t>(d));
  }
  const std::size_t width = TRY(width_of(info.element_type()));
  // The element count read with the dimensions; the data pointer alone
  // (null when there are no elements).
  const std::size_t count = TRY(lift(info.element_count()));
  const void* data = TRY(lift(value.mutable_data()));
  std::span<const std::byte> bytes;
  if (data != nullptr && count > 0)
    bytes = std::span(static_cast<const std::byte*>(data), count * width);
  // Exact-size storage: outputs are small and copied on by their receivers.
  return std::pair(npu_ir_common::copy_exact(bytes),
                   npu_ir_common::TensorShape(npu_ir_common::UnlabeledShape{std::move(sizes)}));
}

}  // namespace

npu_utils::Result<std::shared_ptr<const OnnxModel>> OnnxModel::build(
    std::span<const std::byte> bytes, int intra_op_threads) {
  auto env = TRY(lift(onnxrt::SharedEnv::create(2, "")));
  env->disable_telemetry_events();
  auto session = [&]() -> onnxrt::Result<onnxrt::Session> {
    onnxrt::SessionOptions options = onnxrt::SessionOptions::create();
    TRY(options.set_intra_op_threads(intra_op_threads));
    return onnxrt::Session::from_bytes(std::move(env), bytes, options);
  }();
  std::shared_ptr<OnnxModel> model(new OnnxModel(TRY(lift(std::move(session)))));
  const onnxrt::Session& s = model->session_;

  // The fed inputs: those whose names are not overridable initializers.
  const auto overridable = TRY(lift(s.overridable_initializer_names()));
  const auto names = TRY(lift(s.input_names()));
  for (std::size_t position = 0; position < names.size(); ++position) {
    if (std::ranges::find(overridable, names[position]) != overridable.end()) continue;
    FedInput input;
    input.position = position;
    input.name = names[position];
    const onnxrt::TypeInfo type = TRY(lift(s.input_type_info(position)));
    if (auto tensor = type.tensor_info()) {
      input.element_type = tensor->element_type();
      input.dims = tensor->dimensions();
    } else {
      input.non_tensor_kind = type.onnx_type();
    }
    model->fed_.push_back(std::move(input));
  }
  for (const FedInput& input : model->fed_) model->input_name_ptrs_.push_back(input.name.c_str());
  model->output_names_ = TRY(lift(s.output_names()));
  for (const std::string& name : model->output_names_)
    model->output_name_ptrs_.push_back(name.c_str());
  return std::shared_ptr<const OnnxModel>(std::move(model));
}

npu_utils::Result<OnnxOutputs> OnnxModel::run(std::span<const Tensor* const> tensors) const {
  if (tensors.size() < fed_.size())
    return npu_utils::fail("the model takes {} inputs but the operator gives {}", fed_.size(),
                           tensors.size());
  // A run's values, usually a few, live on the stack: each allocation a
  // run makes is a noticeable part of a small model's run.
  SmallList<onnxrt::Value> inputs(fed_.size());
  // The binding copies a value's dimensions: one list serves every input.
  std::vector<std::int64_t> dims;
  dims.reserve(8);
  for (std::size_t i = 0; i < fed_.size(); ++i) {
    TRY(value_dims(fed_[i], *tensors[i], dims));
    inputs[i] =
        TRY(buffer_to_onnx_value(tensors[i]->buffer(), dims, memory_, fed_[i].element_type));
  }
  SmallList<onnxrt::Value> slots(output_name_ptrs_.size());
  TRY(lift(session_.run(input_name_ptrs_, inputs.span(), output_name_ptrs_, slots.span())));

  OnnxOutputs outputs;
  outputs.buffers.reserve(slots.size());
  outputs.shapes.reserve(slots.size());
  for (const onnxrt::Value& slot : slots.span()) {
    auto [buffer, shape] = TRY(onnx_value_to_buffer(slot));
    outputs.buffers.push_back(std::move(buffer));
    outputs.shapes.push_back(std::move(shape));
  }
  return outputs;
}

}  // namespace npu_executor
