// Tensor requantisation: the sign-flip shortcut, the Int8 fixed-point path
// and the path through real values.
#include "npu-executor-common/src/operator/calculate/requantize.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/numbers/quantize.h"
#include "npu-utils/src/parallel/parallel_parts.h"

namespace npu_executor {

namespace nd = npu_utils::nd;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;

namespace {

constexpr const char* kBoundsOutOfOrder = "assertion failed: min <= max";

// The one range of a per-tensor quantised type.
const npu_ir_common::QuantizationParameter* single_parameter(const ElementType& t) {
  const auto& info = t.quantization_info();
  if (!info || !info->axes.empty() || info->num_parameters() != 1) return nullptr;
  return &info->quantization_parameters.front();
}

// Uint8 and Int8 over the same range differ by exactly 128: a top-bit flip
// converts one into the other. Only without clipping and between tensors of
// equal shapes (the flip copies the input's layout as it is).
bool takes_sign_flip(const Tensor& input, const Tensor& output, double clip_min, double clip_max) {
  if (!npu_ir_common::Clipping{clip_min, clip_max}.is_unbounded()) return false;
  const ElementKind in = input.element_type().kind();
  const ElementKind out = output.element_type().kind();
  if (!((in == ElementKind::Uint8 && out == ElementKind::Int8) ||
        (in == ElementKind::Int8 && out == ElementKind::Uint8)))
    return false;
  const auto* a = single_parameter(input.element_type());
  const auto* b = single_parameter(output.element_type());
  if (a == nullptr || b == nullptr || a->min != b->min || a->max != b->max) return false;
  return input.shape() == output.shape();
}

npu_utils::Result<Buffer> sign_flipped(const Buffer& input) {
  Buffer out = TRY(Buffer::alloc_for_overwrite(input.len()));
  const std::span<const std::uint8_t> src = input.as_typed_slice<std::uint8_t>();
  const std::span<std::uint8_t> dst = out.as_typed_mut_slice<std::uint8_t>();
  for (std::size_t k = 0; k < src.size(); ++k) dst[k] = src[k] ^ 0x80u;
  return out;
}

// Between equal per-tensor types, requantising is the identity on codes and
// holding the real values within [min, max] is holding the codes within
// [q(min), q(max)]: a code dequantised and quantised again comes back (the
// round trip's error stays far below half a step for a scale of normal
// size), and quantisation is monotone.
bool same_codes(const Tensor& input, const Tensor& output) {
  const ElementType& type = input.element_type();
  const ElementKind kind = type.kind();
  if (!(kind == ElementKind::Uint8 || kind == ElementKind::Int8 || kind == ElementKind::Int32) ||
      !(type == output.element_type()) || single_parameter(type) == nullptr)
    return false;
  const double scale = type.zero_point_and_scale().second;
  return std::fabs(scale) > 1e-200 && std::fabs(scale) < 1e200 && input.shape() == output.shape();
}

// Codes held one by one: a dense tensor, whose buffer holds nothing else.
bool keeps_codes(const Tensor& input, const Tensor& output) {
  const npu_ir_common::TensorShape& shape = input.shape();
  return same_codes(input, output) && (shape.is_labeled() || shape.is_unlabeled()) &&
         shape.is_compact() && input.buffer().len() == shape.volume() * input.element_type().size();
}

// A clipping that bounds none of the type's codes leaves every code as it
// is, whatever the layout (a lowered one's padding included).
template <typename T>
bool holds_every_code(const Tensor& input, double clip_min, double clip_max) {
  const auto [zero_point, scale] = input.element_type().zero_point_and_scale();
  return clip_min <= clip_max &&
         npu_utils::quantize<T>(clip_min, zero_point, scale) == std::numeric_limits<T>::min() &&
         npu_utils::quantize<T>(clip_max, zero_point, scale) == std::numeric_limits<T>::max();
}

bool keeps_every_code(const Tensor& input, const Tensor& output, double clip_min, double clip_max) {
  if (!same_codes(input, output)) return false;
  switch (input.element_type().kind()) {
    case ElementKind::Uint8:
      return holds_every_code<std::uint8_t>(input, clip_min, clip_max);
    case ElementKind::Int8:
      return holds_every_code<std::int8_t>(input, clip_min, clip_max);
    default:
      return holds_every_code<std::int32_t>(input, clip_min, clip_max);
  }
}

template <typename T>
npu_utils::Result<Buffer> clamped_codes(const Tensor& input, double clip_min, double clip_max) {
  const std::span<const T> codes = input.buffer().as_typed_slice<T>();
  if (!(clip_min <= clip_max) && !codes.empty()) return npu_utils::fail(kBoundsOutOfOrder);
  const auto [zero_point, scale] = input.element_type().zero_point_and_scale();
  const T lo = npu_utils::quantize<T>(clip_min, zero_point, scale);
  const T hi = npu_utils::quantize<T>(clip_max, zero_point, scale);
  if (lo == std::numeric_limits<T>::min() && hi == std::numeric_limits<T>::max())
    return input.buffer();
  Buffer out = TRY(Buffer::alloc_for_overwrite(input.buffer().len()));
  const std::span<T> held = out.as_typed_mut_slice<T>();
  for (std::size_t k = 0; k < codes.size(); ++k) held[k] = std::clamp(codes[k], lo, hi);
  return out;
}

// A NaN with its quiet bit set, as widening it to double sets it; any other
// value as it is.
inline float quieted(float x) {
  auto u = std::bit_cast<std::uint32_t>(x);
  u |= (u & 0x7FFF'FFFFu) > 0x7F80'0000u ? 0x0040'0000u : 0u;
  return std::bit_cast<float>(u);
}

void clamp_floats(const float* __restrict values, std::size_t count, float lo, float hi,
                  float* __restrict out) {
  for (std::size_t k = 0; k < count; ++k) {
    const float x = values[k];
    out[k] = quieted(x < lo ? lo : x > hi ? hi : x);
  }
}

// Each value widened, held within the bounds and narrowed again, as the path
// through real values gives it, without the f64 array and the layouts.
npu_utils::Result<Buffer> clamped_floats(const Tensor& input, double clip_min, double clip_max) {
  const std::span<const std::byte> bytes = input.buffer().as_slice();
  const std::size_t count = bytes.size() / sizeof(float);
  if (!(clip_min <= clip_max) && count != 0) return npu_utils::fail(kBoundsOutOfOrder);
  const auto* values = reinterpret_cast<const float*>(bytes.data());
  // Without bounds every value comes back as it was, but for a signalling
  // NaN, which the widening quiets: without one the buffer is shared.
  if (npu_ir_common::Clipping{clip_min, clip_max}.is_unbounded()) {
    std::atomic<bool> signalling = false;
    npu_utils::for_each_part(
        count, 1, npu_utils::kCheapPart, [&](std::size_t first, std::size_t end) {
          // Without a branch per value: the loop runs in vectors.
          std::uint32_t found = 0;
          for (std::size_t k = first; k < end; ++k) {
            const auto u = std::bit_cast<std::uint32_t>(values[k]);
            found |= static_cast<std::uint32_t>((u & 0x7FC0'0000u) == 0x7F80'0000u) &
                     static_cast<std::uint32_t>((u & 0x003F'FFFFu) != 0);
          }
          if (found != 0) signalling.store(true, std::memory_order_relaxed);
        });
    if (!signalling.load(std::memory_order_relaxed)) return input.buffer();
  }
  Buffer out = TRY(Buffer::alloc_for_overwrite(count * sizeof(float)));
  float* held = out.as_typed_mut_slice<float>().data();
  const auto lo = static_cast<float>(clip_min), hi = static_cast<float>(clip_max);
  // Each value is held on its own: long outputs go in parts on the pool.
  if (static_cast<double>(lo) == clip_min && static_cast<double>(hi) == clip_max) {
    // Bounds that are floats (a Relu's 0 and infinity) compare with the
    // floats themselves as with their widened values; the widening's only
    // other effect is a NaN's quiet bit, set here.
    npu_utils::for_each_part(count, 1, npu_utils::kCheapPart,
                             [&](std::size_t first, std::size_t end) {
                               clamp_floats(values + first, end - first, lo, hi, held + first);
                             });
    return out;
  }
  npu_utils::for_each_part(count, 1, npu_utils::kCheapPart,
                           [&](std::size_t first, std::size_t end) {
                             for (std::size_t k = first; k < end; ++k) {
                               const double x = values[k];
                               // NaN stays NaN: it compares false with both bounds. The compiler
                               // may take a NaN's round trip through double for the float itself,
                               // so its quiet bit is set here too.
                               held[k] = quieted(static_cast<float>(x < clip_min   ? clip_min
                                                                    : x > clip_max ? clip_max
                                                                                   : x));
                             }
                           });
  return out;
}

npu_utils::Result<std::pair<std::int32_t, double>> per_tensor(const ElementType& t) {
  if (single_parameter(t) == nullptr)
    return npu_utils::fail("{} should be quantized per tensor", t.name());
  return t.zero_point_and_scale();
}

template <typename In, typename Out>
npu_utils::Result<Buffer> rescaled(const nd::View<In>& values, const ElementType& from,
                                   const ElementType& to, double clip_min, double clip_max) {
  const auto [zp_in, scale_in] = TRY(per_tensor(from));
  const auto [zp_out, scale_out] = TRY(per_tensor(to));
  const npu_alu::RequantParams params =
      TRY(npu_alu::RequantParams::create(zp_in, zp_out, scale_in, scale_out));
  const npu_alu::OutputBounds<Out> bounds{npu_utils::quantize<Out>(clip_min, zp_out, scale_out),
                                          npu_utils::quantize<Out>(clip_max, zp_out, scale_out)};
  nd::Array<Out> out = TRY(npu_alu::requantize_map(values, params, bounds));
  return npu_ir_common::Buffer::from_array(std::move(out));
}

}  // namespace

// Float32 onto Float32 of a dense tensor whose buffer holds its elements
// alone, aligned (the entry's clipping step after a float operator, a float
// Requantize): the values lie in the output's layout as they lie in the
// input's.
bool keeps_floats(const Tensor& input, const Tensor& output) {
  const ElementType& type = input.element_type();
  const npu_ir_common::TensorShape& shape = input.shape();
  if (type.kind() != ElementKind::Float32 || !(type == output.element_type()) ||
      !(shape.is_labeled() || shape.is_unlabeled()) || !(shape == output.shape()))
    return false;
  // The byte count first: the compactness check's counts then fit.
  const std::optional<std::uint64_t> bytes = shape.checked_size_in_bytes(type);
  const std::span<const std::byte> data = input.buffer().as_slice();
  return bytes && *bytes == data.size() && shape.is_compact() &&
         reinterpret_cast<std::uintptr_t>(data.data()) % alignof(float) == 0;
}

npu_utils::Result<Buffer> requantize_array(const nd::View<std::int8_t>& values,
                                           const ElementType& from, const ElementType& to,
                                           double clip_min, double clip_max) {
  if (to.kind() != ElementKind::Int8)
    return npu_utils::fail("not implemented: requantize_array from i8 to {}", to.name());
  return rescaled<std::int8_t, std::int8_t>(values, from, to, clip_min, clip_max);
}

npu_utils::Result<Buffer> requantize_array(const nd::View<std::int32_t>& values,
                                           const ElementType& from, const ElementType& to,
                                           double clip_min, double clip_max) {
  if (to.kind() == ElementKind::Int8)
    return rescaled<std::int32_t, std::int8_t>(values, from, to, clip_min, clip_max);
  if (to.kind() == ElementKind::Int32)
    return rescaled<std::int32_t, std::int32_t>(values, from, to, clip_min, clip_max);
  return npu_utils::fail("not implemented: requantize_array from i32 to {}", to.name());
}

namespace {

// A plain, dense shape's row-major sizes: none for any other (a layout of
// its own, padding).
std::optional<std::vector<std::uint64_t>> plain_sizes(const Tensor& t) {
  const npu_ir_common::TensorShape& shape = t.shape();
  if (!(shape.is_labeled() || shape.is_unlabeled()) || !shape.is_compact()) return std::nullopt;
  return shape.sizes();
}

// Below this many codes the table costs more than it spares.
constexpr std::size_t kCodeTableFrom = 1024;

// An 8-bit input of one scale into f32 (a Dequantize), between plain tensors
// of the same sizes: each result depends on its code alone, so the path
// through real values runs once over the 256 codes and every element looks
// its code's result up. The same bytes, without widening each element.
template <typename T>
std::optional<npu_utils::Result<Buffer>> through_code_table(const Tensor& input,
                                                            const Tensor& output, double clip_min,
                                                            double clip_max) {
  if (output.element_type().kind() != ElementKind::Float32 ||
      single_parameter(input.element_type()) == nullptr)
    return std::nullopt;
  const auto sizes = plain_sizes(input);
  const std::optional<std::uint64_t> bytes =
      input.shape().checked_size_in_bytes(input.element_type());
  if (!sizes || plain_sizes(output) != sizes || !bytes || *bytes != input.buffer().len() ||
      *bytes < kCodeTableFrom)
    return std::nullopt;
  std::vector<T> codes(256);
  for (std::size_t k = 0; k < 256; ++k) codes[k] = static_cast<T>(k);
  auto code_tensor = Tensor::create(npu_ir_common::TensorShape::from_nhwc_array({1, 1, 1, 256}),
                                    input.element_type(), Buffer::from_vec(std::move(codes)));
  if (!code_tensor) return std::nullopt;
  const Buffer table = TRY(requantize_tensor(
      *code_tensor, Tensor::without_buffer(code_tensor->shape(), output.element_type()), clip_min,
      clip_max));
  const std::span<const float> results = table.template as_typed_slice<float>();
  const std::span<const std::uint8_t> in = input.buffer().as_typed_slice<std::uint8_t>();
  npu_utils::Result<Buffer> out = Buffer::alloc_for_overwrite(in.size() * sizeof(float));
  if (!out) return out;
  const std::span<float> dst = out->as_typed_mut_slice<float>();
  for (std::size_t k = 0; k < in.size(); ++k) dst[k] = results[in[k]];
  return out;
}

}  // namespace

npu_utils::Result<Buffer> requantize_tensor(const Tensor& input, const Tensor& output,
                                            double clip_min, double clip_max) {
  if (takes_sign_flip(input, output, clip_min, clip_max)) return sign_flipped(input.buffer());
  if (keeps_codes(input, output)) {
    switch (input.element_type().kind()) {
      case ElementKind::Uint8:
        return clamped_codes<std::uint8_t>(input, clip_min, clip_max);
      case ElementKind::Int8:
        return clamped_codes<std::int8_t>(input, clip_min, clip_max);
      default:
        return clamped_codes<std::int32_t>(input, clip_min, clip_max);
    }
  }
  if (keeps_every_code(input, output, clip_min, clip_max)) return input.buffer();
  if (keeps_floats(input, output)) return clamped_floats(input, clip_min, clip_max);
  // Bounds out of order (or NaN) fail before any element is computed; an
  // input without elements passes.
  const bool ordered = clip_min <= clip_max;
  if (input.element_type().kind() == ElementKind::Int8 &&
      output.element_type().kind() == ElementKind::Int8) {
    const nd::View<std::int8_t> values = TRY(input.aligned_view<std::int8_t>());
    if (!ordered && !values.is_empty()) return npu_utils::fail(kBoundsOutOfOrder);
    return requantize_array(values, input.element_type(), output.element_type(), clip_min,
                            clip_max);
  }
  if (input.element_type().kind() == ElementKind::Uint8) {
    if (auto looked_up = through_code_table<std::uint8_t>(input, output, clip_min, clip_max))
      return std::move(*looked_up);
  } else if (input.element_type().kind() == ElementKind::Int8) {
    if (auto looked_up = through_code_table<std::int8_t>(input, output, clip_min, clip_max))
      return std::move(*looked_up);
  }
  Tensor result = output.empty_like();
  nd::Array<double> values = TRY(input.to_f64_array());
  if (!ordered && !values.is_empty()) return npu_utils::fail(kBoundsOutOfOrder);
  nd::map_inplace(values, [clip_min, clip_max](double x) {
    // NaN stays NaN: it compares false with both bounds.
    return x < clip_min ? clip_min : x > clip_max ? clip_max : x;
  });
  TRY(result.assign_f64_array(std::move(values)));
  return result.buffer();
}

}  // namespace npu_executor
