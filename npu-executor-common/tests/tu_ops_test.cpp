// LowLevelTuOps programs on the host: the padded, strided i8 convolution as
// one unit, equal to a 64-bit loop's sums modulo 2^32 on one and four pool
// threads and, with a requantising vector engine, to the quantised
// convolution kernel; the global adder tree before or after the vector
// stages, and its sums across slices wrapping; units sharing the register
// file; operands running out; and the staging of vector-register-file
// operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "npu-alu/src/quantization/convolution.h"
#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-executor-common/src/operator/calculate/device_command/tu_ops.h"
#include "npu-executor-common/tests/support/operator_runner.h"
#include "npu-executor-common/tests/support/operator_tensors.h"
#include "npu-executor-common/tests/support/tu_convolution.h"
#include "npu-ir/src/common/operator/kinds/device_command.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_executor::testing {
namespace {

namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir_common::BufferShape;

npu_ir::OperatorOption tu_ops_option(std::vector<TensorIndex> inputs, TensorIndex output,
                                     std::vector<npu_ir::tu_ops::TensorUnit> units) {
  npu_ir::op::LowLevelTuOps op;
  op.inputs = std::move(inputs);
  op.output = output;
  op.inner = std::move(units);
  return op;
}

TEST(LowLevelTuOps, StridedConvolutionUnitIsBitExact) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  const auto unit = t.conv.unit();
  ASSERT_TRUE(unit) << unit.error().message();
  const auto option = tu_ops_option({ix(0), ix(1)}, ix(3), {*unit});
  std::optional<std::vector<std::byte>> first;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const auto out =
        npu_utils::with_parallel_threads(threads, [&] { return run_operator(option, tensors); });
    ASSERT_TRUE(out) << error_text(out);
    expect_convolution(t.conv, *out);
    if (first) {
      EXPECT_EQ(bytes_of(*out), *first);
    }
    first = bytes_of(*out);
  }
}

// The vector engine rescaling the accumulators gives the values of the
// quantised convolution kernel with that scale in every channel, on the
// same operands (the image padded by hand, since the kernel pads nothing).
TEST(LowLevelTuOps, RequantisingConvolutionEqualsTheQuantisedKernel) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  const TuConvolution& c = t.conv;
  // Twice the range over the largest sum: the largest ones are held at the
  // range's ends.
  std::int64_t largest = 1;
  for (const std::int64_t v : c.reference()) largest = std::max(largest, v < 0 ? -v : v);
  const double kScale = 254.0 / static_cast<double>(largest);
  const auto unit = c.requantising_unit(kScale);
  ASSERT_TRUE(unit) << unit.error().message();
  const auto out = run_operator(tu_ops_option({ix(0), ix(1)}, ix(3), {*unit}), tensors);
  ASSERT_TRUE(out) << error_text(out);
  const auto got = c.accumulators(*out);
  ASSERT_TRUE(got) << got.error().message();

  std::vector<std::int8_t> padded((c.height + 2) * (c.width + 2) * c.channels, 0);
  for (std::uint64_t y = 0; y < c.height; ++y)
    std::memcpy(padded.data() + ((y + 1) * (c.width + 2) + 1) * c.channels,
                c.image.data() + y * c.width * c.channels, c.width * c.channels);
  const std::size_t in_shape[] = {c.height + 2, c.width + 2, c.channels};
  const std::size_t f_shape[] = {c.outs, 3, 3, c.channels};
  const std::size_t b_shape[] = {c.outs};
  const std::vector<std::int32_t> bias(c.outs, 0);
  const std::vector<double> scales(c.outs, kScale);
  const auto params = npu_alu::ConvRequantParams::create(
      scales, 0, std::vector<std::int32_t>(c.outs, 0), 0, 1.0, 1.0);
  ASSERT_TRUE(params) << params.error().message();
  auto want = npu_alu::quantized_conv2d<std::int8_t>(
      *params, *npu_utils::nd::View<std::int8_t>::from_shape(padded, in_shape),
      *npu_utils::nd::View<std::int8_t>::from_shape(c.filter, f_shape),
      *npu_utils::nd::View<std::int32_t>::from_shape(bias, b_shape), {c.stride, c.stride}, {1, 1},
      1);
  ASSERT_TRUE(want) << want.error().message();
  const std::vector<std::int8_t> values = std::move(*want).into_vec();
  ASSERT_EQ(values.size(), got->size());
  std::size_t clipped = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ((*got)[i], values[i]) << "pixel " << i / c.outs << " channel " << i % c.outs;
    clipped += values[i] == 127 || values[i] == -128;
  }
  // Some values are held at the range's ends, most lie inside it.
  EXPECT_GT(clipped, 0u);
  EXPECT_LT(clipped, values.size() / 2);
}

// A unit that writes the register file from its fetch, then the
// convolution's unit without a filter load reads what it wrote; a unit
// whose commit alignment is 0 commits nothing.
TEST(LowLevelTuOps, UnitsShareTheRegisterFileAndTheOutput) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  npu_ir::tu_ops::TensorUnit conv = *t.conv.unit();
  conv.load_tensor_register_file = {};
  npu_ir::tu_ops::TensorUnit write = conv;
  write.fetch_sequencer =
      *cv::FetchSequencer::create(t.conv.filter_shape(), qi8(0, 1.0), std::nullopt, std::nullopt);
  const cv::LoadTensorRegisterFile load = t.conv.filter_load();
  write.fetch_network = load.load_register_file.fetch_network;
  write.fetch_network.input_shape = *write.fetch_sequencer.output_shape();
  write.write_to_tensor_register_file = cv::OptionWriteToTensorRegisterFile(
      cv::OptionWriteToTensorRegisterFileSome{load.load_register_file.write_to_rf, load.mac_rows});
  const auto out = run_operator(tu_ops_option({ix(1), ix(0)}, ix(3), {write, conv}), tensors);
  ASSERT_TRUE(out) << error_text(out);
  expect_convolution(t.conv, *out);

  npu_ir::tu_ops::TensorUnit silent = *t.conv.unit();
  silent.commit_unit.output_tail_shape_alignment = 0;
  const auto nothing = run_operator(tu_ops_option({ix(0), ix(1)}, ix(3), {silent}), tensors);
  ASSERT_TRUE(nothing) << error_text(nothing);
  EXPECT_EQ(bytes_of(*nothing), std::vector<std::byte>(nothing->len(), std::byte{0}));
  const auto empty = run_operator(tu_ops_option({}, ix(3), {}), tensors);
  ASSERT_TRUE(empty) << error_text(empty);
  EXPECT_EQ(empty->len(), (*tensors.get(ix(3)))->byte_size());
}

// The convolution's accumulators summed across the slices by the global
// adder tree and reduced to their maximum in each slice by the local reduce
// tree, in either order: the largest slice-wise sum, or the sum of the
// slices' largest accumulators.
npu_ir::tu_ops::TensorUnit reduced_convolution(const TuConvolution& c, bool gat_after_ve) {
  npu_ir::tu_ops::TensorUnit unit = *c.unit();
  const BufferShape accumulators = unit.commit_unit.input_shape;
  cv::LocalVectorReduceTree lvrt;
  lvrt.input_shape = accumulators;
  lvrt.element_type = ElementType::int32_unit_scale();
  lvrt.contraction_mode = cv::LvContractionMode::LvMax;
  lvrt.context = npu_ir::tu_ops::ExecutionContext::main(false);
  cv::GlobalAdderTree gat;
  gat.input_shape = gat_after_ve ? lvrt.output_shape() : accumulators;
  gat.element_type = ElementType::int32_unit_scale();
  gat.contraction_mode = cv::GatContractionMode::GatAdd;
  gat.num_contraction_axes = 1;
  gat.context = npu_ir::tu_ops::ExecutionContext::main(false);
  unit.local_vector_reduce_tree =
      cv::OptionLocalVectorReduceTree(cv::OptionLocalVectorReduceTreeSome{lvrt});
  unit.global_adder_tree = cv::OptionGlobalAdderTree(cv::OptionGlobalAdderTreeSome{gat});
  unit.gat_after_ve = gat_after_ve;
  unit.commit_unit = commit_in_order(lvrt.output_shape(), ElementType::int32_unit_scale());
  return unit;
}

// 0 the convolution's rows, 1 its filter rows, 2 the unit's output.
TensorMap unit_tensors(const TuConvolution& c, const npu_ir::tu_ops::TensorUnit& unit) {
  return map_of(
      {tensor_of(TensorShape(c.rows_shape()), qi8(0, 1.0), values_of<std::int8_t>(c.rows())),
       tensor_of(TensorShape(c.filter_shape()), qi8(0, 1.0),
                 values_of<std::int8_t>(c.filter_rows())),
       declared(TensorShape(*unit.commit_unit.output_shape()), qi32(1.0))});
}

// The committed word of every slice (the first of its aligned row).
std::vector<std::int64_t> slice_words(const Buffer& committed) {
  const std::uint64_t s = npu_config::global_config().num_slices;
  const auto words = committed.as_typed_slice<std::int32_t>();
  std::vector<std::int64_t> out;
  for (std::uint64_t k = 0; k < s; ++k) out.push_back(words[k * (words.size() / s)]);
  return out;
}

// The accumulators slice by slice, position by position, as 64-bit sums
// (positions past the image hold 0).
std::vector<std::vector<std::int64_t>> accumulators_by_slice(const TuConvolution& c) {
  const std::uint64_t s = npu_config::global_config().num_slices;
  const std::vector<std::int64_t> sums = c.reference();
  std::vector<std::vector<std::int64_t>> out(s, std::vector<std::int64_t>(c.positions() * c.outs));
  for (std::uint64_t pixel = 0; pixel < c.pixels(); ++pixel)
    for (std::uint64_t o = 0; o < c.outs; ++o)
      out[pixel % s][pixel / s * c.outs + o] = sums[pixel * c.outs + o];
  return out;
}

TEST(LowLevelTuOps, AdderTreeBeforeOrAfterTheVectorStagesFollowsItsFlag) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  // Non-negative operands: the zeros padding each accumulator row to its
  // alignment take part in the maximum, and are then never above it.
  TuConvolution c = small_convolution();
  for (auto* values : {&c.image, &c.filter})
    for (std::int8_t& v : *values) v = static_cast<std::int8_t>(v < 0 ? ~v : v);
  const auto acc = accumulators_by_slice(c);
  const std::size_t slices = acc.size(), words = acc[0].size();
  // Before: the largest of the slice-wise sums, in every slice.
  std::int64_t max_of_sums = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < words; ++i) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < slices; ++k) sum += acc[k][i];
    max_of_sums = std::max(max_of_sums, sum);
  }
  // After: the sum of every slice's largest accumulator, in every slice.
  std::int64_t sum_of_maxima = 0;
  for (std::size_t k = 0; k < slices; ++k)
    sum_of_maxima += *std::max_element(acc[k].begin(), acc[k].end());
  ASSERT_NE(max_of_sums, sum_of_maxima);

  for (const bool after : {false, true}) {
    SCOPED_TRACE(after);
    const npu_ir::tu_ops::TensorUnit unit = reduced_convolution(c, after);
    const auto out =
        run_operator(tu_ops_option({ix(0), ix(1)}, ix(2), {unit}), unit_tensors(c, unit));
    ASSERT_TRUE(out) << error_text(out);
    EXPECT_EQ(slice_words(*out),
              std::vector<std::int64_t>(slices, after ? sum_of_maxima : max_of_sums));
  }
}

// With 256 slices of 64-channel MAC rows every accumulator of an interior
// pixel of -128s is 9 x 64 x 16384 = 2^23 + 2^20, and the slices' sum of
// one position passes 2^31: the adder tree's sums equal the 64-bit sums
// modulo 2^32. (With 64 slices of 32 channels the sum stays below
// 64 x 9 x 32 x 16384 = 301989888 and cannot wrap.)
TEST(LowLevelTuOps, AdderTreeSumsAcrossSlicesWrapModulo2To32) {
  const npu_config::ScopedGlobalConfig chip(*npu_config::Config::from_name("corvanta-4pe"));
  const std::uint64_t slices = npu_config::global_config().num_slices;
  ASSERT_EQ(slices, 256u);
  TuConvolution c =
      TuConvolution::with_pattern(16, 64, npu_config::global_config().mac_width, 2, 1);
  std::fill(c.image.begin(), c.image.end(), std::int8_t{-128});
  std::fill(c.filter.begin(), c.filter.end(), std::int8_t{-128});
  ASSERT_EQ(c.pixels(), 4 * slices);
  npu_ir::tu_ops::TensorUnit unit = *c.unit();
  cv::GlobalAdderTree gat;
  gat.input_shape = unit.commit_unit.input_shape;
  gat.element_type = ElementType::int32_unit_scale();
  gat.contraction_mode = cv::GatContractionMode::GatAdd;
  gat.num_contraction_axes = 1;
  gat.context = npu_ir::tu_ops::ExecutionContext::main(false);
  unit.global_adder_tree = cv::OptionGlobalAdderTree(cv::OptionGlobalAdderTreeSome{gat});
  const auto out =
      run_operator(tu_ops_option({ix(0), ix(1)}, ix(2), {unit}), unit_tensors(c, unit));
  ASSERT_TRUE(out) << error_text(out);
  const auto got = c.accumulators(*out);
  ASSERT_TRUE(got) << got.error().message();

  const std::vector<std::int64_t> acc = c.reference();
  std::size_t wrapped = 0;
  for (std::uint64_t q = 0; q < c.positions(); ++q)
    for (std::uint64_t o = 0; o < c.outs; ++o) {
      std::int64_t sum = 0;
      for (std::uint64_t s = 0; s < slices; ++s) sum += acc[(q * slices + s) * c.outs + o];
      wrapped += sum > std::numeric_limits<std::int32_t>::max();
      const auto want = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
      for (std::uint64_t s = 0; s < slices; ++s)
        ASSERT_EQ((*got)[(q * slices + s) * c.outs + o], want)
            << "position " << q << " channel " << o << " slice " << s;
    }
  EXPECT_EQ(wrapped, c.positions() * c.outs);
}

TEST(LowLevelTuOps, RunningOutOfInputsNamesTheOperand) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  ConvolutionTensors t = convolution_tensors();
  const TensorMap tensors = map_of(t.tensors);
  const npu_ir::tu_ops::TensorUnit conv = *t.conv.unit();
  npu_ir::tu_ops::TensorUnit with_bias = conv;
  with_bias.vector_register_file_unit =
      cv::OptionVectorRegisterFileUnit(cv::OptionVectorRegisterFileUnitSome{});
  struct Case {
    std::vector<TensorIndex> inputs;
    npu_ir::tu_ops::TensorUnit unit;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, conv, "no input tensor"},
      {{ix(8), ix(9)}, conv, "no input tensor"},
      {{ix(0)}, conv, "no filter tensor"},
      {{ix(0), ix(9), ix(1)}, with_bias, "no bias tensor"},
      // Indices naming no tensor are passed over.
      {{ix(0), ix(7), ix(1)}, conv, "(no error)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text(calculate_tu_ops(tensors, c.inputs, ix(3), std::span(&c.unit, 1))),
              c.text);
  EXPECT_EQ(error_text(calculate_tu_ops(tensors, {}, ix(9), {})),
            tensors.get(ix(9)).error().to_string());
}

// Operands cut from a loaded vector register file of 16 bytes per slice
// into 8-byte operands.
TEST(VectorRegisterFileStaging, WindowsOfEverySlice) {
  const npu_config::ScopedGlobalConfig chip(corvanta());
  const std::uint64_t s = npu_config::global_config().num_slices;
  std::vector<std::uint8_t> bytes(16 * s);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
  const Buffer loaded = Buffer::from_vec(bytes);
  auto entry = [&](npu_ir_common::ElementKind kind, std::int64_t address) {
    cv::VectorRegisterFileIndexer e;
    e.sequencer.element_type =
        kind == npu_ir_common::ElementKind::Int8
            ? qi8(0, 1.0)
            : ElementType(kind, npu_ir_common::QuantizationInfo{{{-1.0, 1.0}}, {}});
    e.sequencer.source_shape = BufferShape(
        {{npu_ir_common::AxisTag::label("s"), s}}, {},
        {{npu_ir_common::AxisTag::label("x"), kind == npu_ir_common::ElementKind::Int8 ? 8u : 8u}},
        8);
    e.sequencer.projection = npu_ir::Projection(npu_ir_common::StridedShape({}, address));
    return e;
  };
  struct Case {
    npu_ir_common::ElementKind kind;
    std::int64_t address;
    std::uint64_t rf_offset;
    std::uint64_t start;   // first byte of each input slice copied
    std::uint64_t copied;  // bytes copied to each operand slice
  };
  using npu_ir_common::ElementKind;
  const std::vector<Case> cases = {
      {ElementKind::Int8, 3, 0, 3, 8},
      {ElementKind::Int8, 5, 2, 3, 8},
      {ElementKind::Int8, 12, 0, 12, 4},
      {ElementKind::Int8, 16, 0, 16, 0},
      // 40000 two-byte elements: byte 80000 of a 16-bit address is 14464.
      {ElementKind::Int16, 40000, 14461, 3, 13},
  };
  for (const Case& c : cases) {
    cv::LoadRegisterFile load;
    load.write_to_rf.rf_offset = c.rf_offset;
    const cv::VectorRegisterFileIndexer e = entry(c.kind, c.address);
    const auto staged = stage_vector_register_file(load, loaded, e);
    ASSERT_TRUE(staged) << c.address << ": " << staged.error().message();
    const std::uint64_t out_slice = staged->len() / s;
    const auto got = values_of<std::uint8_t>(*staged);
    for (std::uint64_t k = 0; k < s; ++k)
      for (std::uint64_t b = 0; b < out_slice; ++b)
        ASSERT_EQ(got[k * out_slice + b], b < c.copied ? bytes[k * 16 + c.start + b] : 0)
            << c.address << " slice " << k << " byte " << b;
  }
  const std::vector<std::pair<std::uint64_t, std::int64_t>> beyond = {{0, 17}, {3, 2}};
  for (const auto& [offset, address] : beyond) {
    cv::LoadRegisterFile load;
    load.write_to_rf.rf_offset = offset;
    const auto r = stage_vector_register_file(load, loaded, entry(ElementKind::Int8, address));
    ASSERT_FALSE(r) << address;
    EXPECT_NE(r.error().message().find("its window starts at byte"), std::string::npos);
  }
  cv::LoadRegisterFile load;
  const auto uneven = stage_vector_register_file(
      load, Buffer::from_vec(std::vector<std::uint8_t>(16 * s + 1)), entry(ElementKind::Int8, 0));
  ASSERT_FALSE(uneven);
  EXPECT_NE(uneven.error().message().find("does not split into"), std::string::npos);
  cv::VectorRegisterFileIndexer wide = entry(ElementKind::Int8, 70000);
  EXPECT_FALSE(stage_vector_register_file(load, loaded, wide));

  // Absent entries stage nothing and take no place in the list.
  std::vector<cv::OptionVectorRegisterFileIndexer> entries = {
      cv::OptionVectorRegisterFileIndexer(
          cv::OptionVectorRegisterFileIndexerSome{entry(ElementKind::Int8, 0)}),
      cv::OptionVectorRegisterFileIndexer(),
      cv::OptionVectorRegisterFileIndexer(
          cv::OptionVectorRegisterFileIndexerSome{entry(ElementKind::Int8, 8)})};
  const auto operands = tu_step_outputs(entries, load, loaded);
  ASSERT_TRUE(operands) << operands.error().message();
  ASSERT_EQ(operands->size(), 2u);
  EXPECT_EQ(values_of<std::uint8_t>((*operands)[1])[0], bytes[8]);
}

}  // namespace
}  // namespace npu_executor::testing
