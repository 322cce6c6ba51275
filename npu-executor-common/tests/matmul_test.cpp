// The matrix-product family through the execution entry: MatMul and Gemm
// against ONNX Runtime on small-integer data (exact in any order), both
// routes against one sequential reference on arbitrary data (every output
// adds its products in order), the quantised products against MatMulInteger
// accumulators, FullyConnected against Gemm, and the errors a program can
// reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "npu-executor-common/src/operator/calculate/matmul/matmul_arms.h"
#include "npu-executor-common/tests/support/onnx_oracle.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-ir/src/common/operator/kinds/convolution.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/printed.h"

namespace npu_executor::testing {
namespace {

using npu_utils::bf16;

// The indices follow the order in which tensors are listed for map_of: lhs, rhs, then the output.
// A test that lists them otherwise would multiply the wrong pair.
npu_ir::OperatorOption matmul_op() {
  return npu_ir::op::MatMul{ix(0), ix(1), ix(2)};
}

// Tensors are listed as A, B, C and the output. The index of B is 1 here as in matmul_op, so the
// packing tests can ask product_weight about ix(1) for either operator.
npu_ir::OperatorOption gemm_op(float alpha, float beta, bool trans_a, bool trans_b) {
  return npu_ir::op::Gemm{ix(0), ix(1), ix(2), ix(3), alpha, beta, trans_a, trans_b};
}

// Small integers: every sum is exact, whatever its order.
std::vector<float> small_floats(std::uint64_t n, int seed) {
  std::vector<float> v(n);
  // Values run from -4 to 4. With seed 1, i = 0 gives 13 % 9 - 4 = 0 and i = 1 gives 20 % 9 - 4 =
  // -2. The i / 5 term shifts the pattern so that it does not simply repeat every nine elements.
  // The remainder is cast to int before 4 is taken off, because the unsigned type would wrap
  // instead of going negative.
  for (std::uint64_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(
        static_cast<int>((i * 7 + static_cast<std::uint64_t>(seed) * 13 + i / 5) % 9) - 4);
  return v;
}

TensorShape sizes_shape(const std::vector<std::uint64_t>& sizes) {
  return npu_ir_common::UnlabeledShape{sizes};
}

// Each value is rounded to bf16 first and then stored as its raw bits, which is the form the bf16
// tensors here are filled with and read back in. Comparing bits is also stricter than comparing
// values: it tells 0 from -0 and lets a NaN equal itself.
std::vector<std::uint16_t> bf16_bits(const std::vector<float>& values) {
  std::vector<std::uint16_t> bits;
  for (const float v : values) bits.push_back(bf16::from_f32(v).to_bits());
  return bits;
}

// out[i][j] = 0 + a[i][0] b[0][j] + a[i][1] b[1][j] + ..., one operation at
// a time in T.
template <typename T>
std::vector<T> sequential_product(const std::vector<T>& a, const std::vector<T>& b, std::size_t m,
                                  std::size_t k, std::size_t n) {
  // All matrices are row by row without gaps. A k of 0 leaves every output at T{}, since the inner
  // loop never runs.
  std::vector<T> out(m * n);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      T acc{};
      for (std::size_t q = 0; q < k; ++q) {
        // The product becomes a T before it is added, so for bf16 there are two roundings per
        // step, one for the product and one for the sum. Gathering the sum in f32 and rounding
        // once at the end would give other bits.
        const T p = a[i * k + q] * b[q * n + j];
        acc = acc + p;
      }
      out[i * n + j] = acc;
    }
  return out;
}

TEST(MatrixProductRoutes, FollowTheShapeRules) {
  using R = ProductRoute;
  struct Case {
    std::vector<std::uint64_t> lhs, rhs;
    R route;
  };
  // Each row sits on one side of a boundary. [4, 64] and [3, 16] differ in whether the first size
  // is a power of two; [1, 1, 16, 4] and [1, 1, 1, 16, 4] differ in whether the rhs stays within
  // four axes; [2, 16, 4] has a real batch, which sends the product to the batched route although
  // the lhs starts with 8.
  const Case cases[] = {
      {{1, 8, 16}, {16, 4}, R::Convolution},  // first size 1 is a power of two
      {{3, 16}, {16, 4}, R::Batched},
      {{4, 64}, {64, 10}, R::Convolution},
      {{8, 16}, {1, 1, 16, 4}, R::Convolution},  // leading 1s are no batch
      {{8, 16}, {2, 16, 4}, R::Batched},
      {{2, 4, 8, 16}, {2, 4, 16, 8}, R::Batched},
      {{0, 16}, {16, 4}, R::Batched},           // 0 is not a power of two
      {{2, 1, 1, 4, 16}, {16, 4}, R::Batched},  // more than four axes
      {{8, 16}, {1, 1, 1, 16, 4}, R::Batched},
      {{3}, {2, 3, 4}, R::Batched},  // the rhs's batch decides first
  };
  for (const Case& c : cases) {
    const auto route = matmul_route(sizes_shape(c.lhs), sizes_shape(c.rhs));
    // The route is read through * on the next line, so a failed result has to end the test here.
    ASSERT_TRUE(route) << route.error().to_string();
    EXPECT_EQ(*route, c.route) << npu_utils::debug(c.lhs) << " x " << npu_utils::debug(c.rhs);
  }
  // An lhs without axes has no first size to judge, so the answer is an error and not a default
  // route.
  EXPECT_FALSE(matmul_route(sizes_shape({}), sizes_shape({3, 4})));
  // For Gemm the output's shape alone picks the route: 6 is not a power of two, 8 is.
  EXPECT_EQ(*gemm_route(sizes_shape({6, 5})), R::Batched);
  EXPECT_EQ(*gemm_route(sizes_shape({8, 5})), R::Convolution);
  EXPECT_EQ(gemm_route(sizes_shape({})).error().to_string(),
            "the output of a matrix product has no axes");
}

// The output shape is written out by hand, because the operator is given it as a declared tensor
// and does not have to derive it.
struct ProductCase {
  std::vector<std::uint64_t> lhs, rhs, out;
};

const ProductCase kProducts[] = {
    {{4, 3}, {3, 5}, {4, 5}},                      // convolution route
    {{3, 6}, {6, 2}, {3, 2}},                      // batched, P = 1
    {{1, 8, 16}, {16, 4}, {1, 8, 4}},              // convolution, [B, M, K]
    {{2, 4, 8, 16}, {2, 4, 16, 8}, {2, 4, 8, 8}},  // batched, P = 8
    {{1, 2, 4, 3}, {2, 3, 5}, {1, 2, 4, 5}},       // batches [1, 2] and [2]: P = 2
    {{3, 2, 3}, {1, 3, 3, 2}, {1, 3, 2, 2}},       // batches [3] and [1, 3]: P = 3
    {{6, 0}, {0, 3}, {6, 3}},                      // nothing to sum: zeros
};

TEST(MatMulArm, F32MatchesOnnxMatMul) {
  const ElementType f32 = ElementType::float32();
  for (const ProductCase& c : kProducts) {
    SCOPED_TRACE(npu_utils::debug(c.lhs) + " x " + npu_utils::debug(c.rhs));
    // Entries are at most 4 in size and the deepest product sums 16 terms, so no sum exceeds 16 *
    // 16 = 256. That is far below the 2^24 up to which f32 holds every integer, which is why a
    // byte comparison with another implementation is fair whatever order it adds in.
    const Tensor lhs =
        tensor_of(sizes_shape(c.lhs), f32, small_floats(sizes_shape(c.lhs).volume(), 1));
    const Tensor rhs =
        tensor_of(sizes_shape(c.rhs), f32, small_floats(sizes_shape(c.rhs).volume(), 2));
    // The third tensor is declared only: it tells the operator the shape and element type to
    // produce. The result comes back as a buffer.
    const auto ours =
        run_operator(matmul_op(), map_of({lhs, rhs, declared(sizes_shape(c.out), f32)}));
    ASSERT_TRUE(ours) << error_text(ours);
    const auto theirs = run_onnx_node({"MatMul", {{"a", lhs}, {"b", rhs}}});
    ASSERT_TRUE(theirs) << theirs.error().to_string();
    EXPECT_EQ(bytes_of(*ours), *theirs);
  }
}

// Arbitrary values, sizes across the kernel's tiles and depth blocks: both
// routes give the sequential sums bit for bit, in f32 and in bf16.
TEST(MatMulArm, BothRoutesAddEachOutputsProductsInOrder) {
  struct Case {
    std::size_t m, k, n;
  };
  // Depths 300 and 513 cross the 256-deep block, 513 by a single step into a third one. Widths 37
  // and 33 leave a rest of 5 and 1 after two tiles of 16 columns, while 16 and 48 fill their
  // tiles. The row counts mix powers of two with others.
  for (const Case c : {Case{13, 300, 37}, Case{8, 513, 16}, Case{1, 1, 1}, Case{7, 5, 33},
                       Case{40, 300, 48}, Case{70, 9, 37}}) {
    SCOPED_TRACE(::testing::Message() << c.m << " x " << c.k << " x " << c.n);
    const std::vector<float> a = uniform_floats(c.m * c.k, 11), b = uniform_floats(c.k * c.n, 12);
    const Tensor lhs = tensor_of(unlabeled({c.m, c.k}), ElementType::float32(), a);
    // Not const, unlike the lhs: the same tensor is later marked constant and then given a packed
    // buffer.
    Tensor rhs = tensor_of(unlabeled({c.k, c.n}), ElementType::float32(), b);
    const Tensor out = declared(unlabeled({c.m, c.n}), ElementType::float32());
    const std::vector<float> expected = sequential_product(a, b, c.m, c.k, c.n);
    // Both products are called directly and not through run_operator, so each runs on every size.
    // With 13 rows matmul_route would choose the batched one and the convolution would go
    // untested.
    const auto conv = matmul_as_conv2d(lhs, rhs, out);
    const auto batched = batched_matmul(lhs, rhs);
    ASSERT_TRUE(conv) << conv.error().to_string();
    ASSERT_TRUE(batched) << batched.error().to_string();
    // No tolerance is given: f32 sums depend on the order of the additions, so equality holds only
    // if the kernels add in the same order as the reference.
    EXPECT_EQ(values_of<float>(*conv), expected);
    EXPECT_EQ(values_of<float>(*batched), expected);
    // The weight marked a program constant (packed per call still) and then
    // held packed instead, a narrower last panel too: both routes read the
    // one packing, twice each, on few rows and on many.
    rhs.buffer().mark_constant();
    EXPECT_EQ(values_of<float>(matmul_as_conv2d(lhs, rhs, out).value()), expected);
    EXPECT_EQ(values_of<float>(batched_matmul(lhs, rhs).value()), expected);
    // The layout is asked for with the operator and all its tensors, because how a weight is
    // packed depends on how the product will read it. An empty answer would mean that this weight
    // is not packed, and the checks below would prove nothing.
    const auto how = product_weight(matmul_op(), ix(1), map_of({lhs, rhs, out}));
    ASSERT_TRUE(how.has_value());
    // Only the bytes are exchanged. The tensor keeps its shape [k, n] and its type, so the calls
    // below look the same as before.
    rhs.buffer_mut() = packed_product_weight(rhs, *how).value();
    // Packing reorders the weight without padding it. For k = 300 and n = 37 the length stays 300
    // * 37 * 4 = 44400 bytes; filling the last panel up to 16 columns would make it 57600.
    EXPECT_EQ(rhs.buffer().len(), c.k * c.n * sizeof(float));
    // A second round would differ if the first had changed the packed bytes, for instance by
    // packing them again.
    for (int call = 0; call < 2; ++call) {
      const auto packed_conv = matmul_as_conv2d(lhs, rhs, out);
      const auto packed_batched = batched_matmul(lhs, rhs);
      ASSERT_TRUE(packed_conv) << packed_conv.error().to_string();
      ASSERT_TRUE(packed_batched) << packed_batched.error().to_string();
      EXPECT_EQ(values_of<float>(*packed_conv), expected);
      EXPECT_EQ(values_of<float>(*packed_batched), expected);
    }

    // The reference starts from the rounded inputs, the same ones the bf16 tensors hold, so any
    // difference comes from the arithmetic and not from the conversion.
    std::vector<bf16> ab, bb;
    for (const float v : a) ab.push_back(bf16::from_f32(v));
    for (const float v : b) bb.push_back(bf16::from_f32(v));
    std::vector<std::uint16_t> expected_bits;
    for (const bf16 v : sequential_product(ab, bb, c.m, c.k, c.n))
      expected_bits.push_back(v.to_bits());
    const Tensor lhs16 = tensor_of(unlabeled({c.m, c.k}), ElementType::bfloat16(), bf16_bits(a));
    const Tensor rhs16 = tensor_of(unlabeled({c.k, c.n}), ElementType::bfloat16(), bf16_bits(b));
    const auto conv16 =
        matmul_as_conv2d(lhs16, rhs16, declared(unlabeled({c.m, c.n}), ElementType::bfloat16()));
    const auto batched16 = batched_matmul(lhs16, rhs16);
    ASSERT_TRUE(conv16) << conv16.error().to_string();
    ASSERT_TRUE(batched16) << batched16.error().to_string();
    EXPECT_EQ(values_of<std::uint16_t>(*conv16), expected_bits);
    EXPECT_EQ(values_of<std::uint16_t>(*batched16), expected_bits);
  }
}

// Scales of 1: the result is the accumulator plus the output zero point,
// saturated.
template <typename T>
void expect_matmul_integer_accumulators(std::int32_t zx, std::int32_t zw, std::int32_t zo) {
  constexpr bool is_signed = std::is_signed_v<T>;
  // With a scale of 1 on every tensor no rescaling or rounding enters, and the output can be
  // worked out from integers alone.
  const auto type = [](std::int32_t zero) { return is_signed ? qi8(zero, 1.0) : qu8(zero, 1.0); };
  const auto values = [](std::uint64_t n, int seed, int lo, int hi) {
    std::vector<T> v(n);
    // The remainder is taken over hi - lo + 1, so both ends can occur. For lo = 60, hi = 160 and
    // seed 1, i = 7 gives 60 + (35 + 3 + 1) % 101 = 99.
    for (std::uint64_t i = 0; i < n; ++i)
      v[i] = static_cast<T>(
          lo + static_cast<int>((i * 5 + static_cast<std::uint64_t>(seed) * 3 + i / 7) %
                                static_cast<std::uint64_t>(hi - lo + 1)));
    return v;
  };
  // Both ranges span 101 values. The rhs uses a quarter of each bound, so 15 to 40 for u8 and -15
  // to 10 for i8.
  const int lo = is_signed ? -60 : 60, hi = is_signed ? 40 : 160;
  for (const ProductCase& c :
       {ProductCase{{4, 9}, {9, 6}, {4, 6}}, ProductCase{{2, 3, 20}, {20, 5}, {2, 3, 5}}}) {
    SCOPED_TRACE(npu_utils::debug(c.lhs) + " x " + npu_utils::debug(c.rhs));
    const Tensor lhs =
        tensor_of(sizes_shape(c.lhs), type(zx), values(sizes_shape(c.lhs).volume(), 1, lo, hi));
    const Tensor rhs = tensor_of(sizes_shape(c.rhs), type(zw),
                                 values(sizes_shape(c.rhs).volume(), 2, lo / 4, hi / 4));
    const auto ours =
        run_operator(matmul_op(), map_of({lhs, rhs, declared(sizes_shape(c.out), type(zo))}));
    ASSERT_TRUE(ours) << error_text(ours);
    // A zero point goes to ONNX as a tensor without axes holding the raw integer, in the same
    // element type as the operand it belongs to.
    const auto zero = [&](std::int32_t z) {
      return tensor_of(unlabeled({}), type(0), std::vector<T>{static_cast<T>(z)});
    };
    // MatMulInteger takes the zero points off both operands and returns the plain i32 sums, before
    // any output zero point or saturation. Those last two steps are done by hand below.
    const auto acc = run_onnx_node({"MatMulInteger",
                                    {{"a", lhs},
                                     {"b", rhs, true},
                                     {"a_zero_point", zero(zx), true},
                                     {"b_zero_point", zero(zw), true}},
                                    {},
                                    qi32(1.0)});
    ASSERT_TRUE(acc) << acc.error().to_string();
    // The oracle returns bytes, four to a sum, and they are copied into i32 storage instead of
    // being read through a cast pointer, which would not respect alignment and aliasing.
    std::vector<std::int32_t> sums(acc->size() / 4);
    std::memcpy(sums.data(), acc->data(), acc->size());
    std::vector<T> expected;
    // The zero point is added in i32 and the clamp comes before the narrowing cast; casting first
    // would wrap. For u8 with zo = 90, a sum of 300 gives 390 and becomes 255, and a sum of -200
    // gives -110 and becomes 0.
    for (const std::int32_t s : sums)
      expected.push_back(static_cast<T>(std::clamp<std::int32_t>(
          s + zo, std::numeric_limits<T>::min(), std::numeric_limits<T>::max())));
    EXPECT_EQ(values_of<T>(*ours), expected);
  }
}

TEST(MatMulArm, QuantisedMatchesMatMulIntegerAccumulators) {
  // The three zero points are non-zero and differ, so leaving one out or swapping two changes the
  // result. With 100 and 7, one product can lie anywhere from -40 * 33 = -1320 to 60 * 33 = 1980,
  // so the clamp matters.
  expect_matmul_integer_accumulators<std::uint8_t>(100, 7, 90);
  expect_matmul_integer_accumulators<std::int8_t>(-3, 2, -20);
}

TEST(MatMulArm, RefusesWhatItCannotCompute) {
  const ElementType f32 = ElementType::float32();
  // Zeros are enough for the inputs, since these errors come from shapes, types and packing and
  // not from values.
  const auto f = [&](std::vector<std::uint64_t> s) { return zeros_of(sizes_shape(s), f32); };
  const auto out = [&](std::vector<std::uint64_t> s) { return declared(sizes_shape(s), f32); };
  // [16, 32] held packed as a transposed b (k 32, n 16), read as [16, 32].
  const auto packed_other_way = [&] {
    Tensor w = f({16, 32});
    // Both readings cover 512 floats, or 2048 bytes, so the buffer's length cannot reveal the
    // mix-up. The refusal has to rest on how the weight was packed.
    w.buffer_mut() = packed_product_weight(w, {1, 32, 32, 16}).value();
    return w;
  };
  const ElementType i8 = qi8(0, 1.0);
  struct Case {
    const char* name;
    std::vector<Tensor> tensors;
    std::string text;
  };
  // The lhs's first size steers a case to its route: 4 for the convolution, 3 or 40 for the
  // batched product, which is why the same mistake can appear twice with different texts. In the
  // last case the product yields 3 * 2 * 4 = 24 bytes, while the declared [3, 3] needs 36.
  const Case cases[] = {
      {"a weight packed the other way (convolution)",
       {f({4, 16}), packed_other_way(), out({4, 32})},
       "a weight held packed is read otherwise than as it was packed"},
      {"a weight packed the other way (batched)",
       {f({40, 16}), packed_other_way(), out({40, 32})},
       "a weight held packed is read otherwise than as it was packed"},
      {"batched shapes that do not broadcast",
       {f({2, 4, 8}), f({3, 8, 5}), out({2, 4, 5})},
       "incompatible shapes: [2, 4, 8], [3, 8, 5]"},
      {"a batch of 1 against one of 2 (its matrix would repeat)",
       {f({1, 3, 4}), f({2, 4, 5}), out({2, 3, 5})},
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {"batches against a single matrix",
       {f({3, 3, 4}), f({4, 5}), out({3, 3, 5})},
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {"batches [2, 1] against [3]",
       {f({2, 1, 4, 3}), f({3, 3, 5}), out({2, 3, 4, 5})},
       "ShapeError/IncompatibleShape: incompatible shapes"},
      {"inner sizes that differ (batched)",
       {f({3, 4}), f({5, 2}), out({3, 2})},
       "operands of \"bij,bjk->bik\" disagree on the size of j: 4 and 5"},
      {"inner sizes that differ (convolution)",
       {f({4, 4}), f({5, 2}), out({4, 2})},
       "filter depth(5) is not equal to input depth(4)."},
      {"a batched rhs of one axis",
       {f({3, 2, 4}), f({4}), out({3, 2})},
       "a batched matrix product needs operands of at least two axes, not 3 and 1"},
      {"an lhs without axes",
       {f({}), f({3, 4}), out({4})},
       "the lhs of a matrix product has no axes"},
      {"quantised on the batched route",
       {zeros_of(unlabeled({3, 4}), i8), zeros_of(unlabeled({4, 2}), i8),
        declared(unlabeled({3, 2}), i8)},
       "not yet implemented: TODO: implement calculation of non conv convertible MatMul"},
      {"an output that the batched product does not fill",
       {f({3, 4}), f({4, 2}), out({3, 3})},
       "Invalid buffer length(24 B) != (36 B) for [3, 3] of f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_operator(matmul_op(), map_of(c.tensors));
    ASSERT_FALSE(r);
    // The text is searched for within the whole message, so a case may name just the part that
    // identifies its error.
    EXPECT_NE(error_text(r).find(c.text), std::string::npos) << error_text(r);
  }
  // Here the whole message is compared. It lists the lhs, rhs and output types in that order, so
  // the odd one must stand in the middle.
  const auto mixed =
      run_operator(matmul_op(), map_of({f({4, 4}), zeros_of(unlabeled({4, 2}), i8), out({4, 2})}));
  EXPECT_EQ(error_text(mixed), fmt::format("incompatible element types: (Float32, {}, Float32)",
                                           npu_utils::debug(i8)));
}

// ONNX Runtime's Gemm on small integers: transposes, alpha and beta that
// keep every value exact, C broadcast from [N], [1, N], [M, 1] and [M, N];
// output first sizes 4 (convolution route) and 3 (batched).
TEST(GemmArm, F32MatchesOnnxGemm) {
  const ElementType f32 = ElementType::float32();
  for (const std::uint64_t m : {4u, 3u})
    for (const bool ta : {false, true})
      for (const bool tb : {false, true})
        for (const std::vector<std::uint64_t>& c_sizes :
             {std::vector<std::uint64_t>{5}, {1, 5}, {m, 1}, {m, 5}}) {
          SCOPED_TRACE(::testing::Message()
                       << "m " << m << " trans " << ta << tb << " C " << npu_utils::debug(c_sizes));
          // The sizes m, k and n all differ, so an operand read with its axes swapped cannot pass
          // by having a fitting shape.
          const std::uint64_t k = 6, n = 5;
          const TensorShape a_shape = ta ? unlabeled({k, m}) : unlabeled({m, k});
          const TensorShape b_shape = tb ? unlabeled({n, k}) : unlabeled({k, n});
          // The same numbers fill A in either shape, so the transposed runs multiply a different
          // matrix and not the same one laid out another way.
          const Tensor a = tensor_of(a_shape, f32, small_floats(m * k, 1));
          const Tensor b = tensor_of(b_shape, f32, small_floats(k * n, 2));
          const Tensor c =
              tensor_of(sizes_shape(c_sizes), f32, small_floats(sizes_shape(c_sizes).volume(), 3));
          // Doubling an integer and halving one are both exact in f32, so the results are
          // multiples of 0.5, at most 2 * 6 * 16 + 2 = 194 in size.
          const auto ours = run_operator(gemm_op(2.0f, 0.5f, ta, tb),
                                         map_of({a, b, c, declared(unlabeled({m, n}), f32)}));
          ASSERT_TRUE(ours) << error_text(ours);
          const auto theirs = run_onnx_node({"Gemm",
                                             {{"a", a}, {"b", b}, {"c", c, true}},
                                             {{"alpha", 2.0f},
                                              {"beta", 0.5f},
                                              {"transA", std::int64_t{ta}},
                                              {"transB", std::int64_t{tb}}}});
          ASSERT_TRUE(theirs) << theirs.error().to_string();
          EXPECT_EQ(bytes_of(*ours), *theirs);
        }
}

// A transposed B ([N, K], read as the convolution's filter as it lies)
// gives the bytes of its transpose laid out [K, N], on both routes (first
// sizes 1, 4 and 64: convolution; 3 and 40: batched), across a 256-deep
// block and column tiles, in f32 and bf16; so does an f32 B of whole
// column tiles held packed, either way.
TEST(GemmArm, TransposedBGivesTheBytesOfItsTransposeLaidOut) {
  const std::uint64_t k = 300;
  for (const std::uint64_t n : {37u, 48u})
    for (const ElementType& type : {ElementType::float32(), ElementType::bfloat16()})
      for (const std::uint64_t m : {1u, 4u, 3u, 64u, 40u}) {
        SCOPED_TRACE(::testing::Message() << npu_utils::debug(type) << " m " << m << " n " << n);
        const std::vector<float> a = uniform_floats(m * k, 7), bt = uniform_floats(n * k, 8);
        const std::vector<float> c = uniform_floats(n, 9);
        std::vector<float> b(k * n);
        // Row j of the transposed form becomes column j here. With n = 37, b[1 * 37 + 2] = b[39]
        // takes bt[2 * 300 + 1] = bt[601].
        for (std::uint64_t j = 0; j < n; ++j)
          for (std::uint64_t q = 0; q < k; ++q) b[q * n + j] = bt[j * k + q];
        auto of = [&](TensorShape shape, const std::vector<float>& v) {
          return type.kind() == npu_ir_common::ElementKind::Float32
                     ? tensor_of(shape, type, v)
                     : tensor_of(shape, type, bf16_bits(v));
        };
        // One Gemm with alpha and beta 1, with B given either as [n, k] and transB or as [k, n].
        // The tensors are built anew on each call, so packing B in one run does not reach the
        // next.
        const auto run = [&](bool tb, bool packed) {
          TensorMap tensors = map_of({of(unlabeled({m, k}), a),
                                      tb ? of(unlabeled({n, k}), bt) : of(unlabeled({k, n}), b),
                                      of(unlabeled({n}), c), declared(unlabeled({m, n}), type)});
          if (packed) {
            Tensor* w = tensors.get_mut(ix(1)).value();
            // The operator passed here has to carry the same tb as the one run below, because a
            // weight packed for one reading is refused in the other.
            const auto how = product_weight(gemm_op(1.0f, 1.0f, false, tb), ix(1), tensors);
            // A weight that is not packed becomes a failed result, so the caller's assertion stops
            // the test. Going on with the plain weight would pass without having tried a packed
            // one.
            if (!how) return npu_utils::Result<Buffer>(npu_utils::fail("not packed"));
            w->buffer_mut() = packed_product_weight(*w, *how).value();
          }
          return run_operator(gemm_op(1.0f, 1.0f, false, tb), tensors);
        };
        const auto transposed = run(true, false), laid_out = run(false, false);
        ASSERT_TRUE(transposed) << error_text(transposed);
        ASSERT_TRUE(laid_out) << error_text(laid_out);
        EXPECT_EQ(bytes_of(*transposed), bytes_of(*laid_out));
        // The packed comparison is left to f32 with n = 48, three whole tiles of 16 columns. For
        // bf16, and for n = 37, the loop moves on.
        if (type.kind() != npu_ir_common::ElementKind::Float32 || n % 16 != 0) continue;
        // Both packed forms are held against the plain laid-out result, so all four ways of giving
        // B are tied to the same bytes.
        for (const bool tb : {true, false}) {
          const auto packed = run(tb, true);
          ASSERT_TRUE(packed) << error_text(packed);
          EXPECT_EQ(bytes_of(*packed), bytes_of(*laid_out)) << "transB " << tb;
        }
      }
}

// bf16 with alpha 0.1 (rounded to bf16 first) and beta 0: each step rounded
// to bf16; a NaN in C makes its column NaN.
TEST(GemmArm, Bf16RoundsEachStepAndBetaZeroStillMultiplies) {
  const ElementType bf = ElementType::bfloat16();
  const std::uint64_t m = 4, k = 3, n = 2;
  const std::vector<float> a = uniform_floats(m * k, 5), b = uniform_floats(k * n, 6);
  // The C vector has one entry per column: a NaN for column 0 and 1.5 for column 1.
  const std::vector<float> c = {std::numeric_limits<float>::quiet_NaN(), 1.5f};
  for (const std::uint64_t rows : {4u, 3u}) {
    SCOPED_TRACE(rows);
    // With 3 rows the first 9 values of A are used, so the batched run repeats the first rows of
    // the 4-row convolution run.
    const std::vector<float> a_rows(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(rows * k));
    const auto out = run_operator(
        gemm_op(0.1f, 0.0f, false, false),
        map_of({tensor_of(unlabeled({rows, k}), bf, bf16_bits(a_rows)),
                tensor_of(unlabeled({k, n}), bf, bf16_bits(b)),
                tensor_of(unlabeled({n}), bf, bf16_bits(c)), declared(unlabeled({rows, n}), bf)}));
    ASSERT_TRUE(out) << error_text(out);
    std::vector<bf16> ab, bb;
    for (const float v : a_rows) ab.push_back(bf16::from_f32(v));
    for (const float v : b) bb.push_back(bf16::from_f32(v));
    const std::vector<bf16> p = sequential_product(ab, bb, rows, k, n);
    const bf16 alpha = bf16::from_f32(0.1f), beta = bf16::from_f32(0.0f);
    // As an f32, 0.1 is 0x3DCCCCCD. The lower half 0xCCCD is more than half a unit of the upper
    // one, so it rounds up to 0x3DCD; cutting it off would give 0x3DCC.
    EXPECT_EQ(alpha.to_bits(), 0x3DCD);
    std::vector<std::uint16_t> expected;
    // C is spread over the rows through i % n. Its term is multiplied and added although beta is
    // 0: zero times NaN is NaN, so an implementation that skipped C would leave column 0 finite.
    for (std::size_t i = 0; i < p.size(); ++i)
      expected.push_back((alpha * p[i] + beta * bf16::from_f32(c[i % n])).to_bits());
    const std::vector<std::uint16_t> got = values_of<std::uint16_t>(*out);
    EXPECT_EQ(got, expected);
    // Stepping by n visits column 0 of each row. This states the NaN rule by itself, apart from
    // the bit comparison above.
    for (std::size_t i = 0; i < got.size(); i += n) EXPECT_TRUE(bf16::from_bits(got[i]).is_nan());
  }
}

// u8 and i8 through f32: values chosen so that every real result is a
// whole multiple of the output's scale (no rounding ties).
TEST(GemmArm, QuantisedComputesInF32AndQuantisesIntoTheOutput) {
  // A = 0.5 (q - 10), B = 0.25 (q - 4), C = 2 (q - 1); Y at scale 0.25,
  // zero point 8.
  const std::vector<std::uint8_t> a = {12, 14, 10, 16}, b = {8, 4, 0, 12}, c = {2, 0};
  // B is passed with transB. C is u8 like the other tensors, and each tensor has its own zero
  // point, so using one tensor's in place of another's would move the result.
  const auto out = run_operator(gemm_op(1.0f, 1.0f, false, true),
                                map_of({tensor_of(unlabeled({2, 2}), qu8(10, 0.5), a),
                                        tensor_of(unlabeled({2, 2}), qu8(4, 0.25), b),
                                        tensor_of(unlabeled({2}), qu8(1, 2.0), c),
                                        declared(unlabeled({2, 2}), qu8(8, 0.25))}));
  ASSERT_TRUE(out) << error_text(out);
  // A = [[1, 2], [0, 3]], B = [[1, 0], [-1, 2]] transposed: [[1, -1],
  // [0, 2]]; the product [[1, 3], [0, 6]] plus C = [2, -2] is [[3, 1],
  // [2, 4]]; each / 0.25 + 8.
  EXPECT_EQ(values_of<std::uint8_t>(*out), (std::vector<std::uint8_t>{20, 12, 16, 24}));
}

TEST(GemmArm, RefusesWhatItCannotCompute) {
  const ElementType f32 = ElementType::float32();
  const auto f = [&](std::initializer_list<std::uint64_t> s) {
    return zeros_of(unlabeled(s), f32);
  };
  const ElementType u8 = qu8(0, 1.0);
  struct Case {
    const char* name;
    std::vector<Tensor> tensors;
    bool trans_a;
    std::string text;
  };
  // The third case fails on the output's shape, the one thing Gemm's route is chosen from. In the
  // last, the {0} fields stand for A, B and the output and {1} for the bias, so the message must
  // show the i32 in third place.
  const Case cases[] = {
      {"a transposed A of three axes",
       {f({1, 3, 4}), f({3, 5}), f({5}), declared(unlabeled({4, 5}), f32)},
       true,
       "permutation [1, 0] does not list each of the 3 axes once"},
      {"a C that does not broadcast",
       {f({4, 3}), f({3, 5}), f({3}), declared(unlabeled({4, 5}), f32)},
       false,
       "cannot broadcast"},
      {"an output without axes",
       {f({4, 3}), f({3, 5}), f({5}), declared(unlabeled({}), f32)},
       false,
       "the output of a matrix product has no axes"},
      {"a u8 Gemm with an Int32 bias",
       {zeros_of(unlabeled({4, 3}), u8), zeros_of(unlabeled({3, 5}), u8),
        zeros_of(unlabeled({5}), qi32(1.0)), declared(unlabeled({4, 5}), u8)},
       false,
       fmt::format("incompatible element types: ({0}, {0}, {1}, {0})", npu_utils::debug(u8),
                   npu_utils::debug(qi32(1.0)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_operator(gemm_op(1.0f, 1.0f, c.trans_a, false), map_of(c.tensors));
    ASSERT_FALSE(r);
    EXPECT_NE(error_text(r).find(c.text), std::string::npos) << error_text(r);
  }
}

// Y = X W^T + b: ONNX Runtime's Gemm with transB over the input flattened
// to [volume / C, C].
TEST(FullyConnectedArm, F32MatchesOnnxGemmAndQuantisedMatMulInteger) {
  const ElementType f32 = ElementType::float32();
  const Tensor input = tensor_of(unlabeled({2, 3, 4}), f32, small_floats(24, 1));
  const Tensor filter = tensor_of(unlabeled({5, 4}), f32, small_floats(20, 2));
  const Tensor bias = tensor_of(unlabeled({5}), f32, small_floats(5, 3));
  // The order is input, filter, bias, output, and the tensor lists below follow it.
  const npu_ir::OperatorOption fc = npu_ir::op::FullyConnected{ix(0), ix(1), ix(2), ix(3), {}};
  const auto ours =
      run_operator(fc, map_of({input, filter, bias, declared(unlabeled({6, 5}), f32)}));
  ASSERT_TRUE(ours) << error_text(ours);
  // Flattening keeps the elements in row order: 24 values with 4 channels make 6 rows, so the same
  // generator call fills this tensor with the input's data.
  const Tensor flat = tensor_of(unlabeled({6, 4}), f32, small_floats(24, 1));
  const auto theirs = run_onnx_node({"Gemm",
                                     {{"a", flat}, {"b", filter, true}, {"c", bias, true}},
                                     {{"transB", std::int64_t{1}}}});
  ASSERT_TRUE(theirs) << theirs.error().to_string();
  EXPECT_EQ(bytes_of(*ours), *theirs);

  // u8 at scales 1: accumulators plus bias plus the output zero point.
  const std::vector<std::uint8_t> x = {3, 5, 7, 9, 11, 13}, w = {1, 2, 3, 4, 5, 6};
  // The first output is 1 * 0 + 3 * 1 + 5 * 2 = 13, plus the bias 10 and the zero point 100, so
  // 123. The largest is 112 - 5 + 100 = 207, within u8, so no value here is saturated.
  const auto q = run_operator(
      fc, map_of({tensor_of(unlabeled({2, 3}), qu8(2, 1.0), x),
                  tensor_of(unlabeled({2, 3}), qu8(1, 1.0), w),
                  tensor_of(unlabeled({2}), qi32(1.0), std::vector<std::int32_t>{10, -5}),
                  declared(unlabeled({2, 2}), qu8(100, 1.0))}));
  ASSERT_TRUE(q) << error_text(q);
  // x - 2 = [[1, 3, 5], [7, 9, 11]]; w - 1 = [[0, 1, 2], [3, 4, 5]].
  EXPECT_EQ(values_of<std::uint8_t>(*q),
            (std::vector<std::uint8_t>{100 + 13 + 10, 100 + 40 - 5, 100 + 31 + 10, 100 + 112 - 5}));

  const ElementType i8 = qi8(0, 1.0);
  // An i8 product with an i8 bias and a product wholly in bf16 are both refused, with the same
  // message, although their shapes fit.
  for (const auto& [in_type, bias_type] :
       {std::pair{i8, i8}, std::pair{ElementType::bfloat16(), ElementType::bfloat16()}}) {
    const auto r = run_operator(
        fc, map_of({zeros_of(unlabeled({2, 3}), in_type), zeros_of(unlabeled({2, 3}), in_type),
                    zeros_of(unlabeled({2}), bias_type), declared(unlabeled({2, 2}), in_type)}));
    EXPECT_EQ(error_text(r), "not implemented: FullyConnected");
  }
  // The row count is the input's volume divided by its last size, here 0 / 0. The division is
  // reported as an error that the caller can read.
  const auto empty =
      run_operator(fc, map_of({zeros_of(unlabeled({2, 0}), f32), zeros_of(unlabeled({2, 0}), f32),
                               zeros_of(unlabeled({2}), f32), declared(unlabeled({0, 2}), f32)}));
  EXPECT_EQ(error_text(empty), "attempt to divide by zero");
}

}  // namespace
}  // namespace npu_executor::testing
