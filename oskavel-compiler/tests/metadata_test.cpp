// Tensor descriptors and model metadata: code tables, axis codes of every
// kind of shape, per-model slices, names, and the descriptor lists.
#include <gtest/gtest.h>

#include "npu-ir-common/src/shape/plain_shapes.h"
#include "npu-ir-common/src/shape/tagged_shape.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-compiler/src/metadata/compiled_program.h"
#include "oskavel-compiler/src/metadata/model_metadata.h"

namespace oskavel_compiler {
namespace {

using npu_ir_common::Axis;
using npu_ir_common::AxisSizeMap;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::LabeledShape;
using npu_ir_common::TensorShape;

// The size can only be computed once the shape and element type are in place, so it starts at 0.
// It reads `i.shape` because the parameters have been moved from. Four float32 values give 16
// bytes.
TensorInfo info(TensorShape shape, ElementType type = ElementType::float32()) {
  TensorInfo i{std::move(shape), 0, std::move(type)};
  i.size = i.shape.size_in_bytes(i.element_type);
  return i;
}

// The order of the pairs becomes the order of the dimensions, and an empty list gives a scalar.
TensorShape labeled(std::initializer_list<AxisSizeMap::Entry> pairs) {
  return LabeledShape::from_axis_size_map(AxisSizeMap::from_pairs(pairs));
}

TEST(TensorDescCodes, TablesAsListed) {
  // Axis codes with their labels, in the order of the Python members.
  const std::pair<Axis, const char*> axes[] = {
      {Axis::Width, "W"},         {Axis::Height, "H"},      {Axis::Channel, "C"},
      {Axis::Batch, "N"},         {Axis::WidthOuter, "Wo"}, {Axis::HeightOuter, "Ho"},
      {Axis::ChannelOuter, "Co"}, {Axis::BatchOuter, "No"}, {Axis::Group, "G"},
      {Axis::GroupOuter, "Go"}};
  // The position in the table is the expected code, so Width must be 0 and GroupOuter 9.
  // Reordering the rows would change what is being checked.
  for (std::uint8_t code = 0; code < 10; ++code) {
    EXPECT_EQ(descriptor_axis_code(axes[code].first), code);
    EXPECT_EQ(axis_code_label(code), axes[code].second);
  }
  // The first code past the table yields a placeholder label instead of a failure.
  EXPECT_EQ(axis_code_label(10), "?");
  // Data-type codes.
  const ElementKind kinds[] = {
      ElementKind::Float32,    ElementKind::Uint8,      ElementKind::Int8,
      ElementKind::Int4,       ElementKind::Int32,      ElementKind::Int64,
      ElementKind::Bfloat16,   ElementKind::Bool,       ElementKind::Int4Decoded,
      ElementKind::Float8e4m3, ElementKind::Float8e5m2, ElementKind::DoubleInt4,
      ElementKind::Int16,      ElementKind::Float16,    ElementKind::Float64};
  // Again position is code: Float32 is 0, Int8 is 2, Int4 is 3 and Int32 is 4, the numbers the
  // `dtype` checks further down expect.
  for (std::uint8_t code = 0; code < 15; ++code) EXPECT_EQ(data_type_code(kinds[code]), code);
}

TEST(TensorDesc, ShapesAndCodes) {
  const TensorDesc scalar(info(labeled({})), std::nullopt);
  EXPECT_EQ(scalar.ndim(), 0u);
  // A scalar still holds one element, the product over no dimensions.
  EXPECT_EQ(scalar.length(), 1u);
  EXPECT_TRUE(scalar.axes().empty());
  EXPECT_TRUE(scalar.strides().empty());
  EXPECT_EQ(scalar.format(), "");

  const TensorDesc nchw(
      info(labeled({{Axis::Batch, 1}, {Axis::Channel, 3}, {Axis::Height, 4}, {Axis::Width, 5}})),
      "x");
  EXPECT_EQ(nchw.format(), "NCHW");
  // One code per dimension in shape order: N is 3, C is 2, H is 1 and W is 0.
  EXPECT_EQ(std::vector<std::uint8_t>(nchw.axes().begin(), nchw.axes().end()),
            (std::vector<std::uint8_t>{3, 2, 1, 0}));
  // 1 * 3 * 4 * 5 gives 60 elements, and at 4 bytes per float32 that is 240 bytes.
  EXPECT_EQ(nchw.length(), 60u);
  EXPECT_EQ(nchw.size(), 240u);
  EXPECT_EQ(nchw.name(), "x");
  EXPECT_EQ(nchw.dtype(), 0);
  EXPECT_FALSE(nchw.quantization_info().has_value());
  // The argument is an axis code, not a dimension number. Code 2 is Channel, which is dimension 1
  // here; code 8 is Group, which this shape lacks, so the next check gets no stride.
  EXPECT_EQ(nchw.stride_of_axis(2), nchw.strides()[1]);
  EXPECT_EQ(nchw.stride_of_axis(8), std::nullopt);

  const TensorDesc grouped(info(labeled({{Axis::Group, 2}, {Axis::GroupOuter, 3}})), {});
  // Outer axes have two-letter labels, so the length of the format text is not the number of
  // dimensions: three letters stand for two dimensions here.
  EXPECT_EQ(grouped.format(), "GGo");

  const TensorDesc unlabeled(info(npu_ir_common::UnlabeledShape{{2, 3}}), {});
  EXPECT_EQ(unlabeled.format(), "??");

  const TensorDesc tagged(
      info(npu_ir_common::TaggedShape({npu_ir_common::AxisTagSize::from_label_text("C", 2),
                                       npu_ir_common::AxisTagSize::from_label_text("zz", 3),
                                       npu_ir_common::AxisTagSize::from_label_text("C", 4)})),
      {});
  // A tag without an axis code prints as "?" but keeps its place, and the same label may occur
  // twice.
  EXPECT_EQ(tagged.format(), "C?C");
  // A code that occurs twice: the stride of its first dimension.
  EXPECT_EQ(tagged.stride_of_axis(2), tagged.strides()[0]);
}

TEST(TensorDesc, DataTypesAndQuantization) {
  const auto int8 = *ElementType::int8_from_scale(3, 0.5);
  const TensorDesc q(info(labeled({{Axis::Width, 4}}), int8), {});
  EXPECT_EQ(q.dtype(), 2);
  ASSERT_TRUE(q.quantization_info().has_value());
  EXPECT_EQ(*q.quantization_info(), *int8.quantization_info());
  const TensorDesc i4(info(labeled({{Axis::Width, 4}}), *ElementType::int4_from_scale(0, 1.0)), {});
  EXPECT_EQ(i4.dtype(), 3);
  EXPECT_EQ(i4.size(), 2u);  // two values per byte
  const TensorDesc i32(info(labeled({{Axis::Width, 4}}), ElementType::int32_unit_scale()), {});
  EXPECT_EQ(i32.dtype(), 4);
}

// Two models: model 0 has inputs [5, 0] and output [7]; model 1 input [9]
// and outputs [11, 12]. Tensors 5, 0, 7, 9, 11, 12 and 20 exist.
CompiledProgram two_models(bool named) {
  CompiledProgram p;
  for (TensorIndex t : {5u, 0u, 7u, 9u, 11u, 12u, 20u}) {
    // The width is index + 1, so tensor 0 is not empty and no two tensors have the same size.
    p.tensors.emplace(t, info(labeled({{Axis::Width, t + 1}})));
  }
  p.sources = {{100, std::filesystem::path("a.onnx")}, {200, std::nullopt}};
  // The lists of all models lie end to end, and the offsets are running sums of the counts with a
  // leading 0. Model m owns the positions from offsets[m] up to, but not including, offsets[m +
  // 1]: for model 1 the outputs are positions 1 and 2, tensors 11 and 12.
  p.inputs = {5, 0, 9};
  p.outputs = {7, 11, 12};
  p.input_counts = {2, 1};
  p.output_counts = {1, 2};
  p.input_offsets = {0, 2, 3};
  p.output_offsets = {0, 1, 3};
  if (named) {
    // Names run parallel to `inputs` and `outputs`, position by position, so the missing name
    // belongs to tensor 0.
    p.input_names = {"a", std::nullopt, "c"};
    p.output_names = {"y", "u", "v"};
  }
  return p;
}

TEST(ModelMetadata, EachModelSeesItsOwnSlice) {
  const CompiledProgram p = two_models(true);
  const ModelMetadata m0 = ModelMetadata::create(p, 0);
  EXPECT_EQ(m0.input_ids, (std::vector<std::uint64_t>{5, 0}));
  EXPECT_EQ(m0.output_ids, (std::vector<std::uint64_t>{7}));
  // Tensor 0 has no name, so it is in the id list but not in this map.
  EXPECT_EQ(m0.inputs_by_name.size(), 1u);
  // The pair is the tensor's id and its position in the model's own list.
  EXPECT_EQ(m0.inputs_by_name.at("a"), (std::pair<std::uint64_t, std::size_t>{5, 0}));
  EXPECT_EQ(m0.source_size, 100u);
  EXPECT_EQ(m0.source_path, std::filesystem::path("a.onnx"));
  // Each model gets descriptors for all seven tensors of the program, not just for its own inputs
  // and outputs. Tensor 20 is in neither list and so stays unnamed.
  EXPECT_EQ(m0.tensors.size(), 7u);
  EXPECT_EQ(m0.tensors.at(5).name(), "a");
  EXPECT_EQ(m0.tensors.at(0).name(), std::nullopt);
  EXPECT_EQ(m0.tensors.at(7).name(), "y");
  EXPECT_EQ(m0.tensors.at(20).name(), std::nullopt);

  const ModelMetadata m1 = ModelMetadata::create(p, 1);
  EXPECT_EQ(m1.input_ids, (std::vector<std::uint64_t>{9}));
  // The position counts from the start of the model's slice: "v" is 1 here, although it is at 2 in
  // the program's list.
  EXPECT_EQ(m1.outputs_by_name.at("v"), (std::pair<std::uint64_t, std::size_t>{12, 1}));
  EXPECT_EQ(m1.source_path, std::nullopt);
  // Descriptors in the order of the id lists, not of the ids.
  const auto outs = m1.outputs();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0]->name(), "u");
  EXPECT_EQ(outs[1]->name(), "v");
  // The returned pointers refer to the entries of the metadata's own map, so they must not be used
  // after `m0` is gone.
  EXPECT_EQ(m0.inputs()[0], &m0.tensors.at(5));
  EXPECT_EQ(m0.inputs()[1], &m0.tensors.at(0));
}

TEST(ModelMetadata, UnreadNamesLeaveEverythingUnnamed) {
  const ModelMetadata m = ModelMetadata::create(two_models(false), 1);
  EXPECT_EQ(m.output_ids, (std::vector<std::uint64_t>{11, 12}));
  EXPECT_TRUE(m.inputs_by_name.empty());
  EXPECT_TRUE(m.outputs_by_name.empty());
  for (const auto& [index, desc] : m.tensors) EXPECT_EQ(desc.name(), std::nullopt) << index;
}

TEST(ModelMetadata, BrokenProgramsStop) {
  CompiledProgram p = two_models(true);
  // Tensor 5 is model 0's input "a". With the tensor gone, its name finds no descriptor to go to
  // and is left over, which is what the expected text reports.
  p.tensors.erase(5);
  try {
    (void)ModelMetadata::create(p, 0);
    ADD_FAILURE() << "no stop";
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_EQ(e.text(), "assertion failed: tensor_names.is_empty()");
  }
  // The program has models 0 and 1, so 2 is the first index out of range.
  EXPECT_THROW((void)ModelMetadata::create(p, 2), npu_utils::InvariantViolation);
  ModelMetadata empty;
  EXPECT_TRUE(empty.inputs().empty());
  // An id without a descriptor stops the lookup, whereas an empty id list, as above, simply gives
  // an empty result.
  empty.input_ids = {3};
  try {
    (void)empty.inputs();
    ADD_FAILURE() << "no stop";
  } catch (const npu_utils::InvariantViolation& e) {
    EXPECT_EQ(e.text(), "no entry found for key");
  }
}

}  // namespace
}  // namespace oskavel_compiler
