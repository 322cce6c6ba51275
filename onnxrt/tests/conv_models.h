// Convolution and integer matrix-product models (ConvInteger, Conv,
// MatMulInteger, QLinearConv) built with the ONNX library's classes, and the
// layout moves between our channels-last arrays and ONNX's channels-first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "onnxrt/tests/models.h"

namespace onnxrt::testing {

// Geometry of a 2-D convolution without padding.
struct Conv2dShape {
  std::int64_t n, c, h, w, oc, kh, kw;
  std::int64_t sh = 1, sw = 1, dh = 1, dw = 1, groups = 1;
  std::int64_t oh() const { return (h - (dh * (kh - 1) + 1)) / sh + 1; }
  std::int64_t ow() const { return (w - (dw * (kw - 1) + 1)) / sw + 1; }
};

inline void add_ints(onnx::NodeProto* n, const char* name, std::vector<std::int64_t> values) {
  auto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INTS);
  for (auto v : values) a->add_ints(v);
}

inline void add_int(onnx::NodeProto* n, const char* name, std::int64_t value) {
  auto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INT);
  a->set_i(value);
}

inline void conv_attributes(onnx::NodeProto* n, const Conv2dShape& s) {
  add_ints(n, "kernel_shape", {s.kh, s.kw});
  add_ints(n, "strides", {s.sh, s.sw});
  add_ints(n, "dilations", {s.dh, s.dw});
  add_ints(n, "pads", {0, 0, 0, 0});
  add_int(n, "group", s.groups);
}

// y (i32, NCHW) = ConvInteger(x, w, x_zero, w_zero): one zero point each.
inline std::string conv_integer_model(int x_type, int w_type, const Conv2dShape& s) {
  auto m = empty_model();
  conv_attributes(node(m, "ConvInteger", {"x", "w", "x_zero", "w_zero"}, {"y"}), s);
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", x_type, {s.n, s.c, s.h, s.w});
  declare(g->add_input(), "w", w_type, {s.oc, s.c / s.groups, s.kh, s.kw});
  declare(g->add_input(), "x_zero", x_type, {});
  declare(g->add_input(), "w_zero", w_type, {});
  declare(g->add_output(), "y", onnx::TensorProto::INT32, {s.n, s.oc, s.oh(), s.ow()});
  return m.SerializeAsString();
}

// y (f32, NCHW) = Conv(x, w, b).
inline std::string float_conv_model(const Conv2dShape& s) {
  auto m = empty_model();
  conv_attributes(node(m, "Conv", {"x", "w", "b"}, {"y"}), s);
  auto* g = m.mutable_graph();
  const int f = onnx::TensorProto::FLOAT;
  declare(g->add_input(), "x", f, {s.n, s.c, s.h, s.w});
  declare(g->add_input(), "w", f, {s.oc, s.c / s.groups, s.kh, s.kw});
  declare(g->add_input(), "b", f, {s.oc});
  declare(g->add_output(), "y", f, {s.n, s.oc, s.oh(), s.ow()});
  return m.SerializeAsString();
}

// y [M, N] (i32) = MatMulInteger(a [M, K], b [K, N], a_zero, b_zero [N]):
// one zero point per column of b.
inline std::string matmul_integer_model(int a_type, int b_type, std::int64_t m_rows, std::int64_t k,
                                        std::int64_t n_cols) {
  auto m = empty_model();
  node(m, "MatMulInteger", {"a", "b", "a_zero", "b_zero"}, {"y"});
  auto* g = m.mutable_graph();
  declare(g->add_input(), "a", a_type, {m_rows, k});
  declare(g->add_input(), "b", b_type, {k, n_cols});
  declare(g->add_input(), "a_zero", a_type, {});
  declare(g->add_input(), "b_zero", b_type, {n_cols});
  declare(g->add_output(), "y", onnx::TensorProto::INT32, {m_rows, n_cols});
  return m.SerializeAsString();
}

// Quantisation of QLinearConv: one input and output scale and zero point,
// a scale per output channel and one filter zero point.
struct QLinearConvQuant {
  float x_scale;
  std::uint8_t x_zero;
  std::vector<float> w_scales;
  std::uint8_t w_zero;
  float y_scale;
  std::uint8_t y_zero;
};

// y (u8, NCHW) = QLinearConv of x (u8, NCHW) with the filter (u8, OIHW) and
// bias as constants, as a deployed model holds them.
inline std::string qlinear_conv_model(const Conv2dShape& s, const QLinearConvQuant& q,
                                      std::span<const std::uint8_t> filter,
                                      std::span<const std::int32_t> bias) {
  auto m = empty_model();
  conv_attributes(
      node(m, "QLinearConv",
           {"x", "x_scale", "x_zero", "w", "w_scale", "w_zero", "y_scale", "y_zero", "b"}, {"y"}),
      s);
  auto* g = m.mutable_graph();
  const int u8 = onnx::TensorProto::UINT8;
  declare(g->add_input(), "x", u8, {s.n, s.c, s.h, s.w});
  declare(g->add_output(), "y", u8, {s.n, s.oc, s.oh(), s.ow()});
  auto constant = [&](const char* name, int type, std::vector<std::int64_t> dims) {
    auto* t = g->add_initializer();
    t->set_name(name);
    t->set_data_type(type);
    for (auto d : dims) t->add_dims(d);
    return t;
  };
  constant("x_scale", onnx::TensorProto::FLOAT, {})->add_float_data(q.x_scale);
  constant("x_zero", u8, {})->add_int32_data(q.x_zero);
  auto* w_scale =
      constant("w_scale", onnx::TensorProto::FLOAT, {static_cast<std::int64_t>(q.w_scales.size())});
  for (float v : q.w_scales) w_scale->add_float_data(v);
  constant("w_zero", u8, {})->add_int32_data(q.w_zero);
  constant("y_scale", onnx::TensorProto::FLOAT, {})->add_float_data(q.y_scale);
  constant("y_zero", u8, {})->add_int32_data(q.y_zero);
  constant("w", u8, {s.oc, s.c / s.groups, s.kh, s.kw})
      ->set_raw_data(std::string(reinterpret_cast<const char*>(filter.data()), filter.size()));
  auto* b = constant("b", onnx::TensorProto::INT32, {s.oc});
  for (auto v : bias) b->add_int32_data(v);
  return m.SerializeAsString();
}

// Moves a 4-axis row-major buffer to the axis order `perm` (output axis i is
// input axis perm[i]).
template <typename T>
std::vector<T> permute4(const std::vector<T>& v, std::array<std::size_t, 4> dims,
                        std::array<std::size_t, 4> perm) {
  std::array<std::size_t, 4> stride{dims[1] * dims[2] * dims[3], dims[2] * dims[3], dims[3], 1};
  std::array<std::size_t, 4> od{dims[perm[0]], dims[perm[1]], dims[perm[2]], dims[perm[3]]};
  std::vector<T> out;
  out.reserve(v.size());
  for (std::size_t a = 0; a < od[0]; ++a)
    for (std::size_t b = 0; b < od[1]; ++b)
      for (std::size_t c = 0; c < od[2]; ++c)
        for (std::size_t d = 0; d < od[3]; ++d)
          out.push_back(v[a * stride[perm[0]] + b * stride[perm[1]] + c * stride[perm[2]] +
                          d * stride[perm[3]]]);
  return out;
}

// NHWC (and filters OHWI) to NCHW (OIHW), and back.
template <typename T>
std::vector<T> to_channels_first(const std::vector<T>& v, std::array<std::size_t, 4> nhwc) {
  return permute4(v, nhwc, {0, 3, 1, 2});
}
template <typename T>
std::vector<T> to_channels_last(const std::vector<T>& v, std::array<std::size_t, 4> nchw) {
  return permute4(v, nchw, {0, 2, 3, 1});
}

}  // namespace onnxrt::testing
