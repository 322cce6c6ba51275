// The placement table and its rows' fillers. A row places a node only where
// the kind computes what the ONNX operator defines for these element types
// and attributes; anything else is refused with the reason, and the node
// runs in a sub-model.
#include "platform-sim/compiler/src/placement_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "npu-ir-common/src/shape/labeled_shape.h"
#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir/src/common/operator/operator_kinds.h"
#include "platform-sim/compiler/src/model_reading.h"

namespace platform_sim::bridge {

namespace {

namespace op = npu_ir::op;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorIndex;
using Refusal = std::unexpected<std::string>;
using Indexes = std::span<const TensorIndex>;

constexpr int kFloat = onnx::TensorProto::FLOAT;

std::string type_name(int code) {
  if (!onnx::TensorProto_DataType_IsValid(code)) return fmt::format("code {}", code);
  return onnx::TensorProto_DataType_Name(static_cast<onnx::TensorProto_DataType>(code));
}

std::size_t rank(const TensorFacts& t) {
  return t.sizes ? t.sizes->size() : 0;
}

// Input `i` present (a non-empty name) with its facts.
const TensorFacts* present(const NodeView& v, std::size_t i) {
  if (static_cast<int>(i) >= v.node.input_size() || v.node.input(static_cast<int>(i)).empty())
    return nullptr;
  return v.input(i);
}

// Every input given and the first output of element type `code`.
std::expected<void, std::string> all_of_type(const NodeView& v, int code, std::size_t inputs = 0) {
  const std::size_t n = inputs == 0 ? static_cast<std::size_t>(v.node.input_size()) : inputs;
  for (std::size_t i = 0; i < n; ++i) {
    const TensorFacts* t = present(v, i);
    if (t == nullptr) return Refusal(fmt::format("input {} is left out", i));
    if (t->onnx_type != code)
      return Refusal(fmt::format("input {} is {}, the kind's rows take {}", i,
                                 type_name(t->onnx_type), type_name(code)));
  }
  if (v.output(0)->onnx_type != code)
    return Refusal(fmt::format("the output is {}, the kind's rows take {}",
                               type_name(v.output(0)->onnx_type), type_name(code)));
  return {};
}

// The values of a constant of element type T (raw or typed fields), or
// nothing when the tensor holds another count or keeps its data outside.
template <typename T>
std::optional<std::vector<T>> constant_values(const TensorFacts* t) {
  if (t == nullptr || t->constant == nullptr || !t->sizes) return std::nullopt;
  const onnx::TensorProto& c = *t->constant;
  std::uint64_t count = 1;
  for (std::uint64_t s : *t->sizes) count *= s;
  if (c.data_location() == onnx::TensorProto::EXTERNAL) return std::nullopt;
  std::vector<T> out;
  if (c.has_raw_data()) {
    if (c.raw_data().size() != count * sizeof(T)) return std::nullopt;
    out.resize(count);
    std::memcpy(out.data(), c.raw_data().data(), c.raw_data().size());
    return out;
  }
  if constexpr (std::is_same_v<T, float>) {
    out.assign(c.float_data().begin(), c.float_data().end());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out.assign(c.int64_data().begin(), c.int64_data().end());
  } else {
    for (std::int32_t v : c.int32_data()) out.push_back(static_cast<T>(v));
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

// A constant of one element (a per-tensor scale, a zero point, a bound).
template <typename T>
std::optional<T> constant_scalar(const TensorFacts* t) {
  auto values = constant_values<T>(t);
  if (!values || values->size() != 1) return std::nullopt;
  return values->front();
}

std::int64_t normalized_axis(std::int64_t axis, std::size_t rank) {
  return axis < 0 ? axis + static_cast<std::int64_t>(rank) : axis;
}

Tensor zeros(std::vector<std::uint64_t> sizes) {
  std::uint64_t count = 1;
  for (std::uint64_t s : sizes) count *= s;
  auto t = Tensor::create(npu_ir_common::UnlabeledShape{std::move(sizes)}, ElementType::float32(),
                          npu_ir_common::Buffer::from_vec(std::vector<float>(count, 0.0f)));
  if (!t) npu_utils::invariant_failed("a zero tensor fits its values");
  return std::move(*t);
}

npu_ir_common::TensorShape plain(std::vector<std::uint64_t> sizes) {
  return npu_ir_common::UnlabeledShape{std::move(sizes)};
}

Tensor scalar(float value) {
  auto t = Tensor::create(npu_ir_common::UnlabeledShape{std::vector<std::uint64_t>{}},
                          ElementType::float32(),
                          npu_ir_common::Buffer::from_vec(std::vector<float>{value}));
  if (!t) npu_utils::invariant_failed("a scalar tensor fits its value");
  return std::move(*t);
}

Operand in(std::size_t i) {
  return {i, std::nullopt};
}

// --- Rows' fillers ---------------------------------------------------------

template <typename K>
Placement binary(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 2));
  return Placed{{in(0), in(1)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return K{i[0], i[1], out};
                }};
}

template <typename K>
Placement unary(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  return Placed{{in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  K k;
                  k.input = i[0];
                  k.output = out;
                  return k;
                }};
}

Placement sum(const NodeView& v) {
  TRY(all_of_type(v, kFloat));
  Placed p;
  for (std::size_t i = 0; i < static_cast<std::size_t>(v.node.input_size()); ++i)
    p.operands.push_back(in(i));
  p.make = [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Sum{{i.begin(), i.end()}, out};
  };
  return p;
}

Placement batch_normalization(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 5));
  if (v.int_attribute("training_mode", 0) != 0) return Refusal("training_mode=1");
  if (v.opset < 9 && v.int_attribute("spatial", 1) != 1) return Refusal("spatial=0");
  const float epsilon = v.float_attribute("epsilon", 1e-5f);
  return Placed{{in(0), in(1), in(2), in(3), in(4)},
                [epsilon](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::BatchNormalization{i[0], i[1], i[2], i[3], i[4], out, epsilon};
                }};
}

// Not the LayerNormalization kind: it forms the variance as E[x^2] - mean^2
// (as the device does), which loses every digit of a row whose mean is
// large against its spread and gives NaN rows where the difference comes
// out negative. ONNX defines the variance as the mean of the squared
// differences from the mean, and so do these kinds: the row's Mean, a Sub,
// the square as a Mul, its Mean, epsilon added, the Sqrt, the Div, then
// scale and bias.
Placement layer_normalization(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 2));
  if (v.int_attribute("stash_type", 1) != 1) return Refusal("a stash type other than FLOAT");
  const std::vector<std::uint64_t>& sizes = *v.input(0)->sizes;
  const std::size_t r = sizes.size();
  const std::int64_t axis = normalized_axis(v.int_attribute("axis", -1), r);
  if (axis < 0 || axis >= static_cast<std::int64_t>(r)) return Refusal("its axis is out of range");
  const float epsilon = v.float_attribute("epsilon", 1e-5f);
  Placed p;
  p.operands = {in(0), in(1)};
  if (const TensorFacts* b = present(v, 2)) {
    if (b->onnx_type != kFloat) return Refusal("its bias is not FLOAT");
    p.operands.push_back(in(2));
  } else {
    p.operands.push_back({std::nullopt, zeros(*v.input(1)->sizes)});
  }
  p.operands.push_back({std::nullopt, scalar(epsilon)});
  std::vector<npu_ir_common::AxisIndex> axes;
  std::vector<std::uint64_t> kept = sizes;
  for (std::size_t d = static_cast<std::size_t>(axis); d < r; ++d) {
    axes.push_back(npu_ir_common::AxisIndex(static_cast<std::uint8_t>(d)));
    kept[d] = 1;
  }
  const auto mean = [axes](std::size_t of) {
    return [axes, of](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
      return op::Mean{i[of], out, axes, {}};
    };
  };
  // Operands 0 to 3: x, scale, bias, epsilon; then 4: the mean, 5: the
  // differences, 6: their squares, 7: the variance, 8: plus epsilon, 9: its
  // root, 10: the normalised values, 11: those times the scale.
  p.stages.push_back({mean(0), plain(kept)});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Sub{i[0], i[4], out};
                      },
                      plain(sizes)});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Mul{i[5], i[5], out};
                      },
                      plain(sizes)});
  p.stages.push_back({mean(6), plain(kept)});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Add{i[7], i[3], out};
                      },
                      plain(kept)});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        op::Sqrt k;
                        k.input = i[8];
                        k.output = out;
                        return k;
                      },
                      plain(kept)});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Div{i[5], i[9], out};
                      },
                      plain(sizes)});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Mul{i[10], i[1], out};
                      },
                      plain(sizes)});
  p.make = [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Add{i[11], i[2], out};
  };
  return p;
}

// The reduced axes (an attribute, or from opset 13 on for ReduceSum a
// constant input), normalised and in order; none given means every axis.
std::expected<std::vector<npu_ir_common::AxisIndex>, std::string> reduced_axes(const NodeView& v) {
  std::vector<std::int64_t> axes;
  if (v.node.op_type() == "ReduceSum" && v.opset >= 13) {
    if (const TensorFacts* t = present(v, 1)) {
      auto values = constant_values<std::int64_t>(t);
      if (!values) return Refusal("its axes are not a constant");
      axes = *values;
    }
    if (axes.empty() && v.int_attribute("noop_with_empty_axes", 0) != 0)
      return Refusal("noop_with_empty_axes=1");
  } else if (const auto* a = v.attribute("axes")) {
    axes.assign(a->ints().begin(), a->ints().end());
  }
  const std::size_t r = rank(*v.input(0));
  if (axes.empty())
    for (std::size_t i = 0; i < r; ++i) axes.push_back(static_cast<std::int64_t>(i));
  std::vector<npu_ir_common::AxisIndex> out;
  for (std::int64_t a : axes) {
    const std::int64_t n = normalized_axis(a, r);
    if (n < 0 || n >= static_cast<std::int64_t>(r)) return Refusal("an axis is out of range");
    out.push_back(npu_ir_common::AxisIndex(static_cast<std::uint8_t>(n)));
  }
  std::sort(out.begin(), out.end());
  if (std::adjacent_find(out.begin(), out.end()) != out.end())
    return Refusal("an axis is listed twice");
  return out;
}

Placement reduce_mean(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  auto axes = TRY(reduced_axes(v));
  return Placed{{in(0)}, [axes](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Mean{i[0], out, axes, {}};
                }};
}

Placement reduce_sum(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  auto axes = TRY(reduced_axes(v));
  return Placed{{in(0)}, [axes](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::ReduceSum{i[0], out, axes};
                }};
}

Placement pow(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 2));
  // A square (LayerNorm's variance) is x * x, as ONNX Runtime computes it:
  // exact, and a pass over the row where the power walked each element.
  const auto* exponent = v.input(1);
  if (exponent->sizes && exponent->sizes->empty() && constant_scalar<float>(exponent) == 2.0f)
    return Placed{{in(0), in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                    return op::Mul{i[0], i[1], out};
                  }};
  return Placed{{in(0), in(1)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Pow{i[0], i[1], out};
                }};
}

Placed clipped(double min, double max) {
  return Placed{{in(0)}, [min, max](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Requantize{i[0], out, {min, max}};
                }};
}

Placement relu(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  return clipped(0.0, std::numeric_limits<double>::infinity());
}

Placement clip(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  // A bound left out is the float type's lowest or largest value (so
  // Clip, unlike Relu, holds the infinities to the largest floats).
  double min = std::numeric_limits<float>::lowest();
  double max = std::numeric_limits<float>::max();
  if (v.opset < 11) {
    min = v.float_attribute("min", std::numeric_limits<float>::lowest());
    max = v.float_attribute("max", std::numeric_limits<float>::max());
  } else {
    for (std::size_t i : {1u, 2u}) {
      const TensorFacts* bound = present(v, i);
      if (bound == nullptr) continue;
      const auto value = constant_scalar<float>(bound);
      if (!value || bound->onnx_type != kFloat)
        return Refusal(fmt::format("bound {} is not a float constant", i));
      (i == 1 ? min : max) = *value;
    }
  }
  // ONNX gives max everywhere for bounds out of order; the kind refuses them.
  if (!(min <= max)) return Refusal("its bounds are out of order or NaN");
  return clipped(min, max);
}

// -x as x * -1: exact but for a NaN, whose sign the product keeps.
Placement neg(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  return Placed{{in(0), {std::nullopt, scalar(-1.0f)}},
                [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Mul{i[0], i[1], out};
                }};
}

// alpha x + beta held within [0, 1], each step one float operation as ONNX
// Runtime's: Mul, Add, and the requantisation onto the float type with
// those bounds. Operands 0 to 2: x, alpha, beta; then 3: alpha x, 4: plus
// beta.
Placed hard_sigmoid_stages(const NodeView& v, float alpha, float beta) {
  const std::vector<std::uint64_t>& sizes = *v.input(0)->sizes;
  Placed p;
  p.operands = {in(0), {std::nullopt, scalar(alpha)}, {std::nullopt, scalar(beta)}};
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Mul{i[0], i[1], out};
                      },
                      plain(sizes)});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Add{i[3], i[2], out};
                      },
                      plain(sizes)});
  p.make = [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Requantize{i[4], out, {0.0, 1.0}};
  };
  return p;
}

Placement hard_sigmoid(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  return hard_sigmoid_stages(v, v.float_attribute("alpha", 0.2f), v.float_attribute("beta", 0.5f));
}

// x times its HardSigmoid of alpha 1/6 and beta 0.5 (operand 5).
Placement hard_swish(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  Placed p = hard_sigmoid_stages(v, 1.0f / 6.0f, 0.5f);
  p.stages.push_back({std::move(p.make), plain(*v.input(0)->sizes)});
  p.make = [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Mul{i[0], i[5], out};
  };
  return p;
}

Placement leaky_relu(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  const float alpha = v.float_attribute("alpha", 0.01f);
  return Placed{{in(0)}, [alpha](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::LeakyRelu{i[0], out, alpha};
                }};
}

Placement elu(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  const float alpha = v.float_attribute("alpha", 1.0f);
  return Placed{{in(0)}, [alpha](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Elu{i[0], out, alpha};
                }};
}

std::uint64_t product(std::span<const std::uint64_t> sizes) {
  std::uint64_t n = 1;
  for (const std::uint64_t s : sizes) n *= s;
  return n;
}

// The kind's batched product repeats no operand's data: each operand's
// batch axes must hold the common batches (a size of 1 meets only 1 or a
// missing axis). Its convolution route (a right operand without batches,
// a power-of-two first size, at most four axes each) takes any left batch.
bool kind_repeats_none(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  const auto a_batch = a.first(a.size() - 2), b_batch = b.first(b.size() - 2);
  const bool b_plain = std::ranges::all_of(b_batch, [](std::uint64_t s) { return s == 1; });
  if (b_plain && std::has_single_bit(a.front()) && a.size() <= 4 && b.size() <= 4) return true;
  std::uint64_t common = 1;
  for (std::size_t i = 0; i < std::max(a_batch.size(), b_batch.size()); ++i) {
    const std::uint64_t sa = i < a_batch.size() ? a_batch[a_batch.size() - 1 - i] : 1;
    const std::uint64_t sb = i < b_batch.size() ? b_batch[b_batch.size() - 1 - i] : 1;
    common *= std::max(sa, sb);
  }
  return product(a_batch) == common && product(b_batch) == common;
}

// A stack the kind would have to repeat a matrix for, [B.., M, K] x [K, N],
// is the product of the stack's rows, [B..*M, K] x [K, N]: the same bytes
// reshaped on the way in and out. Other repeating batches go to a sub-model.
Placement matmul(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 2));
  if (rank(*v.input(0)) < 2 || rank(*v.input(1)) < 2)
    return Refusal("a 1-D operand (the kind multiplies matrices)");
  const std::vector<std::uint64_t>& a = *v.input(0)->sizes;
  const std::vector<std::uint64_t>& b = *v.input(1)->sizes;
  Placement p = binary<op::MatMul>(v);
  if (kind_repeats_none(a, b)) return p;
  if (!std::ranges::all_of(std::span(b).first(b.size() - 2), [](auto s) { return s == 1; }))
    return Refusal("its batch axes broadcast a size of 1 (the kind repeats no operand)");
  const std::uint64_t rows = product(std::span(a).first(a.size() - 1));
  const std::uint64_t k = b[b.size() - 2], n = b.back();
  p->operands[0].shape = plain({rows, a.back()});
  if (b.size() > 2) p->operands[1].shape = plain({k, n});
  p->output_shape = plain({rows, n});
  return p;
}

Placement gemm(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 2));
  const float alpha = v.float_attribute("alpha", 1.0f);
  const float beta = v.float_attribute("beta", 1.0f);
  const bool trans_a = v.int_attribute("transA", 0) != 0;
  const bool trans_b = v.int_attribute("transB", 0) != 0;
  Placed p;
  p.operands = {in(0), in(1)};
  // ONNX Runtime adds no C when beta is 0, so a NaN or infinity in it
  // stays out, where the kind would multiply it by 0.
  const TensorFacts* c = beta != 0.0f ? present(v, 2) : nullptr;
  if (c != nullptr) {
    if (c->onnx_type != kFloat) return Refusal("its C is not FLOAT");
    p.operands.push_back(in(2));
  } else {
    // No C: a zero bias of the output's columns.
    p.operands.push_back({std::nullopt, zeros({v.output(0)->sizes->at(1)})});
  }
  p.make = [=](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Gemm{i[0], i[1], i[2], out, alpha, beta, trans_a, trans_b};
  };
  return p;
}

std::vector<std::int64_t> ints_attribute(const NodeView& v, std::string_view name) {
  const auto* a = v.attribute(name);
  if (a == nullptr) return {};
  return {a->ints().begin(), a->ints().end()};
}

Placement conv(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 2));
  const TensorFacts& x = *v.input(0);
  const TensorFacts& w = *v.input(1);
  const std::size_t r = rank(x);
  if (r < 3 || r > 5 || rank(w) != r) return Refusal("not a 1-D, 2-D or 3-D convolution");
  const std::size_t n = r - 2;
  auto strides = ints_attribute(v, "strides");
  auto dilations = ints_attribute(v, "dilations");
  auto pads = ints_attribute(v, "pads");
  if (strides.empty()) strides.assign(n, 1);
  if (dilations.empty()) dilations.assign(n, 1);
  if (strides.size() != n || dilations.size() != n)
    return Refusal("strides or dilations of another rank");
  const auto* auto_pad = v.attribute("auto_pad");
  const std::string mode = auto_pad != nullptr ? auto_pad->s() : "NOTSET";
  std::vector<npu_ir_common::GeneralPadding> padding(n);
  for (std::size_t d = 0; d < n; ++d) {
    const auto in = static_cast<std::int64_t>(x.sizes->at(d + 2));
    const auto k = static_cast<std::int64_t>(w.sizes->at(d + 2));
    if (strides[d] < 1 || dilations[d] < 1) return Refusal("a stride or dilation below 1");
    std::int64_t begin = 0, end = 0;
    if (mode == "NOTSET") {
      if (!pads.empty()) {
        if (pads.size() != 2 * n) return Refusal("pads of another rank");
        begin = pads[d];
        end = pads[d + n];
      }
    } else if (mode == "SAME_UPPER" || mode == "SAME_LOWER") {
      const std::int64_t out = (in + strides[d] - 1) / strides[d];
      const std::int64_t total =
          std::max<std::int64_t>(0, (out - 1) * strides[d] + (k - 1) * dilations[d] + 1 - in);
      begin = mode == "SAME_UPPER" ? total / 2 : total - total / 2;
      end = total - begin;
    } else if (mode != "VALID") {
      return Refusal(fmt::format("auto_pad \"{}\"", mode));
    }
    if (begin < 0 || end < 0) return Refusal("a negative pad");
    padding[d] = {static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end)};
  }
  const auto groups = static_cast<std::uint64_t>(v.int_attribute("group", 1));
  if (groups == 0) return Refusal("group 0");
  Placed p;
  p.operands = {in(0), in(1)};
  if (const TensorFacts* b = present(v, 2)) {
    if (b->onnx_type != kFloat) return Refusal("its bias is not FLOAT");
    p.operands.push_back(in(2));
  } else {
    p.operands.push_back({std::nullopt, zeros({w.sizes->at(0)})});
  }
  std::vector<std::uint64_t> stride(strides.begin(), strides.end());
  std::vector<std::uint64_t> dilation(dilations.begin(), dilations.end());
  p.make = [=](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Conv{i[0], i[1], i[2], out, padding, stride, dilation, {}, groups};
  };
  return p;
}

npu_ir_common::TensorShape nchw(const std::vector<std::uint64_t>& s) {
  using npu_ir_common::Axis;
  const std::vector<npu_ir_common::AxisSizeMap::Entry> pairs = {
      {Axis::Batch, s[0]}, {Axis::Channel, s[1]}, {Axis::Height, s[2]}, {Axis::Width, s[3]}};
  return npu_ir_common::LabeledShape::from_pairs(pairs);
}

struct Window2d {
  npu_ir_common::Padding padding;
  npu_ir_common::HeightWidth stride;
  npu_ir_common::HeightWidth kernel;
  npu_ir_common::HeightWidth dilation;
};

// A 2-D pooling window of FLOAT NCHW tensors (the pooling kinds read their
// operands with axis labels).
std::expected<Window2d, std::string> pool_window(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  if (rank(*v.input(0)) != 4) return Refusal("not a 2-D pooling");
  for (int i = 1; i < v.node.output_size(); ++i)
    if (!v.node.output(i).empty()) return Refusal("its indices output is used");
  if (v.int_attribute("ceil_mode", 0) != 0) return Refusal("ceil_mode=1");
  if (v.int_attribute("storage_order", 0) != 0) return Refusal("storage_order=1");
  auto kernel = ints_attribute(v, "kernel_shape");
  auto strides = ints_attribute(v, "strides");
  auto dilations = ints_attribute(v, "dilations");
  auto pads = ints_attribute(v, "pads");
  if (strides.empty()) strides = {1, 1};
  if (dilations.empty()) dilations = {1, 1};
  if (pads.empty()) pads = {0, 0, 0, 0};
  if (kernel.size() != 2 || strides.size() != 2 || dilations.size() != 2 || pads.size() != 4)
    return Refusal("window attributes of another rank");
  for (std::int64_t k : {kernel[0], kernel[1], strides[0], strides[1], dilations[0], dilations[1]})
    if (k < 1) return Refusal("a kernel, stride or dilation below 1");
  for (std::int64_t p : pads)
    if (p < 0) return Refusal("a negative pad");
  const auto* auto_pad = v.attribute("auto_pad");
  if (auto_pad != nullptr && auto_pad->s() != "NOTSET")
    return Refusal(fmt::format("auto_pad \"{}\"", auto_pad->s()));
  const auto u = [](std::int64_t x) { return static_cast<std::uint64_t>(x); };
  return Window2d{{u(pads[0]), u(pads[1]), u(pads[2]), u(pads[3])},
                  {u(strides[0]), u(strides[1])},
                  {u(kernel[0]), u(kernel[1])},
                  {u(dilations[0]), u(dilations[1])}};
}

Placement max_pool(const NodeView& v) {
  const Window2d w = TRY(pool_window(v));
  Placed p{{in(0)}, [w](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
             return op::MaxPool2d{i[0],     out, w.padding,  w.stride,
                                  w.kernel, {},  w.dilation, npu_ir_common::PadValue::Min};
           }};
  p.operands[0].shape = nchw(*v.input(0)->sizes);
  p.output_shape = nchw(*v.output(0)->sizes);
  return p;
}

Placement average_pool(const NodeView& v) {
  const Window2d w = TRY(pool_window(v));
  const bool padded = w.padding != npu_ir_common::Padding{};
  // The kind divides by the whole window, padding included.
  if (padded && v.int_attribute("count_include_pad", 0) == 0)
    return Refusal("padding left out of the divisor (count_include_pad=0)");
  Placed p{{in(0)}, [w](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
             return op::AveragePool2d{i[0], out, w.padding, w.stride, w.kernel, {}, w.dilation};
           }};
  p.operands[0].shape = nchw(*v.input(0)->sizes);
  p.output_shape = nchw(*v.output(0)->sizes);
  return p;
}

Placement transpose(const NodeView& v) {
  const std::size_t r = rank(*v.input(0));
  auto perm = ints_attribute(v, "perm");
  if (perm.empty())
    for (std::size_t i = 0; i < r; ++i) perm.push_back(static_cast<std::int64_t>(r - 1 - i));
  std::vector<std::uint64_t> p(perm.begin(), perm.end());
  auto sorted = p;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != i || sorted.size() != r) return Refusal("perm is not a permutation");
  const auto in_type = program_element_type(*v.input(0));
  if (!in_type || in_type != program_element_type(*v.output(0)))
    return Refusal("its input and output types differ in the program");
  return Placed{{in(0)}, [p](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Permute{i[0], p, out};
                }};
}

// Operators that keep the bytes and change the sizes only (the sizes come
// from shape inference, so their shape operands need not be read).
Placement same_bytes(const NodeView& v) {
  if (v.node.op_type() == "Reshape" && v.int_attribute("allowzero", 0) != 0)
    return Refusal("allowzero=1");
  const auto in_type = program_element_type(*v.input(0));
  if (!in_type || in_type != program_element_type(*v.output(0)))
    return Refusal("its input and output types differ in the program");
  return Placed{{in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Reshape{i[0], out};
                }};
}

Placement concat(const NodeView& v) {
  const auto type = program_element_type(*v.output(0));
  if (!type) return Refusal("its element type is not carried");
  Placed p;
  for (std::size_t i = 0; i < static_cast<std::size_t>(v.node.input_size()); ++i) {
    if (present(v, i) == nullptr || program_element_type(*v.input(i)) != type)
      return Refusal("its inputs' types differ from the output's in the program");
    p.operands.push_back(in(i));
  }
  const std::int64_t axis = normalized_axis(v.int_attribute("axis", 0), rank(*v.output(0)));
  auto a = npu_ir_common::AxisIndex::from_position(static_cast<std::uint64_t>(axis));
  if (axis < 0 || !a) return Refusal("its axis is out of range");
  p.make = [a = *a](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Concatenation{{i.begin(), i.end()}, out, a};
  };
  return p;
}

bool eight_bit(int code) {
  return code == onnx::TensorProto::UINT8 || code == onnx::TensorProto::INT8;
}

// --- Data movement -----------------------------------------------------------

// The values of an integer constant (INT64 or INT32), or nothing.
std::optional<std::vector<std::int64_t>> constant_ints(const TensorFacts* t) {
  if (t == nullptr) return std::nullopt;
  if (t->onnx_type == onnx::TensorProto::INT64) return constant_values<std::int64_t>(t);
  if (t->onnx_type != onnx::TensorProto::INT32) return std::nullopt;
  auto values = constant_values<std::int32_t>(t);
  if (!values) return std::nullopt;
  return std::vector<std::int64_t>(values->begin(), values->end());
}

// The element type input 0 and the output share in the program: a
// data-movement kind keeps each element's bytes.
std::expected<ElementType, std::string> carried_type(const NodeView& v) {
  const auto type = program_element_type(*v.input(0));
  if (!type || type != program_element_type(*v.output(0)))
    return Refusal("its input and output types differ in the program");
  return *type;
}

// Not one-to-one: the Softmax kind takes expf of each value with no
// maximum taken off (as the device does), so a row holding a value above
// about 88.7 would give NaN and one far below 0 would lose its digits in
// subnormal exponentials. ONNX takes the row's maximum off first, and so
// does this mapping: the input seen as NCHW [1, outer, row, inner] gives
// each row's maximum by a MaxPool2d of the row's height, a Sub takes it
// off, and the kind works on the differences, all in the plain shape
// [outer, row, inner]. Before opset 13 the row is every axis from `axis`
// on (the 2-D coercion), from opset 13 on the one axis.
Placement softmax(const NodeView& v) {
  TRY(all_of_type(v, kFloat, 1));
  const std::vector<std::uint64_t>& sizes = *v.input(0)->sizes;
  const std::size_t r = sizes.size();
  const std::int64_t axis = normalized_axis(v.int_attribute("axis", v.opset < 13 ? 1 : -1), r);
  if (axis < 0 || axis >= static_cast<std::int64_t>(r))
    return Refusal(fmt::format("axis {} is outside rank {}", axis, r));
  const auto a = static_cast<std::size_t>(axis);
  std::uint64_t outer = 1, row = 1, inner = 1;
  for (std::size_t d = 0; d < r; ++d) {
    if (d < a) {
      outer *= sizes[d];
    } else if (d == a || v.opset < 13) {
      row *= sizes[d];
    } else {
      inner *= sizes[d];
    }
  }
  Placed p;
  p.operands = {in(0)};
  const auto reshaped = [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Reshape{i.back(), out};
  };
  // Operand 1: the rows as NCHW; 2: their maxima; 3: those as [outer, 1,
  // inner]; 4: the input as [outer, row, inner]; 5: the differences.
  p.stages.push_back({reshaped, nchw({1, outer, row, inner})});
  p.stages.push_back({[row](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::MaxPool2d{i[1],     out, {},     {1, 1},
                                             {row, 1}, {},  {1, 1}, npu_ir_common::PadValue::Min};
                      },
                      nchw({1, outer, 1, inner})});
  p.stages.push_back({reshaped, plain({outer, 1, inner})});
  p.stages.push_back(
      {[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption { return op::Reshape{i[0], out}; },
       plain({outer, row, inner})});
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Sub{i[4], i[3], out};
                      },
                      plain({outer, row, inner})});
  p.make = [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Softmax{i[5], out, 1.0f, 1};
  };
  p.output_shape = plain({outer, row, inner});
  return p;
}

// Input `i`, when given, as an integer constant (left as it is otherwise).
std::expected<void, std::string> read_ints(const NodeView& v, std::size_t i,
                                           std::vector<std::int64_t>& out, std::string_view what) {
  const TensorFacts* t = present(v, i);
  if (t == nullptr) return {};
  auto values = constant_ints(t);
  if (!values) return Refusal(fmt::format("its {} are not an INT64 or INT32 constant", what));
  out = std::move(*values);
  return {};
}

// The kind keeps `size` positions (the output's, from shape inference)
// from an offset by a step; the offset is ONNX's start made non-negative
// and clamped the way the operator clamps it for the step's sign.
Placement slice(const NodeView& v) {
  TRY(carried_type(v));
  const std::vector<std::uint64_t>& sizes = *v.input(0)->sizes;
  const std::size_t r = sizes.size();
  std::vector<std::int64_t> starts, ends, axes, steps;
  TRY(read_ints(v, 1, starts, "starts"));
  TRY(read_ints(v, 2, ends, "ends"));
  TRY(read_ints(v, 3, axes, "axes"));
  TRY(read_ints(v, 4, steps, "steps"));
  if (axes.empty())
    for (std::size_t k = 0; k < starts.size(); ++k) axes.push_back(static_cast<std::int64_t>(k));
  if (steps.empty()) steps.assign(starts.size(), 1);
  if (ends.size() != starts.size() || axes.size() != starts.size() || steps.size() != starts.size())
    return Refusal("its starts, ends, axes and steps differ in length");
  std::vector<std::uint64_t> offset(r, 0);
  std::vector<std::int64_t> step(r, 1);
  std::vector<bool> seen(r, false);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::int64_t a = normalized_axis(axes[k], r);
    if (a < 0 || a >= static_cast<std::int64_t>(r)) return Refusal("an axis is out of range");
    const auto p = static_cast<std::size_t>(a);
    if (seen[p]) return Refusal("an axis is listed twice");
    seen[p] = true;
    if (steps[k] == 0) return Refusal("a step of 0");
    const auto d = static_cast<std::int64_t>(sizes[p]);
    std::int64_t s = starts[k] < 0 ? starts[k] + d : starts[k];
    s = steps[k] > 0 ? std::clamp<std::int64_t>(s, 0, d) : std::clamp<std::int64_t>(s, 0, d - 1);
    offset[p] = static_cast<std::uint64_t>(s);
    step[p] = steps[k];
  }
  return Placed{{in(0)}, [offset, step](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Slice{i[0], out, offset, step};
                }};
}

// Constant padding only, with a value the kind's two fills give: the
// type's zero (a quantised type's zero point) or, for FLOAT, -inf.
Placement pad(const NodeView& v) {
  const ElementType type = TRY(carried_type(v));
  const auto* mode = v.attribute("mode");
  if (mode != nullptr && mode->s() != "constant")
    return Refusal(fmt::format("mode \"{}\" (the kind pads with a constant)", mode->s()));
  const int code = v.input(0)->onnx_type;
  const std::size_t r = rank(*v.input(0));
  std::vector<std::int64_t> pads;
  // The value as the element's own number: a float or an integer code.
  double value = 0;
  if (v.opset < 11) {
    pads = ints_attribute(v, "pads");
    value = v.float_attribute("value", 0.0f);
  } else {
    TRY(read_ints(v, 1, pads, "pads"));
    if (const TensorFacts* c = present(v, 2)) {
      const auto as_double = [](auto x) { return static_cast<double>(x); };
      std::optional<double> given = std::nullopt;
      switch (c->onnx_type) {
        case kFloat:
          given = constant_scalar<float>(c).transform(as_double);
          break;
        case onnx::TensorProto::UINT8:
          given = constant_scalar<std::uint8_t>(c).transform(as_double);
          break;
        case onnx::TensorProto::INT8:
          given = constant_scalar<std::int8_t>(c).transform(as_double);
          break;
        case onnx::TensorProto::INT32:
          given = constant_scalar<std::int32_t>(c).transform(as_double);
          break;
        case onnx::TensorProto::INT64:
          // Only 0 converts to 0.0, so the comparison below stays exact.
          given = constant_scalar<std::int64_t>(c).transform(as_double);
          break;
        default:
          break;
      }
      if (!given) return Refusal("its value is not one constant");
      value = given.value();
    }
  }
  if (pads.size() != 2 * r) return Refusal("pads of another rank");
  std::vector<npu_ir::PadPair> pairs(r);
  for (std::size_t d = 0; d < r; ++d) {
    if (pads[d] < 0 || pads[d + r] < 0) return Refusal("a negative pad (a crop)");
    pairs[d] = {static_cast<std::uint64_t>(pads[d]), static_cast<std::uint64_t>(pads[d + r])};
  }
  double zero = 0;
  if (eight_bit(code)) zero = type.zero_point_and_scale().first;
  npu_ir_common::PadValue fill = npu_ir_common::PadValue::Zero;
  if (code == kFloat && value == -std::numeric_limits<double>::infinity()) {
    fill = npu_ir_common::PadValue::Min;
  } else if (value != zero || std::signbit(value)) {
    return Refusal(
        fmt::format("its value {} is neither the type's zero{} nor -inf (the kind's fills)", value,
                    eight_bit(code) ? " point" : ""));
  }
  return Placed{{in(0)}, [pairs, fill](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Pad{i[0], out, pairs, fill};
                }};
}

// Only constant positions: one becomes the kind's scalar index (the
// output then keeps the axis, of size 1, and a Reshape gives the model's
// sizes), an evenly spaced run a Slice. Indices count negative ones from
// the end.
Placement gather(const NodeView& v) {
  TRY(carried_type(v));
  const TensorFacts* indices = present(v, 1);
  if (indices == nullptr || indices->constant == nullptr || !indices->sizes)
    return Refusal("its indices are computed (the kinds take constant positions)");
  auto values = constant_ints(indices);
  if (!values) return Refusal("its indices are not an INT64 or INT32 constant");
  std::vector<std::uint64_t> sizes = *v.input(0)->sizes;
  const std::size_t r = sizes.size();
  const std::int64_t axis = normalized_axis(v.int_attribute("axis", 0), r);
  if (axis < 0 || axis >= static_cast<std::int64_t>(r)) return Refusal("its axis is out of range");
  const auto a = static_cast<std::size_t>(axis);
  const auto size = static_cast<std::int64_t>(sizes[a]);
  for (std::int64_t& i : *values) {
    if (i < -size || i >= size) return Refusal("an index is out of range");
    if (i < 0) i += size;
  }
  if (values->size() == 1) {
    auto t = Tensor::create(npu_ir_common::UnlabeledShape{{}}, ElementType::int64(),
                            npu_ir_common::Buffer::from_vec(std::vector<std::int64_t>{*values}));
    if (!t) npu_utils::invariant_failed("a scalar index fits its value");
    Placed p{{in(0), {std::nullopt, std::move(*t)}},
             [a](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
               return op::Gather{i[0], i[1], out, a};
             }};
    if (!indices->sizes->empty()) {
      sizes[a] = 1;
      p.output_shape = plain(sizes);
    }
    return p;
  }
  const std::int64_t step = (*values)[1] - (*values)[0];
  for (std::size_t k = 0; k < values->size(); ++k)
    if (step == 0 || (*values)[k] != (*values)[0] + static_cast<std::int64_t>(k) * step)
      return Refusal("its indices are neither one position nor an evenly spaced run");
  std::vector<std::uint64_t> offset(r, 0);
  std::vector<std::int64_t> steps(r, 1);
  offset[a] = static_cast<std::uint64_t>((*values)[0]);
  steps[a] = step;
  sizes[a] = values->size();
  Placed p{{in(0)}, [offset, steps](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
             return op::Slice{i[0], out, offset, steps};
           }};
  p.output_shape = plain(sizes);
  return p;
}

// Not one-to-one: each output is a Slice of the input along the axis, from
// the sum of the sizes before it (every size from shape inference).
Placement split(const NodeView& v) {
  const ElementType type = TRY(carried_type(v));
  const std::size_t r = rank(*v.input(0));
  const std::int64_t axis = normalized_axis(v.int_attribute("axis", 0), r);
  if (axis < 0 || axis >= static_cast<std::int64_t>(r)) return Refusal("its axis is out of range");
  const auto a = static_cast<std::size_t>(axis);
  std::vector<std::function<npu_ir::OperatorOption(Indexes, TensorIndex)>> makes;
  std::uint64_t at = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(v.node.output_size()); ++k) {
    const TensorFacts* o = v.output(k);
    if (o == nullptr || !o->sizes || o->sizes->size() != r)
      return Refusal("an output is left out or has no fixed size");
    if (program_element_type(*o) != type)
      return Refusal("its input and output types differ in the program");
    std::vector<std::uint64_t> offset(r, 0);
    offset[a] = at;
    makes.push_back([offset, r](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
      return op::Slice{i[0], out, offset, std::vector<std::int64_t>(r, 1)};
    });
    at += o->sizes->at(a);
  }
  if (makes.empty() || at != v.input(0)->sizes->at(a))
    return Refusal("its parts do not cover the axis");
  Placed p{{in(0)}, makes.front()};
  p.more.assign(makes.begin() + 1, makes.end());
  return p;
}

// The kind broadcasts its input to the output's sizes (shape inference
// gives Expand's two-way broadcast result).
Placement expand(const NodeView& v) {
  TRY(carried_type(v));
  return Placed{{in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Broadcast{i[0], out};
                }};
}

// Not one-to-one: axis d of size s repeated r times is a broadcast of
// [1, s] to [r, s] (the same bytes as Tile's [r * s]), every axis at once.
Placement tile(const NodeView& v) {
  TRY(carried_type(v));
  std::vector<std::int64_t> repeats;
  if (present(v, 1) == nullptr) return Refusal("its repeats are left out");
  TRY(read_ints(v, 1, repeats, "repeats"));
  const std::vector<std::uint64_t>& sizes = *v.input(0)->sizes;
  if (repeats.size() != sizes.size()) return Refusal("repeats of another rank");
  std::vector<std::uint64_t> from, to;
  for (std::size_t d = 0; d < sizes.size(); ++d) {
    if (repeats[d] < 1) return Refusal("a repeat below 1");
    from.insert(from.end(), {1, sizes[d]});
    to.insert(to.end(), {static_cast<std::uint64_t>(repeats[d]), sizes[d]});
  }
  Placed p{{in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
             return op::Broadcast{i[0], out};
           }};
  p.operands[0].shape = plain(std::move(from));
  p.output_shape = plain(std::move(to));
  return p;
}

// DepthToSpace and SpaceToDepth: 4-D, read and written NCHW-labeled.
Placement depth_space(const NodeView& v) {
  TRY(carried_type(v));
  if (rank(*v.input(0)) != 4) return Refusal("not a 4-D tensor");
  if (v.int_attribute("blocksize", 0) < 1) return Refusal("a block size below 1");
  const bool to_space = v.node.op_type() == "DepthToSpace";
  // SpaceToDepth orders the channels as DepthToSpace's DCR undoes.
  const auto* mode = v.attribute("mode");
  const std::string m = mode != nullptr && to_space ? mode->s() : "DCR";
  if (m != "DCR" && m != "CRD") return Refusal(fmt::format("mode \"{}\"", m));
  const auto kind_mode =
      m == "DCR" ? npu_ir::DepthSpaceMode::DepthColumnRow : npu_ir::DepthSpaceMode::ColumnRowDepth;
  Placed p;
  p.operands = {in(0)};
  if (to_space) {
    p.make = [kind_mode](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
      return op::DepthToSpace{i[0], out, kind_mode};
    };
  } else {
    p.make = [kind_mode](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
      return op::SpaceToDepth{i[0], out, kind_mode};
    };
  }
  p.operands[0].shape = nchw(*v.input(0)->sizes);
  p.output_shape = nchw(*v.output(0)->sizes);
  return p;
}

Placement argmax(const NodeView& v) {
  const int code = v.input(0)->onnx_type;
  // 8-bit codes order as their values (the scale is positive).
  if (code != kFloat && code != onnx::TensorProto::INT8)
    return Refusal(
        fmt::format("input 0 is {}, the kind's rows take FLOAT or INT8", type_name(code)));
  const std::size_t r = rank(*v.input(0));
  const std::int64_t axis = normalized_axis(v.int_attribute("axis", 0), r);
  if (axis < 0 || axis >= static_cast<std::int64_t>(r)) return Refusal("its axis is out of range");
  const bool last = v.int_attribute("select_last_index", 0) != 0;
  const auto a = static_cast<std::uint64_t>(axis);
  // The kept or dropped axis is the output's shape only: the same indexes.
  return Placed{{in(0)}, [a, last](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::ArgMax{i[0], out, a, last};
                }};
}

// The kind widens INT8 to INT32; a cast to the same type keeps the bytes.
Placement cast(const NodeView& v) {
  const int from = v.input(0)->onnx_type, to = v.output(0)->onnx_type;
  if (from == to) return same_bytes(v);
  if (from != onnx::TensorProto::INT8 || to != onnx::TensorProto::INT32)
    return Refusal(
        fmt::format("{} to {} (the kind's rows: INT8 to INT32)", type_name(from), type_name(to)));
  return Placed{{in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Cast{i[0], out};
                }};
}

// 4-D nearest (FLOAT and the 8-bit types: elements are copied) and FLOAT linear
// over the last two axes, from constant scales or sizes (their ratio, in
// float as ONNX forms it).
Placement resize(const NodeView& v) {
  TRY(carried_type(v));
  const TensorFacts& x = *v.input(0);
  if (rank(x) != 4) return Refusal("not a 4-D tensor");
  const auto text = [&](std::string_view name, std::string_view fallback) {
    const auto* a = v.attribute(name);
    return a != nullptr ? a->s() : std::string(fallback);
  };
  const std::string mode = text("mode", "nearest");
  const std::string transform = text("coordinate_transformation_mode", "half_pixel");
  const std::string rounding = text("nearest_mode", "round_prefer_floor");
  using npu_ir::CoordinateTransformationMode;
  using npu_ir::NearestMode;
  using npu_ir::ResizeMode;
  const std::map<std::string, CoordinateTransformationMode> transforms = {
      {"half_pixel", CoordinateTransformationMode::HalfPixel},
      {"pytorch_half_pixel", CoordinateTransformationMode::PytorchHalfPixel},
      {"align_corners", CoordinateTransformationMode::AlignCorners},
      {"asymmetric", CoordinateTransformationMode::Asymmetric}};
  const std::map<std::string, NearestMode> roundings = {
      {"round_prefer_floor", NearestMode::RoundPreferFloor},
      {"round_prefer_ceil", NearestMode::RoundPreferCeil},
      {"floor", NearestMode::Floor},
      {"ceil", NearestMode::Ceil}};
  if (mode != "nearest" && mode != "linear")
    return Refusal(fmt::format("mode \"{}\" (the kind computes nearest and linear)", mode));
  // ONNX Runtime takes it with cubic alone and refuses the node otherwise;
  // the kind would ignore it.
  if (v.int_attribute("exclude_outside", 0) != 0) return Refusal("exclude_outside=1");
  const auto t = transforms.find(transform);
  if (t == transforms.end())
    return Refusal(fmt::format("coordinate_transformation_mode \"{}\"", transform));
  const auto n = roundings.find(rounding);
  if (n == roundings.end()) return Refusal(fmt::format("nearest_mode \"{}\"", rounding));
  if (mode == "linear" && x.onnx_type != kFloat)
    return Refusal("a linear resize of 8-bit codes (the kind rounds them its own way)");
  // The kind copies elements of FLOAT and the 8-bit types alone.
  if (x.onnx_type != kFloat && !eight_bit(x.onnx_type))
    return Refusal(fmt::format("a resize of {} (the kind's rows: FLOAT, UINT8, INT8)",
                               type_name(x.onnx_type)));
  std::vector<float> scales;
  if (const TensorFacts* s = present(v, 2)) {
    auto values = s->onnx_type == kFloat ? constant_values<float>(s) : std::nullopt;
    if (!values) return Refusal("its scales are not a FLOAT constant");
    scales = std::move(*values);
  }
  if (scales.empty()) {
    std::vector<std::int64_t> sizes;
    TRY(read_ints(v, 3, sizes, "sizes"));
    if (sizes.size() != 4) return Refusal("neither scales nor sizes of 4 axes");
    for (std::size_t d = 0; d < 4; ++d)
      scales.push_back(static_cast<float>(sizes[d]) / static_cast<float>(x.sizes->at(d)));
  }
  if (scales.size() != 4) return Refusal("scales of another rank");
  if (mode == "linear" && (scales[0] != 1.0f || scales[1] != 1.0f))
    return Refusal("a linear resize over batches or channels");
  const ResizeMode kind_mode = mode == "nearest" ? ResizeMode::Nearest : ResizeMode::Linear;
  return Placed{
      {in(0)},
      [=, ct = t->second, nm = n->second](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
        return op::Resize{i[0], {}, scales, out, ct, -0.75f, false, 0.0f, kind_mode, nm};
      }};
}

Placement quantize_linear_unplaced(const NodeView&) {
  return Refusal(
      "Quantize rounds halves away from zero, QuantizeLinear to even (one code apart at ties)");
}

[[maybe_unused]] Placement quantize_linear(const NodeView& v) {
  const TensorFacts& y = *v.output(0);
  if (v.input(0)->onnx_type != kFloat || !eight_bit(y.onnx_type))
    return Refusal(fmt::format("{} to {} (the kind's rows: FLOAT to UINT8 or INT8)",
                               type_name(v.input(0)->onnx_type), type_name(y.onnx_type)));
  const ElementType stated = TRY(stated_quantization(v, y.onnx_type));
  if (y.quantized != stated) return Refusal("its output's quantisation is stated differently");
  return Placed{{in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Quantize{i[0], out};
                }};
}

// A per-axis DequantizeLinear (a FLOAT constant scale and a constant zero
// point per slice of the axis): the Dequantize kind at the input's unit
// scale gives each code as a float, a Sub takes off the zero points (when
// one is not 0) and a Mul by the scales, both broadcast along the axis.
// The codes and zero points are small integers, so each float is ONNX
// Runtime's float(code - zero) * scale, rounded once.
Placement per_axis_dequantize(const NodeView& v, std::string why) {
  const TensorFacts& x = *v.input(0);
  const TensorFacts* s = present(v, 1);
  const auto scales = constant_values<float>(s);
  if (v.opset < 13 || !scales || s->onnx_type != kFloat || rank(*s) != 1 || x.quantized)
    return Refusal(std::move(why));
  const std::size_t r = rank(x);
  const std::int64_t axis = normalized_axis(v.int_attribute("axis", 1), r);
  if (axis < 0 || axis >= static_cast<std::int64_t>(r)) return Refusal("its axis is out of range");
  const auto a = static_cast<std::size_t>(axis);
  if (scales->size() != (*x.sizes)[a])
    return Refusal("its scales are not one per slice of its axis");
  std::vector<float> zeros(scales->size(), 0.0f);
  if (const TensorFacts* z = present(v, 2)) {
    if (z->onnx_type != x.onnx_type) return Refusal("its zero point's type differs");
    auto as_floats = [](const auto& values) {
      return std::vector<float>(values.begin(), values.end());
    };
    const auto values = x.onnx_type == onnx::TensorProto::UINT8
                            ? constant_values<std::uint8_t>(z).transform(as_floats)
                            : constant_values<std::int8_t>(z).transform(as_floats);
    if (!values || values->size() != zeros.size())
      return Refusal("its zero points are not one constant per slice of its axis");
    zeros = *values;
  }
  std::vector<std::uint64_t> sizes(r, 1);
  sizes[a] = scales->size();
  auto slices = [&](std::vector<float> values) {
    auto t = Tensor::create(npu_ir_common::UnlabeledShape{sizes}, ElementType::float32(),
                            npu_ir_common::Buffer::from_vec(std::move(values)));
    if (!t) npu_utils::invariant_failed("per-slice values fit their tensor");
    return std::move(*t);
  };
  Placed p{{in(0), {std::nullopt, slices(*scales)}},
           [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
             // The last stage's result times the scales.
             return op::Mul{i.back(), i[1], out};
           }};
  p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                        return op::Dequantize{i[0], out};
                      },
                      plain(*x.sizes)});
  if (std::ranges::any_of(zeros, [](float z) { return z != 0.0f; })) {
    p.operands.push_back({std::nullopt, slices(std::move(zeros))});
    p.stages.push_back({[](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                          return op::Sub{i[3], i[2], out};
                        },
                        plain(*x.sizes)});
  }
  return p;
}

Placement dequantize_linear(const NodeView& v) {
  const TensorFacts& x = *v.input(0);
  if (!eight_bit(x.onnx_type) || v.output(0)->onnx_type != kFloat)
    return Refusal(fmt::format("{} to {} (the kind's rows: UINT8 or INT8 to FLOAT)",
                               type_name(x.onnx_type), type_name(v.output(0)->onnx_type)));
  const auto per_tensor = stated_quantization(v, x.onnx_type);
  if (!per_tensor) return per_axis_dequantize(v, per_tensor.error());
  const ElementType stated = *per_tensor;
  if (x.quantized != stated) return Refusal("its input's quantisation is stated differently");
  return Placed{{in(0)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::Dequantize{i[0], out};
                }};
}

// The QLinear rows' operands (two inputs and the output): all of one 8-bit
// type, each quantised as the node states at its scale's input position.
std::expected<void, std::string> stated_eight_bit_operands(const NodeView& v, const TensorFacts& a,
                                                           const TensorFacts& b,
                                                           const TensorFacts& y) {
  if (!eight_bit(a.onnx_type) || b.onnx_type != a.onnx_type || y.onnx_type != a.onnx_type)
    return Refusal("its operands are not all UINT8 or all INT8 (the kind's rows)");
  for (const auto& [t, at] : {std::pair{&a, 1}, std::pair{&b, 4}, std::pair{&y, 6}}) {
    const ElementType stated =
        TRY(stated_quantization(v, t->onnx_type, static_cast<std::size_t>(at)));
    if (t->quantized != stated) return Refusal("an operand's quantisation is stated differently");
  }
  return {};
}

// Not one-to-one: the kind multiplies 8-bit operands through the quantised
// convolution, which requantises by the device's fixed-point multiplier
// where ONNX Runtime multiplies in float: results may differ by one code.
// Per-tensor quantisations only, all three of one type.
Placement qlinear_matmul(const NodeView& v) {
  const TensorFacts& a = *v.input(0);
  const TensorFacts& b = *v.input(3);
  const TensorFacts& y = *v.output(0);
  TRY(stated_eight_bit_operands(v, a, b, y));
  if (rank(a) < 2 || rank(a) > 4 || rank(b) != 2)
    return Refusal("not a product of a 2-D to 4-D operand by a matrix");
  if (!std::has_single_bit(a.sizes->front()))
    return Refusal(
        "its first size is not a power of two (the kind's 8-bit route is the convolution's)");
  return Placed{{in(0), in(3)}, [](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
                  return op::MatMul{i[0], i[1], out};
                }};
}

// Not one-to-one: QLinearConv as the 8-bit Conv2d over NCHW-labeled
// operands (the filter labeled as ONNX lays it out). The kind requantises
// by the device's fixed-point multiplier, ONNX Runtime in float: one code
// apart at most. 2-D, explicit pads, per-tensor quantisations, all three
// of one type; an absent bias is a zero INT32 one.
Placement qlinear_conv(const NodeView& v) {
  const TensorFacts& x = *v.input(0);
  const TensorFacts& w = *v.input(3);
  const TensorFacts& y = *v.output(0);
  TRY(stated_eight_bit_operands(v, x, w, y));
  if (rank(x) != 4 || rank(w) != 4) return Refusal("not a 2-D convolution");
  const auto* auto_pad = v.attribute("auto_pad");
  if (auto_pad != nullptr && auto_pad->s() != "NOTSET")
    return Refusal(fmt::format("auto_pad \"{}\"", auto_pad->s()));
  auto strides = ints_attribute(v, "strides");
  auto dilations = ints_attribute(v, "dilations");
  auto pads = ints_attribute(v, "pads");
  if (strides.empty()) strides = {1, 1};
  if (dilations.empty()) dilations = {1, 1};
  if (pads.empty()) pads = {0, 0, 0, 0};
  if (strides.size() != 2 || dilations.size() != 2 || pads.size() != 4)
    return Refusal("window attributes of another rank");
  for (std::int64_t k : {strides[0], strides[1], dilations[0], dilations[1]})
    if (k < 1) return Refusal("a stride or dilation below 1");
  for (std::int64_t p : pads)
    if (p < 0) return Refusal("a negative pad");
  const std::int64_t groups = v.int_attribute("group", 1);
  if (groups < 1) return Refusal("a group count below 1");
  const auto u = [](std::int64_t n) { return static_cast<std::uint64_t>(n); };
  const npu_ir_common::Padding padding{u(pads[0]), u(pads[1]), u(pads[2]), u(pads[3])};
  const npu_ir_common::HeightWidth stride{u(strides[0]), u(strides[1])};
  const npu_ir_common::HeightWidth dilation{u(dilations[0]), u(dilations[1])};
  Placed p;
  p.operands = {in(0), in(3)};
  if (const TensorFacts* b = present(v, 8)) {
    if (b->onnx_type != onnx::TensorProto::INT32) return Refusal("its bias is not INT32");
    p.operands.push_back(in(8));
  } else {
    const std::uint64_t n = w.sizes->at(0);
    auto zero = Tensor::create(npu_ir_common::UnlabeledShape{{n}}, ElementType::int32_unit_scale(),
                               npu_ir_common::Buffer::from_vec(std::vector<std::int32_t>(n, 0)));
    if (!zero) npu_utils::invariant_failed("a zero bias fits its values");
    p.operands.push_back({std::nullopt, std::move(*zero)});
  }
  p.operands[0].shape = nchw(*x.sizes);
  p.operands[1].shape = nchw(*w.sizes);
  p.output_shape = nchw(*y.sizes);
  p.make = [=](Indexes i, TensorIndex out) -> npu_ir::OperatorOption {
    return op::Conv2d{i[0], i[1], i[2], out, padding, stride, dilation, {}, u(groups)};
  };
  return p;
}

// The highest opset the shape inference library knows: nodes of models of
// later sets run in sub-models (model_reading.cpp reads their sizes).
constexpr std::int64_t kLatest = 17;
constexpr std::string_view kExact = "exact";

}  // namespace

std::expected<ElementType, std::string> stated_quantization(const NodeView& v, int code,
                                                            std::size_t scale_at) {
  if (v.int_attribute("block_size", 0) != 0) return Refusal("a blocked quantisation");
  const auto scale = constant_scalar<float>(present(v, scale_at));
  if (!scale || v.input(scale_at)->onnx_type != kFloat)
    return Refusal("its scale is not one FLOAT constant (per-axis or computed)");
  std::int32_t zero = 0;
  if (const TensorFacts* z = present(v, scale_at + 1)) {
    if (z->onnx_type != code) return Refusal("its zero point's type differs");
    const auto value = code == onnx::TensorProto::UINT8
                           ? constant_scalar<std::uint8_t>(z).transform(
                                 [](std::uint8_t x) { return static_cast<std::int32_t>(x); })
                           : constant_scalar<std::int8_t>(z).transform(
                                 [](std::int8_t x) { return static_cast<std::int32_t>(x); });
    if (!value) return Refusal("its zero point is not one constant");
    zero = *value;
  }
  auto type = code == onnx::TensorProto::UINT8 ? ElementType::uint8_from_scale(zero, *scale)
                                               : ElementType::int8_from_scale(zero, *scale);
  if (!type) return Refusal(fmt::format("its scale {} is not served", *scale));
  return *type;
}

const TensorFacts* NodeView::input(std::size_t i) const {
  if (static_cast<int>(i) >= node.input_size()) return nullptr;
  return facts(node.input(static_cast<int>(i)));
}

const TensorFacts* NodeView::output(std::size_t i) const {
  if (static_cast<int>(i) >= node.output_size()) return nullptr;
  return facts(node.output(static_cast<int>(i)));
}

const onnx::AttributeProto* NodeView::attribute(std::string_view name) const {
  for (const auto& a : node.attribute())
    if (a.name() == name) return &a;
  return nullptr;
}

std::int64_t NodeView::int_attribute(std::string_view name, std::int64_t fallback) const {
  const auto* a = attribute(name);
  return a != nullptr ? a->i() : fallback;
}

float NodeView::float_attribute(std::string_view name, float fallback) const {
  const auto* a = attribute(name);
  return a != nullptr ? a->f() : fallback;
}

// One row per mapping. The comparison column is the end-to-end test's rule
// against ONNX Runtime on the same model.
const std::vector<PlacementRow>& placement_table() {
  static const std::vector<PlacementRow> rows = {
      {"Add", 7, kLatest, "Add", "FLOAT", kExact, binary<op::Add>},
      {"Sub", 7, kLatest, "Sub", "FLOAT", kExact, binary<op::Sub>},
      {"Mul", 7, kLatest, "Mul", "FLOAT", kExact, binary<op::Mul>},
      {"Div", 7, kLatest, "Div", "FLOAT", kExact, binary<op::Div>},
      // Not one-to-one: a requantisation onto its own type held within
      // [0, inf) (or Clip's bounds).
      {"Relu", 6, kLatest, "Requantize", "FLOAT", kExact, relu},
      {"Clip", 6, kLatest, "Requantize", "FLOAT", kExact, clip},
      {"LeakyRelu", 6, kLatest, "LeakyRelu", "FLOAT", kExact, leaky_relu},
      // Not one-to-one: a product by -1 (a NaN keeps its sign).
      {"Neg", 6, kLatest, "Mul", "FLOAT", "exact, NaN's sign aside", neg},
      // Not one-to-one: alpha x + beta held within [0, 1] (and for HardSwish
      // times x), each step one float operation.
      {"HardSigmoid", 6, kLatest, "Mul, Add, Requantize", "FLOAT", kExact, hard_sigmoid},
      {"HardSwish", 14, kLatest, "Mul, Add, Requantize, Mul", "FLOAT", kExact, hard_swish},
      {"Elu", 6, kLatest, "Elu", "FLOAT", "4 ulp", elu},
      // The kinds compute by their own formulas in float64: Sigmoid gives
      // 1.0 (-1.0 for a set sign bit) for NaN, Softplus (log(exp(x) + 1))
      // +inf above 709.78, and Tanh ((e - 1) / (e + 1), e = exp(2x)) and
      // Softplus lose the digits of results below 2^-52.
      {"Sigmoid", 6, kLatest, "Sigmoid", "FLOAT", "1e-6 absolute, NaN aside", unary<op::Sigmoid>},
      {"Tanh", 6, kLatest, "Tanh", "FLOAT", "4 ulp or 2^-52", unary<op::Tanh>},
      {"Exp", 6, kLatest, "Exp", "FLOAT", "4 ulp", unary<op::Exp>},
      {"Log", 6, kLatest, "Log", "FLOAT", "4 ulp", unary<op::Log>},
      {"Sqrt", 6, kLatest, "Sqrt", "FLOAT", kExact, unary<op::Sqrt>},
      {"Abs", 6, kLatest, "Abs", "FLOAT", kExact, unary<op::Abs>},
      {"Erf", 9, kLatest, "Erf", "FLOAT", "4 ulp", unary<op::Erf>},
      {"Sin", 7, kLatest, "Sin", "FLOAT", "4 ulp", unary<op::Sin>},
      {"Cos", 7, kLatest, "Cos", "FLOAT", "4 ulp", unary<op::Cos>},
      {"Softplus", 1, kLatest, "Softplus", "FLOAT", "4 ulp or 2^-52, up to 709.78",
       unary<op::Softplus>},
      // Not one-to-one: the row's maximum (MaxPool2d) taken off (Sub) first.
      {"Softmax", 1, kLatest, "MaxPool2d, Sub, Softmax", "FLOAT", "8 ulp", softmax},
      {"MatMul", 9, kLatest, "MatMul", "FLOAT", "1e-5 relative", matmul},
      {"Gemm", 7, kLatest, "Gemm", "FLOAT", "1e-5 relative", gemm},
      {"Conv", 1, kLatest, "Conv", "FLOAT", "1e-5 relative", conv},
      // Not one-to-one: the pooling kinds read and write NCHW-labeled tensors,
      // reached through Reshapes of the same bytes.
      {"MaxPool", 1, kLatest, "MaxPool2d", "FLOAT (2-D)", kExact, max_pool},
      {"AveragePool", 1, kLatest, "AveragePool2d", "FLOAT (2-D)", "1e-6 of the largest",
       average_pool},
      {"Transpose", 1, kLatest, "Permute", "any carried", kExact, transpose},
      // The sizes come from shape inference: each is the bytes unchanged.
      {"Reshape", 5, kLatest, "Reshape", "any carried", kExact, same_bytes},
      {"Flatten", 1, kLatest, "Reshape", "any carried", kExact, same_bytes},
      {"Squeeze", 1, kLatest, "Reshape", "any carried", kExact, same_bytes},
      {"Unsqueeze", 1, kLatest, "Reshape", "any carried", kExact, same_bytes},
      {"Identity", 1, kLatest, "Reshape", "any carried", kExact, same_bytes},
      {"Concat", 4, kLatest, "Concatenation", "any carried", kExact, concat},
      {"Sum", 8, kLatest, "Sum", "FLOAT", "1e-6 of the largest", sum},
      {"Pow", 7, kLatest, "Pow, Mul (a square)", "FLOAT", "4 ulp (a square: exact)", pow},
      {"BatchNormalization", 7, kLatest, "BatchNormalization", "FLOAT", "1e-5 of the largest",
       batch_normalization},
      {"LayerNormalization", 17, kLatest, "Mean, Sub, Mul, Mean, Add, Sqrt, Div, Mul, Add", "FLOAT",
       "1e-5 of the largest", layer_normalization},
      {"ReduceMean", 1, kLatest, "Mean", "FLOAT", "1e-6 of the largest", reduce_mean},
      {"ReduceSum", 1, kLatest, "ReduceSum", "FLOAT", "1e-6 of the largest", reduce_sum},
      // Not one-to-one: constant indices only; one position is the kind's
      // scalar index, an evenly spaced run of them a Slice.
      {"Gather", 1, kLatest, "Gather, Slice", "any carried, constant indices", kExact, gather},
      // From opset 10 (the shape inference library sizes no earlier Slice).
      {"Slice", 10, kLatest, "Slice", "any carried, constant starts, ends, axes, steps", kExact,
       slice},
      {"Pad", 2, kLatest, "Pad", "any carried, constant mode, zero (point) or -inf", kExact, pad},
      {"Split", 2, kLatest, "Slice (one per output)", "any carried", kExact, split},
      {"Expand", 8, kLatest, "Broadcast", "any carried", kExact, expand},
      // Not one-to-one: a broadcast of the input with a 1 before each axis.
      {"Tile", 6, kLatest, "Broadcast", "any carried, constant repeats", kExact, tile},
      {"DepthToSpace", 1, kLatest, "DepthToSpace", "any carried (4-D)", kExact, depth_space},
      {"SpaceToDepth", 1, kLatest, "SpaceToDepth", "any carried (4-D)", kExact, depth_space},
      {"ArgMax", 1, kLatest, "ArgMax", "FLOAT, INT8 to INT64", kExact, argmax},
      {"Cast", 6, kLatest, "Cast, Reshape", "INT8 to INT32, a type to itself", kExact, cast},
      {"Resize", 11, kLatest, "Resize",
       "nearest: FLOAT, UINT8, INT8 (4-D); linear: FLOAT (4-D, last two axes)",
       "nearest exact, linear 1e-5 of the largest", resize},
      // Equal, Less, Greater, GreaterOrEqual, LessOrEqual, Not, And, Where and
      // InstanceNormalization have kinds the calculator refuses as not yet
      // implemented: not placed.
      // Not placed: Quantize rounds x / scale halves away from zero, ONNX
      // to even, so results at ties differ by one code (quantize_linear
      // would fill it: per-tensor scale and zero point in the element type).
      {"QuantizeLinear", 10, kLatest, "none", "FLOAT to UINT8, INT8", "-",
       quantize_linear_unplaced},
      {"QLinearMatMul", 10, kLatest, "MatMul", "UINT8 or INT8 (all three)", "1 code",
       qlinear_matmul},
      {"QLinearConv", 10, kLatest, "Conv2d", "UINT8 or INT8 (all three), INT32 bias", "1 code",
       qlinear_conv},
      // A per-tensor scale and zero point: the element type carries them;
      // per axis: Dequantize at unit scale, Sub and Mul.
      {"DequantizeLinear", 10, kLatest, "Dequantize (per axis: Dequantize, Sub, Mul)",
       "UINT8, INT8 to FLOAT", kExact, dequantize_linear},
  };
  return rows;
}

std::optional<ElementType> program_element_type(const TensorFacts& facts) {
  if (facts.quantized) return facts.quantized;
  return onnx_element_type(facts.onnx_type);
}

Placement place_node(const NodeView& v) {
  const std::string& domain = v.node.domain();
  if (!domain.empty() && domain != "ai.onnx")
    return Refusal(fmt::format("domain \"{}\" has no native kinds", domain));
  bool named = false;
  for (const PlacementRow& row : placement_table()) {
    if (row.op_type != v.node.op_type()) continue;
    named = true;
    if (v.opset < row.since || v.opset > row.until) continue;
    Placement placed = row.place(v);
    if (placed && row.comparison != kExact) placed->bound = row.comparison;
    return placed;
  }
  if (named) return Refusal(fmt::format("opset {} is not mapped", v.opset));
  return Refusal("no native kind");
}

}  // namespace platform_sim::bridge
