// The pooling windows over channels-last arrays.
#include "npu-alu/src/alu/pooling.h"

#include <vector>

namespace npu_alu::alu {

namespace nd = npu_utils::nd;

namespace {

// Every window inside the input before anything is read.
template <typename T>
npu_utils::Result<void> check_pool(const nd::View<T>& input, std::array<std::size_t, 4> out,
                                   const PoolWindow& w) {
  if (input.ndim() != 4)
    return npu_utils::fail("pooling needs an input of 4 axes, not {}", input.ndim());
  if (w.kernel_h == 0 || w.kernel_w == 0 || w.stride_h == 0 || w.stride_w == 0 ||
      w.dilation_h == 0 || w.dilation_w == 0)
    return npu_utils::fail(
        "pooling with kernel ({}, {}), stride ({}, {}), dilation ({}, {}): sizes must be at "
        "least 1",
        w.kernel_h, w.kernel_w, w.stride_h, w.stride_w, w.dilation_h, w.dilation_w);
  const auto in = input.shape();
  if (out[0] > in[0] || out[3] > in[3])
    return npu_utils::fail("pooling output of {} batches and {} channels from {} and {}", out[0],
                           out[3], in[0], in[3]);
  const auto reach = [](std::size_t o, std::size_t s, std::size_t k, std::size_t d) {
    return o == 0 ? 0 : (o - 1) * s + (k - 1) * d + 1;
  };
  if (reach(out[1], w.stride_h, w.kernel_h, w.dilation_h) > in[1] ||
      reach(out[2], w.stride_w, w.kernel_w, w.dilation_w) > in[2])
    return npu_utils::fail("pooling windows of output {}x{} leave the padded input {}x{}", out[1],
                           out[2], in[1], in[2]);
  return {};
}

// f32 additions, rounded to bf16 after each for bf16.
float add_in(float sum, float e, float) {
  return sum + e;
}
float add_in(float sum, float e, npu_utils::bf16) {
  return npu_utils::bf16::from_f32(sum + e).to_f32();
}
float widen(float v) {
  return v;
}
float widen(npu_utils::bf16 v) {
  return v.to_f32();
}
float narrow_from(double v, float) {
  return static_cast<float>(v);
}
npu_utils::bf16 narrow_from(double v, npu_utils::bf16) {
  return npu_utils::bf16::from_f64(v);
}

}  // namespace

template <typename T>
npu_utils::Result<nd::Array<T>> max_pool2d(nd::View<T> input, std::array<std::size_t, 4> out,
                                           const PoolWindow& w) {
  TRY(check_pool(input, out, w));
  const auto st = input.strides();
  const T* base = input.storage_base() + input.offset();
  const auto step = [&](std::size_t axis, std::size_t count) {
    return static_cast<std::ptrdiff_t>(count) * st[axis];
  };
  std::vector<T> result;
  result.reserve(out[0] * out[1] * out[2] * out[3]);
  for (std::size_t n = 0; n < out[0]; ++n)
    for (std::size_t oh = 0; oh < out[1]; ++oh)
      for (std::size_t ow = 0; ow < out[2]; ++ow)
        for (std::size_t c = 0; c < out[3]; ++c) {
          const T* origin =
              base + step(0, n) + step(1, oh * w.stride_h) + step(2, ow * w.stride_w) + step(3, c);
          T best = origin[0];
          for (std::size_t kh = 0; kh < w.kernel_h; ++kh)
            for (std::size_t kw = 0; kw < w.kernel_w; ++kw) {
              const T e = origin[step(1, kh * w.dilation_h) + step(2, kw * w.dilation_w)];
              if (!(best > e)) best = e;
            }
          result.push_back(best);
        }
  return nd::Array<T>::from_vec({out[0], out[1], out[2], out[3]}, std::move(result));
}

template npu_utils::Result<nd::Array<double>> max_pool2d<double>(nd::View<double>,
                                                                 std::array<std::size_t, 4>,
                                                                 const PoolWindow&);
template npu_utils::Result<nd::Array<float>> max_pool2d<float>(nd::View<float>,
                                                               std::array<std::size_t, 4>,
                                                               const PoolWindow&);

template <typename T>
npu_utils::Result<nd::Array<T>> average_pool2d(nd::View<T> input, std::array<std::size_t, 4> out,
                                               const PoolWindow& w) {
  TRY(check_pool(input, out, {w.kernel_h, w.kernel_w, w.stride_h, w.stride_w, 1, 1}));
  const auto st = input.strides();
  const T* base = input.storage_base() + input.offset();
  const auto step = [&](std::size_t axis, std::size_t count) {
    return static_cast<std::ptrdiff_t>(count) * st[axis];
  };
  const double divisor = static_cast<double>(w.kernel_h * w.kernel_w);
  std::vector<T> result;
  result.reserve(out[0] * out[1] * out[2] * out[3]);
  for (std::size_t n = 0; n < out[0]; ++n)
    for (std::size_t oh = 0; oh < out[1]; ++oh)
      for (std::size_t ow = 0; ow < out[2]; ++ow)
        for (std::size_t c = 0; c < out[3]; ++c) {
          const T* origin =
              base + step(0, n) + step(1, oh * w.stride_h) + step(2, ow * w.stride_w) + step(3, c);
          float total = 0.0f;
          for (std::size_t kh = 0; kh < w.kernel_h; ++kh) {
            float row = 0.0f;
            for (std::size_t kw = 0; kw < w.kernel_w; ++kw)
              row = add_in(row, widen(origin[step(1, kh) + step(2, kw)]), T{});
            total = add_in(total, row, T{});
          }
          result.push_back(narrow_from(static_cast<double>(total) / divisor, T{}));
        }
  return nd::Array<T>::from_vec({out[0], out[1], out[2], out[3]}, std::move(result));
}

template npu_utils::Result<nd::Array<float>> average_pool2d<float>(nd::View<float>,
                                                                   std::array<std::size_t, 4>,
                                                                   const PoolWindow&);
template npu_utils::Result<nd::Array<npu_utils::bf16>> average_pool2d<npu_utils::bf16>(
    nd::View<npu_utils::bf16>, std::array<std::size_t, 4>, const PoolWindow&);

}  // namespace npu_alu::alu
