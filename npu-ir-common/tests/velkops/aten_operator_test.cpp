// Printed forms of ATen operators and their parameters, and the tensor
// indices an operator's own fields refer to.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "npu-ir-common/src/velkops/aten_operator.h"
#include "npu-ir-common/src/velkops/aten_variants.h"

namespace npu_ir_common {
namespace {

// One row of the table: display is compared both with the formatted operator and with its name(),
// debug with the record form.
struct Printed {
  AtenOperator op;
  const char* display;
  const char* debug;
};

TEST(AtenOperatorPrinting, DisplayIsTheNameAndDebugIsTheRecordForm) {
  // An operator without fields prints as its bare name, without braces. Optional fields show as
  // None or Some(...), and strings are quoted and escaped. A plain double field keeps a decimal
  // point or an exponent (1.0, 1e-5, 1e16), whereas the same value inside a scalar prints as
  // Float(1). Fields left out of an initializer show their defaults, such as the bias of
  // NativeLayerNorm.
  const std::vector<Printed> cases = {
      {aten::Abs{}, "Abs", "Abs"},
      {aten::Isinf{}, "Isinf", "Isinf"},
      {aten::Noop{}, "Noop", "Noop"},
      {aten::Copy_{.non_blocking = true}, "Copy_", "Copy_ { non_blocking: true }"},
      {aten::AddTensor{.alpha = AtenScalar::Int(1)}, "AddTensor", "AddTensor { alpha: Int(1) }"},
      {aten::AddScalar{.other = AtenScalar::Float(1.0), .alpha = AtenScalar::None()}, "AddScalar",
       "AddScalar { other: Float(1), alpha: None }"},
      {aten::NativeDropout{.p = 1.0, .train = std::nullopt}, "NativeDropout",
       "NativeDropout { p: 1.0, train: None }"},
      {aten::NativeDropout{.p = 0.00001, .train = false}, "NativeDropout",
       "NativeDropout { p: 1e-5, train: Some(false) }"},
      {aten::NativeLayerNorm{.normalized_shape = {4, -1}, .weight = TensorIndex{2}, .eps = 1e16},
       "NativeLayerNorm",
       "NativeLayerNorm { normalized_shape: [4, -1], weight: Some(TensorIndex(2)), bias: None, "
       "eps: 1e16 }"},
      {aten::Arange{.end = AtenScalar::Int(10),
                    .options = {.kind = AtenKind::Float, .device = AtenDevice::Cuda(1)}},
       "Arange",
       "Arange { end: Int(10), options: TensorOptions { kind: Float, device: Cuda(1) } }"},
      {aten::Gelu{.approximate = "tanh\n"}, "Gelu", "Gelu { approximate: \"tanh\\n\" }"},
      {aten::IndexTensor{.indices =
                             std::vector<std::optional<TensorIndex>>{std::nullopt, TensorIndex{3}}},
       "IndexTensor", "IndexTensor { indices: Some([None, Some(TensorIndex(3))]) }"},
      {aten::MeanDim{
           .dim = std::vector<std::int64_t>{}, .keepdim = true, .dtype = AtenKind::BFloat16},
       "MeanDim", "MeanDim { dim: Some([]), keepdim: true, dtype: Some(BFloat16) }"},
      {aten::UpsampleNearest2dVec{.output_size = std::nullopt,
                                  .scale_factors = std::vector<double>{2.0, 0.5}},
       "UpsampleNearest2dVec",
       "UpsampleNearest2dVec { output_size: None, scale_factors: Some([2.0, 0.5]) }"},
      {aten::Hardtanh{.min_val = AtenScalar::Float(-0.5), .max_val = AtenScalar::Bool(true)},
       "Hardtanh", "Hardtanh { min_val: Float(-0.5), max_val: Bool(true) }"},
  };
  for (const Printed& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.op), c.display);
    EXPECT_EQ(c.op.name(), c.display);
    EXPECT_EQ(npu_utils::debug(c.op), c.debug);
  }
}

TEST(AtenOperatorPrinting, AlternateDebugFormPutsEachFieldOnItsOwnLine) {
  const AtenOperator op = aten::Topk{.k = 3, .dim = -1, .largest = true, .sorted = false};
  // Each field is indented by four spaces and followed by a comma, the last one included.
  EXPECT_EQ(npu_utils::debug_alt(op),
            "Topk {\n    k: 3,\n    dim: -1,\n    largest: true,\n    sorted: false,\n}");
}

TEST(AtenOperatorPrinting, NamesFollowTheVariantIndex) {
  // The name table is looked up by variant index, so both must list the operators in the same
  // order. These samples from the start, middle and end catch an entry that was added to or
  // removed from one side.
  const std::vector<std::pair<std::size_t, const char*>> cases = {
      {0, "Noop"},  {1, "NativeDropout"},     {26, "Copy_"},  {64, "Relu"},
      {79, "Flip"}, {92, "ScatterReduceTwo"}, {135, "Isinf"},
  };
  for (const auto& [index, name] : cases) {
    EXPECT_EQ(AtenOperatorNames::names[index], name);
  }
  // Ties the table to the types: Relu is name 64 above and must be alternative 64 here, or name()
  // would report another operator.
  EXPECT_EQ(AtenOperator(aten::Relu{}).index(), 64u);
  EXPECT_EQ(AtenOperator(aten::Isinf{}).index(), 135u);
  // A default-constructed operator holds the first alternative, so Noop has to stay at index 0.
  EXPECT_EQ(AtenOperator().name(), "Noop");
}

TEST(AtenScalarPrinting, DisplayNeverUsesAnExponentAndDebugIsTheSame) {
  // The extremes matter here. 1e16 is written out with all 17 digits and 1e-5 as 0.00001, unlike
  // plain double fields, which switch to an exponent. The smallest 64-bit integer has no positive
  // counterpart, so printing it by negating first would overflow.
  const std::vector<std::pair<AtenScalar, const char*>> cases = {
      {AtenScalar::None(), "None"},
      {AtenScalar::Int(-3), "Int(-3)"},
      {AtenScalar::Int(std::numeric_limits<std::int64_t>::min()), "Int(-9223372036854775808)"},
      {AtenScalar::Float(1.0), "Float(1)"},
      {AtenScalar::Float(0.5), "Float(0.5)"},
      {AtenScalar::Float(1e16), "Float(10000000000000000)"},
      {AtenScalar::Float(1e-5), "Float(0.00001)"},
      {AtenScalar::Float(std::nan("")), "Float(NaN)"},
      {AtenScalar::Float(-std::numeric_limits<double>::infinity()), "Float(-inf)"},
      {AtenScalar::Bool(false), "Bool(false)"},
  };
  for (const auto& [s, text] : cases) {
    EXPECT_EQ(fmt::format("{}", s), text);
    EXPECT_EQ(npu_utils::debug(s), text);
  }
}

TEST(AtenParamsPrinting, KindsAndDevices) {
  EXPECT_EQ(npu_utils::debug(AtenKind::Uint8), "Uint8");
  EXPECT_EQ(npu_utils::debug(AtenKind::QUInt8), "QUInt8");
  EXPECT_EQ(npu_utils::debug(AtenKind::BFloat16), "BFloat16");
  EXPECT_EQ(npu_utils::debug(AtenDevice::Cpu()), "Cpu");
  EXPECT_EQ(npu_utils::debug(AtenDevice::Cuda(0)), "Cuda(0)");
  EXPECT_EQ(npu_utils::debug(AtenDevice::Mps()), "Mps");
  EXPECT_EQ(npu_utils::debug(AtenDevice::Vulkan()), "Vulkan");
  // Neither of these devices carries an index, so the kind alone must tell them apart.
  EXPECT_NE(AtenDevice::Mps(), AtenDevice::Vulkan());
  // Pins the defaults as well as the format: options that nobody set mean Uint8 on the Cpu.
  EXPECT_EQ(npu_utils::debug(TensorOptions{}), "TensorOptions { kind: Uint8, device: Cpu }");
}

// Copies the index values out while the operator is alive. tensor_inputs returns references into
// the operator, and the callers below pass temporaries that end with the statement.
std::vector<std::uint64_t> inputs_of(const AtenOperator& op) {
  std::vector<std::uint64_t> out;
  for (const TensorIndex& t : op.tensor_inputs()) out.push_back(t.value);
  return out;
}

TEST(AtenTensorInputs, ListsThePresentTensorIndicesOfTheFieldsInOrder) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(inputs_of(aten::Convolution{}), V{});
  EXPECT_EQ(inputs_of(aten::Convolution{.bias = TensorIndex{4}}), V{4});
  // Absent optional fields are skipped without leaving a placeholder, so a position in the list
  // does not identify the field: the one entry here is running_var.
  EXPECT_EQ(inputs_of(aten::NativeBatchNorm{.running_var = TensorIndex{9}}), V{9});
  EXPECT_EQ(inputs_of(aten::NativeBatchNorm{.weight = TensorIndex{1},
                                            .bias = TensorIndex{2},
                                            .running_mean = TensorIndex{3},
                                            .running_var = TensorIndex{4}}),
            (V{1, 2, 3, 4}));
  // The weight has the larger index and still comes first, which shows that the order is that of
  // the fields and not of the values.
  EXPECT_EQ(inputs_of(aten::NativeBatchNormLegitNoStats{.weight = TensorIndex{6},
                                                        .bias = TensorIndex{5}}),
            (V{6, 5}));
  EXPECT_EQ(inputs_of(aten::NativeGroupNorm{.bias = TensorIndex{8}}), V{8});
  EXPECT_EQ(inputs_of(aten::NativeLayerNorm{.weight = TensorIndex{7}, .bias = TensorIndex{1}}),
            (V{7, 1}));
  EXPECT_EQ(inputs_of(aten::IndexTensor{}), V{});
  // The empty entry in the middle is dropped, so three entries give two inputs.
  EXPECT_EQ(inputs_of(aten::IndexTensor{.indices =
                                            std::vector<std::optional<TensorIndex>>{
                                                TensorIndex{5}, std::nullopt, TensorIndex{2}}}),
            (V{5, 2}));
  EXPECT_EQ(inputs_of(aten::Cat{}), V{});
  // A tensor used twice is listed twice. Removing duplicates would lose the number of operands and
  // their order.
  EXPECT_EQ(inputs_of(aten::Cat{.tensors = {TensorIndex{3}, TensorIndex{3}, TensorIndex{0}}}),
            (V{3, 3, 0}));
  EXPECT_EQ(inputs_of(aten::Abs{}), V{});
  // The field dim is a plain integer and not a tensor index, so it is not listed.
  EXPECT_EQ(inputs_of(aten::Gather{.dim = 1}), V{});
}

TEST(AtenTensorInputs, ReferToTheOperatorsOwnFields) {
  const AtenOperator op = aten::Cat{.tensors = {TensorIndex{3}}};
  const auto refs = op.tensor_inputs();
  ASSERT_EQ(refs.size(), 1u);
  // Comparing addresses proves that the list refers to the operator's own storage. Such references
  // are valid just as long as the operator lives and its vector is not reallocated.
  EXPECT_EQ(&refs[0].get(), &op.as<aten::Cat>().tensors[0]);
}

TEST(AtenOperatorValue, CopiesAreEqualAndIndependent) {
  AtenOperator a = aten::Permute{.dims = {1, 0}};
  AtenOperator b = a;
  EXPECT_EQ(a, b);
  // Growing the copy's vector must not show in the original, which still has two dims; the copies
  // share nothing.
  b.as<aten::Permute>().dims.push_back(2);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.as<aten::Permute>().dims.size(), 2u);
  // Assignment between equal variants comes first, then assignment across variants, where the Abs
  // held by c has to be replaced by a Permute.
  b = a;
  EXPECT_EQ(a, b);
  AtenOperator c = aten::Abs{};
  c = a;
  EXPECT_EQ(c, a);
  // Flip and Permute both hold dims {1, 0} here, so comparing field values without the variant
  // would call them equal.
  c = AtenOperator(aten::Flip{.dims = {1, 0}});
  EXPECT_NE(c, a);  // same field values, other variant
  // Nothing is expected of c after the move; the test looks at the new operator alone.
  AtenOperator moved = std::move(c);
  EXPECT_EQ(moved.name(), "Flip");
}

}  // namespace
}  // namespace npu_ir_common
