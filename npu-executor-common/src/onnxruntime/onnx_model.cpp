// Building an ONNX sub-model's session and running it: the fed inputs as
// values over the operator's buffers (checked against the declared types
// first), the outputs copied into fresh buffers with their dimensions.
#include "npu-executor-common/src/onnxruntime/onnx_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-ir-common/src/buffer/block_pool.h"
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

std::unexpected<npu_utils::Error> unsupported_type(std::int32_t type) {
  return npu_utils::fail("not implemented: {}", onnxrt::element_type_name(type));
}

// The sizes a fed input's value takes, into `dims`: the tensor's, when they
// fit the declared dimensions (equal, or declared dynamic).
npu_utils::Result<void> value_dims(const OnnxModel::FedInput& input, const Tensor& tensor,
                                   std::vector<std::int64_t>& dims) {
  if (input.non_tensor_kind)
    return npu_utils::fail("'{}' is not a tensor but {}", input.name,
                           onnxrt::onnx_type_name(*input.non_tensor_kind));
  // Plain sizes are read in place, a tagged shape's (a sub-model's operands
  // in a compiled program) onto the stack; other shape kinds list theirs.
  constexpr std::size_t kInPlaceRank = 8;
  std::array<std::uint64_t, kInPlaceRank> tagged_sizes;
  std::vector<std::uint64_t> listed;
  std::span<const std::uint64_t> sizes;
  const auto& shape = tensor.shape().inner();
  const auto* tagged = std::get_if<npu_ir_common::TaggedShape>(&shape);
  if (const auto* plain = std::get_if<npu_ir_common::UnlabeledShape>(&shape)) {
    sizes = plain->sizes;
  } else if (tagged != nullptr && tagged->ndim() <= kInPlaceRank) {
    std::size_t n = 0;
    for (const auto& axis : *tagged) tagged_sizes[n++] = axis.size;
    sizes = std::span<const std::uint64_t>(tagged_sizes.data(), n);
  } else {
    listed = tensor.shape().sizes();
    sizes = listed;
  }
  // Every size below 2^63 converts exactly; the first one above fails.
  dims.resize(sizes.size());
  bool fits = sizes.size() == input.dims.size();
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return npu_utils::fail(std::string(kIntConversion));
    dims[i] = static_cast<std::int64_t>(sizes[i]);
    fits = fits && (input.dims[i] == -1 || input.dims[i] == dims[i]);
  }
  if (!fits)
    return npu_utils::fail("{} is not compatitble shape with [{}]",
                           npu_utils::debug(tensor.shape()), fmt::join(input.dims, ", "));
  return {};
}

// A value over the buffer's bytes, read as the declared element type.
npu_utils::Result<onnxrt::OrtValue> buffer_to_onnx_value(const Buffer& buffer,
                                                         std::span<const std::int64_t> dims,
                                                         const onnxrt::OrtMemoryInfo& memory,
                                                         std::int32_t element_type) {
  const std::size_t width = element_width(element_type);
  if (width == 0) return unsupported_type(element_type);
  if (buffer.len() % width != 0)
    return npu_utils::fail("a buffer of {} bytes holds no whole number of {}-byte elements",
                           buffer.len(), width);
  // ONNX Runtime only reads an input value's memory.
  void* data = const_cast<std::byte*>(buffer.data());
  return lift(onnxrt::OrtValue::over_bytes(memory, data, buffer.len(), dims, element_type));
}

// One output value, as a fresh buffer with its dimensions, into the sink.
npu_utils::Result<void> onnx_value_to_sink(const onnxrt::OrtValue& value, std::size_t position,
                                           OnnxOutputSink& sink) {
  const onnxrt::OrtTensorTypeAndShapeInfo info = TRY(lift(value.type_and_shape()));
  // Dimensions of up to eight axes are read onto the stack.
  constexpr std::size_t kInPlaceRank = 8;
  const std::size_t rank = sink.wants_sizes(position) ? info.rank() : 0;
  std::array<std::int64_t, kInPlaceRank> dims_in_place;
  std::array<std::uint64_t, kInPlaceRank> sizes_in_place;
  std::vector<std::int64_t> dims_more;
  std::vector<std::uint64_t> sizes_more;
  std::span<std::int64_t> dims(dims_in_place.data(), std::min(rank, kInPlaceRank));
  std::span<std::uint64_t> sizes(sizes_in_place.data(), std::min(rank, kInPlaceRank));
  if (rank > kInPlaceRank) {
    dims_more.resize(rank);
    sizes_more.resize(rank);
    dims = dims_more;
    sizes = sizes_more;
  }
  if (rank > 0) info.dimensions_into(dims);
  for (std::size_t i = 0; i < rank; ++i) {
    if (dims[i] < 0) return npu_utils::fail(std::string(kIntConversion));
    sizes[i] = static_cast<std::uint64_t>(dims[i]);
  }
  const std::int32_t element_type = info.element_type();
  const std::size_t width = element_width(element_type);
  if (width == 0) return unsupported_type(element_type);
  // The elements through the type and shape read above; `width` bytes each.
  const std::span<const std::byte> elements = TRY(lift(value.tensor_data<std::byte>(info)));
  const std::span<const std::byte> bytes(elements.data(), elements.size() * width);
  // A large output is copied into a block of the shared pool (4096-aligned,
  // as the device layer's buffers are), a small one into exact storage
  // (placed after its source). The C library's copy of 2 KiB or more took
  // many times as long on this machine's processors where the
  // destination lay 1 to 31 bytes past the source modulo 4 KiB (its
  // string-move path; see the executor benchmark's output copy): neither
  // does from ONNX Runtime's 64-byte aligned memory.
  if (bytes.size() < npu_ir_common::kMappedBlockMin)
    return sink.output(position, npu_ir_common::copy_exact(bytes), sizes);
  Buffer copy = TRY(Buffer::alloc_for_overwrite(bytes.size()));
  std::memcpy(copy.as_mut_slice().data(), bytes.data(), bytes.size());
  return sink.output(position, std::move(copy), sizes);
}

// The declared type of an output as storage a run can write into: a tensor
// of a passed element type, every dimension known, some elements. None
// otherwise (no bytes), or when ONNX Runtime does not describe the output.
// An output that is one of the session's inputs is never written by the run.
OnnxModel::StaticOutput static_output(const onnxrt::OrtSession& session, std::size_t position,
                                      const std::string& name,
                                      std::span<const std::string> input_names) {
  OnnxModel::StaticOutput out;
  for (const std::string& input : input_names)
    if (input == name) return out;
  auto type = session.output_type_info(position);
  if (!type) return out;
  const auto tensor = type->tensor_info();
  if (!tensor) return out;
  out.element_type = tensor->element_type();
  out.dims = tensor->dimensions();
  std::size_t count = 1;
  for (std::int64_t d : out.dims) {
    // Beyond 2^32 elements a fresh copy is no noticeable part of the run.
    if (d < 0 || d > std::numeric_limits<std::uint32_t>::max()) return {};
    if (__builtin_mul_overflow(count, static_cast<std::size_t>(d), &count)) return {};
    out.sizes.push_back(static_cast<std::uint64_t>(d));
  }
  const std::size_t width = element_width(out.element_type);
  if (width == 0 || count == 0 || __builtin_mul_overflow(count, width, &out.bytes)) return {};
  return out;
}

}  // namespace

npu_utils::Result<std::shared_ptr<const OnnxModel>> OnnxModel::build(
    std::span<const std::byte> bytes, int intra_op_threads) {
  auto env = TRY(lift(onnxrt::OrtSharedEnv::create(2, "")));
  env->disable_telemetry_events();
  auto session = [&]() -> onnxrt::Result<onnxrt::OrtSession> {
    onnxrt::OrtSessionOptions options = onnxrt::OrtSessionOptions::create();
    TRY(options.set_intra_op_threads(intra_op_threads));
    return onnxrt::OrtSession::from_bytes(std::move(env), bytes, options);
  }();
  std::shared_ptr<OnnxModel> model(new OnnxModel(TRY(lift(std::move(session)))));
  const onnxrt::OrtSession& s = model->session_;

  // The fed inputs: those whose names are not overridable initializers.
  const auto overridable = TRY(lift(s.overridable_initializer_names()));
  const auto names = TRY(lift(s.input_names()));
  const std::vector<std::size_t> positions = onnxrt::graph_input_positions(names, overridable);
  std::vector<std::string> fed_names = TRY(lift(onnxrt::input_names_at(s, positions)));
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const std::size_t position = positions[k];
    FedInput input;
    input.position = position;
    input.name = std::move(fed_names[k]);
    const onnxrt::OrtTypeInfo type = TRY(lift(s.input_type_info(position)));
    if (auto tensor = type.tensor_info()) {
      input.element_type = tensor->element_type();
      input.dims = tensor->dimensions();
    } else {
      input.non_tensor_kind = type.onnx_type();
    }
    model->fed_.push_back(std::move(input));
  }
  for (const FedInput& input : model->fed_) model->input_names_.push_back(input.name);
  model->output_names_ = TRY(lift(s.output_names()));
  model->quiet_ = onnxrt::RunOptions::create();
  if (model->quiet_->set_log_severity(4)) {
    for (std::size_t i = 0; i < model->output_names_.size(); ++i)
      model->static_outputs_.push_back(static_output(s, i, model->output_names_[i], names));
  } else {
    model->static_outputs_.resize(model->output_names_.size());
  }
  return std::shared_ptr<const OnnxModel>(std::move(model));
}

npu_utils::Result<void> OnnxModel::run(std::span<const Tensor* const> tensors,
                                       OnnxOutputSink& sink) const {
  if (tensors.size() < fed_.size())
    return npu_utils::fail("the model takes {} inputs but the operator gives {}", fed_.size(),
                           tensors.size());
  // A run's values, usually a few, live on the stack: each allocation a
  // run makes is a noticeable part of a small model's run.
  SmallList<onnxrt::OrtValue> inputs(fed_.size());
  // The binding copies a value's dimensions: one list serves every input.
  thread_local std::vector<std::int64_t> dims;
  for (std::size_t i = 0; i < fed_.size(); ++i) {
    TRY(value_dims(fed_[i], *tensors[i], dims));
    inputs[i] =
        TRY(buffer_to_onnx_value(tensors[i]->buffer(), dims, memory_, fed_[i].element_type));
  }
  // Outputs of static type get storage of their own, which the run writes
  // into: no copy out of ONNX Runtime's arena afterwards.
  SmallList<onnxrt::OrtValue> slots(output_names_.size());
  SmallList<std::optional<npu_ir_common::ExactStorage>> written(slots.size());
  bool any_written = false;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const StaticOutput& declared = static_outputs_[i];
    if (declared.bytes == 0) continue;
    npu_ir_common::ExactStorage storage(declared.bytes);
    auto value = onnxrt::OrtValue::over_bytes(memory_, storage.data(), declared.bytes,
                                              declared.dims, declared.element_type);
    if (!value) continue;
    slots[i] = std::move(*value);
    written[i] = std::move(storage);
    any_written = true;
  }
  auto ran = lift(session_.run_named(input_names_, inputs.span(), output_names_, slots.span(),
                                     any_written ? &*quiet_ : nullptr));
  if (!ran && any_written) {
    // A run that does not give an output its declared type or dimensions
    // fails on storage made for them; ONNX Runtime's own memory takes what
    // the run gives, and any other failure comes back as before.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      slots[i] = onnxrt::OrtValue();
      written[i].reset();
    }
    ran = lift(session_.run_named(input_names_, inputs.span(), output_names_, slots.span()));
  }
  TRY(std::move(ran));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (written[i]) {
      // ONNX Runtime hands back its own value for an output it never
      // computes in a run (a constant folded into an initializer): that
      // one is copied.
      const void* data = TRY(lift(slots[i].mutable_data()));
      if (data == written[i]->data()) {
        std::span<const std::uint64_t> sizes;
        if (sink.wants_sizes(i)) sizes = static_outputs_[i].sizes;
        TRY(sink.output(i, std::move(*written[i]).into_buffer(), sizes));
        continue;
      }
    }
    TRY(onnx_value_to_sink(slots[i], i, sink));
  }
  return {};
}

}  // namespace npu_executor
