// broadcast_binary and quantized_binary: the element-wise arithmetic of the
// binary arms over tensors.
#include "npu-executor-common/src/operator/calculate/elementwise/binary_bodies.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/quantization/vector_op.h"
#include "npu-alu/src/requant_params.h"
#include "npu-executor-common/src/operator/calculate/operator_output.h"
#include "npu-executor-common/src/operator/calculate/requantize.h"
#include "npu-utils/src/ndarray/map_zip.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_parts.h"

namespace npu_executor {

using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::Tensor;
using npu_utils::bf16;
using npu_utils::Result;
using npu_utils::nd::Array;
using npu_utils::nd::View;

namespace {

// The element operations, in f32. bf16 operands widen exactly (a NaN
// quieted) and the result narrows to nearest even.
struct AddF {
  float operator()(float a, float b) const { return a + b; }
};
struct SubF {
  float operator()(float a, float b) const { return a - b; }
};
struct MulF {
  float operator()(float a, float b) const { return a * b; }
};
struct DivF {
  float operator()(float a, float b) const { return a / b; }
};

// Saturating 32-bit sums and differences (the Int32 Add and Sub).
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
struct SaturatingAddI32 {
  std::int32_t operator()(std::int32_t a, std::int32_t b) const {
    return saturate(std::int64_t{a} + b);
  }
};
struct SaturatingSubI32 {
  std::int32_t operator()(std::int32_t a, std::int32_t b) const {
    return saturate(std::int64_t{a} - b);
  }
};

// bf16 widens to f32; f32 and i32 operate as they are.
template <typename T>
auto widen(T x) {
  if constexpr (std::is_same_v<T, bf16>) {
    return x.to_f32();
  } else {
    return x;
  }
}
template <typename T, typename X>
T narrow(X x) {
  if constexpr (std::is_same_v<T, bf16>) {
    return bf16::from_f32(x);
  } else {
    return x;
  }
}

// One row of the broadcast walk; the stride cases keep the common f32 rows
// (both operands dense, or one repeated) as loops the compiler vectorises.
template <typename A, typename B, typename F>
void binary_row(B* out, const A* a, std::ptrdiff_t as, const A* b, std::ptrdiff_t bs, std::size_t n,
                F f) {
  if (as == 1 && bs == 1) {
    for (std::size_t j = 0; j < n; ++j) out[j] = narrow<B>(f(widen(a[j]), widen(b[j])));
  } else if (as == 1 && bs == 0) {
    const auto y = widen(*b);
    for (std::size_t j = 0; j < n; ++j) out[j] = narrow<B>(f(widen(a[j]), y));
  } else if (as == 0 && bs == 1) {
    const auto x = widen(*a);
    for (std::size_t j = 0; j < n; ++j) out[j] = narrow<B>(f(x, widen(b[j])));
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const auto k = static_cast<std::ptrdiff_t>(j);
      out[j] = narrow<B>(f(widen(a[k * as]), widen(b[k * bs])));
    }
  }
}

// The result in `output`'s layout: a plain shape takes the row-major
// elements as they are, any other is written through the tensor layer.
template <typename B>
Result<Buffer> into_output(Buffer values, std::span<const std::size_t> shape,
                           const Tensor& output) {
  const auto& out_shape = output.shape();
  if ((out_shape.is_labeled() || out_shape.is_unlabeled()) &&
      output.size_in_bytes() == values.len())
    return values;
  const View<B> view = TRY(View<B>::from_shape(values.as_typed_slice<B>(), shape));
  Tensor copy = output;
  TRY(copy.assign_array(view));
  return copy.buffer();
}

// Operands of the output's sizes or of one element (sizes of 1, no more axes
// than the output's) over a dense output: the broadcast walk is one row, and
// the result is the output's buffer as it is. None where the walk is needed.
template <typename A, typename B, typename F>
std::optional<Result<Buffer>> binary_in_one_row(const Tensor& lhs, const Tensor& rhs,
                                                const Tensor& output, F f) {
  if (lhs.element_type().kind() != rhs.element_type().kind()) return std::nullopt;
  const auto l = dense_elements<A>(lhs);
  const auto r = l ? dense_elements<A>(rhs) : std::nullopt;
  if (!r || output.element_type().size() != sizeof(B)) return std::nullopt;
  const npu_ir_common::TensorShape& out_shape = output.shape();
  if (!(out_shape.is_labeled() || out_shape.is_unlabeled())) return std::nullopt;
  const std::optional<std::uint64_t> out_bytes =
      out_shape.checked_size_in_bytes(output.element_type());
  if (!out_bytes || !out_shape.is_compact()) return std::nullopt;
  const std::vector<std::uint64_t> sizes = out_shape.sizes();
  auto stride = [&](const Tensor& operand, std::size_t count) -> std::optional<std::ptrdiff_t> {
    const std::vector<std::uint64_t> own = operand.shape().sizes();
    if (own == sizes) return 1;
    if (count == 1 && own.size() <= sizes.size()) return 0;
    return std::nullopt;
  };
  const auto ls = stride(lhs, l->size());
  const auto rs = ls ? stride(rhs, r->size()) : std::nullopt;
  if (!rs) return std::nullopt;
  const std::size_t count = *out_bytes / sizeof(B);
  if ((*ls == 1 && l->size() != count) || (*rs == 1 && r->size() != count)) return std::nullopt;
  Result<Buffer> result = result_for_overwrite(count * sizeof(B));
  if (result && count != 0) {
    B* out = reinterpret_cast<B*>(result->as_mut_slice().data());
    npu_utils::for_each_part(count, 64, npu_utils::kCheapPart,
                             [&](std::size_t first, std::size_t end) {
                               const auto at = static_cast<std::ptrdiff_t>(first);
                               binary_row(out + first, l->data() + at * *ls, *ls,
                                          r->data() + at * *rs, *rs, end - first, f);
                             });
  }
  return result;
}

// An axis of the broadcast walk: its size and the two operands' strides.
struct WalkAxis {
  std::size_t size = 0;
  std::ptrdiff_t ls = 0, rs = 0;
};

// The walk's axes, outermost first: axes of size 1 dropped, and an axis
// merged into the one outside it wherever both operands step through the
// pair as through one axis. A row-vector operand over trailing axes of size
// 1 (a softmax's row maximum over [rows, n, 1]) then walks rows of n, not n
// rows of one element.
std::vector<WalkAxis> walk_axes(std::span<const std::size_t> shape,
                                std::span<const std::ptrdiff_t> ls,
                                std::span<const std::ptrdiff_t> rs) {
  std::vector<WalkAxis> axes;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] == 1) continue;
    const auto size = static_cast<std::ptrdiff_t>(shape[k]);
    if (!axes.empty() && axes.back().ls == ls[k] * size && axes.back().rs == rs[k] * size) {
      axes.back() = {axes.back().size * shape[k], ls[k], rs[k]};
    } else {
      axes.push_back({shape[k], ls[k], rs[k]});
    }
  }
  return axes;
}

// The sizes of the result: the output's. An operand cut to its valid
// elements (a narrowed broadcast operand of a lowered tensor) does not
// stretch over a padded last axis: the result then takes the output's valid
// sizes.
template <typename A>
std::vector<std::size_t> result_shape(const View<A>& l, const View<A>& r, const Tensor& output) {
  std::vector<std::uint64_t> sizes = output.shape().sizes();
  std::vector<std::size_t> shape(sizes.begin(), sizes.end());
  if (!l.broadcast_to(shape) || !r.broadcast_to(shape)) {
    sizes = output.shape().unaligned_sizes();
    shape.assign(sizes.begin(), sizes.end());
  }
  return shape;
}

// The broadcast walk: f over both operands broadcast to `shape`, in
// row-major order.
template <typename A, typename B, typename F>
Result<Buffer> broadcast_values(const View<A>& l, const View<A>& r,
                                std::span<const std::size_t> shape, F f) {
  const View<A> lb = TRY(l.broadcast_to(shape));
  const View<A> rb = TRY(r.broadcast_to(shape));
  std::size_t count = 1;
  for (const std::size_t s : shape) count *= s;  // checked by broadcast_to
  Buffer result = TRY(result_for_overwrite(count * sizeof(B)));
  if (count != 0) {
    B* out = reinterpret_cast<B*>(result.as_mut_slice().data());
    const A* lp = lb.storage_base() + lb.offset();
    const A* rp = rb.storage_base() + rb.offset();
    const std::vector<WalkAxis> axes = walk_axes(shape, lb.strides(), rb.strides());
    if (axes.empty()) {
      out[0] = narrow<B>(f(widen(*lp), widen(*rp)));
    } else {
      const WalkAxis inner = axes.back();
      const std::size_t outer = axes.size() - 1;
      // Rows first to end of a part: the outer index of the first row from
      // its number, then row by row.
      npu_utils::for_each_part(
          count, inner.size, npu_utils::kCheapPart, [&](std::size_t first, std::size_t end) {
            std::vector<std::size_t> index(outer, 0);
            std::ptrdiff_t lo = 0, ro = 0;
            for (std::size_t k = outer, rest = first / inner.size; k-- > 0;) {
              index[k] = rest % axes[k].size;
              rest /= axes[k].size;
              lo += axes[k].ls * static_cast<std::ptrdiff_t>(index[k]);
              ro += axes[k].rs * static_cast<std::ptrdiff_t>(index[k]);
            }
            for (std::size_t at = first; at < end; at += inner.size) {
              binary_row(out + at, lp + lo, inner.ls, rp + ro, inner.rs, inner.size, f);
              // Next outer index, offsets updated by the axis strides.
              for (std::size_t k = outer; k-- > 0;) {
                lo += axes[k].ls;
                ro += axes[k].rs;
                if (++index[k] < axes[k].size) break;
                lo -= axes[k].ls * static_cast<std::ptrdiff_t>(axes[k].size);
                ro -= axes[k].rs * static_cast<std::ptrdiff_t>(axes[k].size);
                index[k] = 0;
              }
            }
          });
    }
  }
  return result;
}

template <typename A, typename B, typename F>
Result<Buffer> broadcast_typed(const Tensor& lhs, const Tensor& rhs, const Tensor& output, F f) {
  if (std::optional<Result<Buffer>> row = binary_in_one_row<A, B>(lhs, rhs, output, f))
    return std::move(*row);
  const View<A> l = TRY(lhs.view<A>());
  const View<A> r = TRY(rhs.view<A>());
  const std::vector<std::size_t> shape = result_shape(l, r, output);
  return into_output<B>(TRY((broadcast_values<A, B>(l, r, shape, f))), shape, output);
}

template <typename A, typename B>
Result<Buffer> broadcast_op(BinaryOp op, const Tensor& lhs, const Tensor& rhs,
                            const Tensor& output) {
  switch (op) {
    case BinaryOp::Add:
      return broadcast_typed<A, B>(lhs, rhs, output, AddF{});
    case BinaryOp::Sub:
      return broadcast_typed<A, B>(lhs, rhs, output, SubF{});
    case BinaryOp::Mul:
      return broadcast_typed<A, B>(lhs, rhs, output, MulF{});
    case BinaryOp::Div:
      return broadcast_typed<A, B>(lhs, rhs, output, DivF{});
  }
  return npu_utils::fail("unknown binary operation");
}

// The quantised operation for one storage type pair.
template <typename In, typename Out>
Result<Array<Out>> quantized_typed(BinaryOp op, const Tensor& lhs, const Tensor& rhs,
                                   const Tensor& output) {
  const auto& lt = lhs.element_type();
  const auto& rt = rhs.element_type();
  const auto& ot = output.element_type();
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub: {
      const npu_alu::SumOperands p = op == BinaryOp::Add
                                         ? TRY(npu_alu::quantized_add_params(lt, rt, ot))
                                         : TRY(npu_alu::quantized_sub_params(lt, rt, ot));
      // The operand with the larger scale goes first.
      const Tensor& big = p.swapped ? rhs : lhs;
      const Tensor& small = p.swapped ? lhs : rhs;
      const View<In> b = TRY(big.view<In>());
      const View<In> s = TRY(small.view<In>());
      if (op == BinaryOp::Add) return npu_alu::quantized_add<In, Out>(p.params, b, s);
      return npu_alu::quantized_sub<In, Out>(p.params, b, s);
    }
    case BinaryOp::Mul: {
      // The rescaling record first, then the operands' views.
      const npu_alu::ProductRule rule =
          npu_alu::product_rule_for(npu_alu::current_architecture_kind());
      if (rule == npu_alu::ProductRule::Real) {
        const auto p = TRY(npu_alu::quantized_mul_rescale(lt, rt, ot));
        const View<In> a = TRY(lhs.aligned_view<In>());
        const View<In> b = TRY(rhs.aligned_view<In>());
        return npu_alu::quantized_mul<In, Out>(p, a, b);
      }
      const auto p = TRY(npu_alu::quantized_mul_params(lt, rt, ot));
      const View<In> a = TRY(lhs.aligned_view<In>());
      const View<In> b = TRY(rhs.aligned_view<In>());
      return npu_alu::quantized_mul<In, Out>(p, a, b, rule);
    }
    case BinaryOp::Div:
      if constexpr (std::is_same_v<In, Out>) {
        const auto p = TRY(npu_alu::quantized_div_params(lt, rt, ot));
        const View<In> a = TRY(lhs.aligned_view<In>());
        const View<In> b = TRY(rhs.aligned_view<In>());
        return npu_alu::quantized_div<In>(p, a, b);
      }
      break;
  }
  return npu_utils::fail("unknown quantised operation");
}

template <typename In, typename Out>
Result<Buffer> quantized_into(BinaryOp op, const Tensor& lhs, const Tensor& rhs,
                              const Tensor& output) {
  Array<Out> values = TRY((quantized_typed<In, Out>(op, lhs, rhs, output)));
  // The quotient's elements are the result as they are; the other paths
  // give the output the common shape of the operands.
  if (op == BinaryOp::Div) return Buffer::from_slice(values.as_span());
  Tensor copy = output;
  TRY(copy.assign_array(values));
  return copy.buffer();
}

}  // namespace

Result<Buffer> integer_binary(BinaryOp op, const Tensor& lhs, const Tensor& rhs,
                              const Tensor& output) {
  // The broadcast walk of the float operations, with saturating i32 sums.
  const View<std::int32_t> l = TRY(lhs.view<std::int32_t>());
  const View<std::int32_t> r = TRY(rhs.view<std::int32_t>());
  const std::vector<std::size_t> shape = result_shape(l, r, output);
  const Buffer sums =
      op == BinaryOp::Sub
          ? TRY((broadcast_values<std::int32_t, std::int32_t>(l, r, shape, SaturatingSubI32{})))
          : TRY((broadcast_values<std::int32_t, std::int32_t>(l, r, shape, SaturatingAddI32{})));
  const View<std::int32_t> combined =
      TRY(View<std::int32_t>::from_shape(sums.as_typed_slice<std::int32_t>(), shape));
  // The combined integers still carry the first operand's quantisation; laid
  // out as the output, then rescaled into the output's.
  Tensor staged = Tensor::without_buffer(output.shape(), lhs.element_type());
  TRY(staged.assign_array(combined));
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  Buffer values = TRY(requantize_array(TRY(staged.view<std::int32_t>()), lhs.element_type(),
                                       output.element_type(), -kUnbounded, kUnbounded));
  // The valid elements, placed in the output's layout (a lowered output's
  // padded last axis included).
  if (output.element_type().kind() == ElementKind::Int32)
    return into_output<std::int32_t>(std::move(values), shape, output);
  return into_output<std::int8_t>(std::move(values), shape, output);
}

Result<Buffer> broadcast_binary(BinaryOp op, const Tensor& lhs, const Tensor& rhs,
                                const Tensor& output) {
  const ElementKind in = lhs.element_type().kind();
  const ElementKind out = output.element_type().kind();
  if (in == ElementKind::Bfloat16) return broadcast_op<bf16, bf16>(op, lhs, rhs, output);
  if (out == ElementKind::Bfloat16) return broadcast_op<float, bf16>(op, lhs, rhs, output);
  return broadcast_op<float, float>(op, lhs, rhs, output);
}

Result<Buffer> quantized_binary(BinaryOp op, const Tensor& lhs, const Tensor& rhs,
                                const Tensor& output) {
  const ElementKind in = lhs.element_type().kind();
  const ElementKind out = output.element_type().kind();
  if (in == ElementKind::Uint8)
    return quantized_into<std::uint8_t, std::uint8_t>(op, lhs, rhs, output);
  if (out == ElementKind::Int32)
    return quantized_into<std::int8_t, std::int32_t>(op, lhs, rhs, output);
  return quantized_into<std::int8_t, std::int8_t>(op, lhs, rhs, output);
}

}  // namespace npu_executor
