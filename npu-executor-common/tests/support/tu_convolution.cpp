// The convolution's operands, records and reference.
#include "npu-executor-common/tests/support/tu_convolution.h"

#include <cstring>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/tensor.h"

namespace npu_executor::testing {

namespace cv = npu_ir::tu_ops::corvanta;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;

namespace {

// The 3 x 3 kernel flattened into one axis, row by row: tap t is kernel row t / 3 and column t %
// 3.
constexpr std::uint64_t kTaps = 9;

AxisTag conv_tag(const char* s) {
  return AxisTag::label(s);
}

ElementType conv_i8() {
  return *ElementType::int8_from_scale(0, 1.0);
}

// Read from the process-wide configuration on each call, so shapes, buffers and records of one
// convolution agree only while that configuration stays the same.
std::uint64_t conv_slices() {
  return npu_config::global_config().num_slices;
}

}  // namespace

// The image is laid out as [y][x][channel] and the filter as [out][ky][kx][channel]; `rows` and
// `reference` both index by these orders. The values are products narrowed to int8 with odd
// multipliers, so they repeat only after 256 elements: image element 4 is 149, stored as -107.
TuConvolution TuConvolution::with_pattern(std::uint64_t height, std::uint64_t width,
                                          std::uint64_t channels, std::uint64_t outs,
                                          std::uint64_t stride) {
  TuConvolution c;
  c.height = height;
  c.width = width;
  c.channels = channels;
  c.outs = outs;
  c.stride = stride;
  c.image.resize(height * width * channels);
  c.filter.resize(outs * kTaps * channels);
  for (std::size_t i = 0; i < c.image.size(); ++i)
    c.image[i] = static_cast<std::int8_t>(i * 37 + 1);
  for (std::size_t i = 0; i < c.filter.size(); ++i)
    c.filter[i] = static_cast<std::int8_t>(i * 53 + 7);
  return c;
}

// Rounds up, so the last position may leave slices without a pixel: 300 pixels over 256 slices
// need 2 positions, and 212 places in the second stay unused.
std::uint64_t TuConvolution::positions() const {
  return (pixels() + conv_slices() - 1) / conv_slices();
}

// The tail is aligned to its own size, so there are no gaps between rows and `rows` can compute
// offsets from the plain product of the axes.
BufferShape TuConvolution::rows_shape() const {
  return BufferShape({{conv_tag("s"), conv_slices()}},
                     {{conv_tag("q"), positions()}, {conv_tag("t"), kTaps}},
                     {{conv_tag("c"), channels}}, channels);
}

// Gathers for each output pixel the nine input pixels under its kernel, so the command only has to
// multiply and add. The zero fill matters: it stands for the border padding and for places that
// have no pixel.
Buffer TuConvolution::rows() const {
  const std::uint64_t s_count = conv_slices();
  const std::uint64_t q_count = positions();
  std::vector<std::int8_t> rows(s_count * q_count * kTaps * channels, 0);
  for (std::uint64_t pixel = 0; pixel < pixels(); ++pixel) {
    const std::uint64_t y = pixel / out_width(), x = pixel % out_width();
    // Neighbouring pixels go to neighbouring slices, and q rises once every slice has one. With
    // 256 slices, pixel 257 goes to slice 1 at position 1. `accumulators` relies on the same rule
    // to find the results.
    const std::uint64_t s = pixel % s_count, q = pixel / s_count;
    for (std::uint64_t t = 0; t < kTaps; ++t) {
      // The -1 is the padding of one pixel in front, and the sum is made signed first so that it
      // can go below zero. Tap 5 is kernel row 1, column 2, so at y = 0 it reads input row 0.
      const std::int64_t sy = static_cast<std::int64_t>(y * stride + t / 3) - 1;
      const std::int64_t sx = static_cast<std::int64_t>(x * stride + t % 3) - 1;
      // A tap outside the image keeps its zeros, which count as nothing because the input type's
      // zero point is 0.
      if (sy < 0 || sx < 0 || sy >= static_cast<std::int64_t>(height) ||
          sx >= static_cast<std::int64_t>(width))
        continue;
      // Channels are the innermost axis on both sides, so one copy moves a whole input pixel.
      std::memcpy(
          rows.data() + ((s * q_count + q) * kTaps + t) * channels,
          image.data() +
              (static_cast<std::uint64_t>(sy) * width + static_cast<std::uint64_t>(sx)) * channels,
          channels);
    }
  }
  return Buffer::from_vec(std::move(rows));
}

// The tail is aligned to 32, while `filter_rows` writes the copies back to back without padding.
// The filter size must therefore be a multiple of 32: 2 outputs with 9 taps and 32 channels make
// 576, or 18 groups of 32.
BufferShape TuConvolution::filter_shape() const {
  return BufferShape({{conv_tag("N"), conv_slices()}}, {},
                     {{conv_tag("C"), outs * kTaps * channels}}, 32);
}

// Each slice computes complete output pixels on its own, so each needs the full filter; the filter
// is repeated once per slice.
Buffer TuConvolution::filter_rows() const {
  std::vector<std::int8_t> rows;
  rows.reserve(conv_slices() * filter.size());
  for (std::uint64_t s = 0; s < conv_slices(); ++s)
    rows.insert(rows.end(), filter.begin(), filter.end());
  return Buffer::from_vec(std::move(rows));
}

// Loads the filter in the order that the register-file sequencer in `stages` reads back: one run
// per output, taps within it, channels innermost. `mac_rows` has to equal the value set there,
// since it divides the loaded run among the outputs.
cv::LoadTensorRegisterFile TuConvolution::filter_load() const {
  cv::LoadTensorRegisterFile load;
  cv::LoadRegisterFile& rf = load.load_register_file;
  rf.fetch_network.input_shape = filter_shape();
  rf.fetch_network.element_type = conv_i8();
  rf.fetch_network.flit_size = 32;
  rf.write_to_rf.input_shape = BufferShape({{conv_tag("N"), conv_slices()}}, {}, {}, 1);
  rf.write_to_rf.element_type = conv_i8();
  rf.write_to_rf.rf_size = outs * kTaps * channels;
  rf.write_to_rf.write_flits_per_period = 1;
  rf.write_to_rf.write_valid_flits_per_period = 1;
  rf.write_to_rf.write_flit_size = 32;
  load.mac_rows = outs;
  load.execution_context = npu_ir::tu_ops::ExecutionContext::main(false);
  return load;
}

namespace {

// The pipeline parts that `tu_exec`, `unit` and `output_shape` have in common; building them in
// one place keeps both record forms and the computed layout in step.
struct Stages {
  cv::FetchUnit fetch;
  cv::OptionOperationUnitSome operation;
  cv::CommitUnit commit;
};

// Each stage takes its input shape from the output of the one before, so the order of the blocks
// can't be changed. The first stage that refuses its settings ends the build and its error is
// returned.
npu_utils::Result<Stages> stages(const TuConvolution& c) {
  Stages s;
  s.fetch.fetch_sequencer =
      TRY(cv::FetchSequencer::create(c.rows_shape(), conv_i8(), std::nullopt, std::nullopt));
  cv::FetchNetwork& network = s.fetch.fetch_network;
  network.input_shape = TRY(s.fetch.fetch_sequencer.output_shape());
  network.element_type = conv_i8();
  network.flit_size = npu_config::global_config().fetch_network_width;

  cv::FeedBuffer& feed = s.operation.feed_buffer;
  feed.input_shape = TRY(network.read_layout()).to_buffer_shape();
  feed.element_type = conv_i8();
  feed.operations = {npu_ir::tu_ops::FeedBufferOperation::Slice{0}};
  // The window is as wide as the channel axis, so a fetched row passes as a single window with no
  // sliding axis.
  feed.sliding = npu_ir::tu_ops::Sliding{c.channels, {}, 1};
  feed.num_channels = 1;

  cv::TensorRegisterFileSequencer& trf = s.operation.tensor_register_file_sequencer;
  trf.sequencer.element_type = conv_i8();
  trf.sequencer.source_shape =
      BufferShape({{conv_tag("s"), conv_slices()}}, {}, {{conv_tag("c"), 1}}, 1);
  // Offsets are relative to one MAC row's filter: tap t, channel c is read at t * channels + c, so
  // with 32 channels tap 4, channel 5 is at 133. Stride 0 on q reads the same filter again for
  // every position.
  trf.sequencer.projection = npu_ir::Projection(
      StridedShape({{conv_tag("q"), c.positions(), 0},
                    {conv_tag("t"), kTaps, static_cast<std::int64_t>(c.channels)},
                    {conv_tag("c"), c.channels, 1}},
                   0));
  trf.mac_rows = c.outs;

  cv::DotProductEngine& dpe = s.operation.dot_product_engine;
  dpe.input_shape = TRY(feed.output_shape());
  dpe.input_element_type = conv_i8();
  dpe.filter_element_type = conv_i8();
  // Axis 1 is the tap axis, after q at axis 0. Summing it here and the channels in the tail leaves
  // one accumulator for each position and MAC row.
  dpe.head_contraction_mode = cv::HeadContractionMode::by_add({1});
  dpe.tail_contraction_mode = cv::TailContractionMode{cv::TailContractionMode::ContractionByAdd{1}};
  dpe.mac_rows = c.outs;
  dpe.acc_major_mode = cv::AccMajorMode::ColMajor;

  // The accumulators placed as they come.
  s.commit = commit_in_order(TRY(dpe.output_shape()), dpe.output_element_type());
  return s;
}

}  // namespace

// Holds no filter load, unlike `unit`: the register file has to be filled beforehand, for which
// `filter_load` gives the command.
npu_utils::Result<cv::CommandTuExec> TuConvolution::tu_exec() const {
  Stages s = TRY(stages(*this));
  cv::CommandTuExec exec;
  exec.fetch_unit = std::move(s.fetch);
  exec.operation_unit = cv::OptionOperationUnit(std::move(s.operation));
  exec.commit_to = cv::CommitTo::Sram{std::move(s.commit)};
  return exec;
}

// The same stages as `tu_exec`, with the filter load carried inside the unit.
npu_utils::Result<npu_ir::tu_ops::TensorUnit> TuConvolution::unit() const {
  Stages s = TRY(stages(*this));
  npu_ir::tu_ops::TensorUnit unit;
  unit.fetch_sequencer = std::move(s.fetch.fetch_sequencer);
  unit.fetch_network = std::move(s.fetch.fetch_network);
  unit.load_tensor_register_file =
      cv::OptionLoadTensorRegisterFile(cv::OptionLoadTensorRegisterFileSome{filter_load()});
  unit.operation_unit = cv::OptionOperationUnit(std::move(s.operation));
  unit.commit_unit = std::move(s.commit);
  return unit;
}

// Adds a vector engine that scales the accumulators down to int8. The scale appears only in the
// quantisation parameters, while the engine's own element type stays at unit scale. At a scale of
// 0.01 an accumulator of 1234 stands for 12.34, and with an output scale of 1 and zero point 0
// that is about 12; the clip bounds are the int8 range.
npu_utils::Result<npu_ir::tu_ops::TensorUnit> TuConvolution::requantising_unit(double scale) const {
  npu_ir::tu_ops::TensorUnit u = TRY(unit());
  cv::VectorEngine ve;
  ve.input_shape = u.commit_unit.input_shape;
  ve.element_type = npu_ir_common::ElementType::int32_unit_scale();
  ve.operation = cv::VeOperation::TuRequantize;
  ve.clip = cv::OptionClip(cv::OptionClipSome{-128, 127});
  cv::OptionQuantizationParameters::Some q;
  q.input_element_type = TRY(ElementType::int32_from_scale(scale));
  q.output_element_type = conv_i8();
  ve.quantization_parameters = q;
  ve.context = npu_ir::tu_ops::ExecutionContext::main(false);
  u.vector_engine = cv::OptionVectorEngine(cv::OptionVectorEngineSome{std::move(ve)});
  return u;
}

// Builds all stages again just to ask the commit unit, so an error in any stage comes back from
// here as well.
npu_utils::Result<BufferShape> TuConvolution::output_shape() const {
  return TRY(stages(*this)).commit.output_shape();
}

// Convolves straight from `image` and `filter` without slices, positions or shapes, so a mistake
// in the layout code can't hide in it. The result is ordered [y][x][out], the same order that
// `accumulators` returns.
std::vector<std::int64_t> TuConvolution::reference() const {
  std::vector<std::int64_t> out(pixels() * outs, 0);
  for (std::uint64_t y = 0; y < out_height(); ++y)
    for (std::uint64_t x = 0; x < out_width(); ++x)
      for (std::uint64_t o = 0; o < outs; ++o) {
        // Sums in 64 bits, so the reference itself does not wrap; `expect_convolution` narrows it
        // for the comparison.
        std::int64_t sum = 0;
        for (std::uint64_t ky = 0; ky < 3; ++ky)
          for (std::uint64_t kx = 0; kx < 3; ++kx) {
            const std::int64_t sy = static_cast<std::int64_t>(y * stride + ky) - 1;
            const std::int64_t sx = static_cast<std::int64_t>(x * stride + kx) - 1;
            if (sy < 0 || sx < 0 || sy >= static_cast<std::int64_t>(height) ||
                sx >= static_cast<std::int64_t>(width))
              continue;
            for (std::uint64_t c = 0; c < channels; ++c)
              sum += std::int64_t{image[(static_cast<std::uint64_t>(sy) * width +
                                         static_cast<std::uint64_t>(sx)) *
                                            channels +
                                        c]} *
                     filter[((o * 3 + ky) * 3 + kx) * channels + c];
          }
        out[(y * out_width() + x) * outs + o] = sum;
      }
  return out;
}

// Undoes the layout: looks up where the committed buffer holds each pixel's accumulators and
// returns them as [pixel][out]. It fails if the shape has an axis it can't assign.
npu_utils::Result<std::vector<std::int32_t>> TuConvolution::accumulators(
    const Buffer& committed) const {
  const BufferShape shape = TRY(output_shape());
  // The layout's own offsets (the slice count is a power of two): slices,
  // in-slice rows of the aligned tail, the tail row-major; the position
  // axis q and the MAC-row axis (the only other one longer than 1).
  const auto in_slice = shape.in_slice_shape();
  const auto tail = shape.tail_shape();
  const auto values = committed.as_typed_slice<std::int32_t>();
  std::vector<std::int32_t> out(pixels() * outs, 0);
  const std::uint64_t row = shape.aligned_tail_volume();
  // Offsets of one step along each slice axis, row-major within its part.
  std::vector<std::uint64_t> strides(in_slice.size() + tail.size());
  std::uint64_t stride = 1;
  // Tail steps count single elements. The loop runs from the last axis to the first, and the
  // decrement inside the condition lets the unsigned index end at 0.
  for (std::size_t k = tail.size(); k-- > 0;) {
    strides[in_slice.size() + k] = stride;
    stride *= tail[k].size;
  }
  // In-slice steps restart from the aligned tail and not from the product just built. A tail of 2
  // aligned to 8 below an in-slice axis of 3 gives a stride of 1 for the tail and 8 for the
  // in-slice axis.
  stride = row;
  for (std::size_t k = in_slice.size(); k-- > 0;) {
    strides[k] = stride;
    stride *= in_slice[k].size;
  }
  const std::vector<AxisTagSize> axes = shape.slice_axes();
  std::optional<std::size_t> q_axis, o_axis;
  for (std::size_t k = 0; k < axes.size(); ++k) {
    // The tag is tested first, so q is still recognised when its size happens to equal `outs`. The
    // MAC-row axis is known only by its size, and the first match is taken; other axes must have
    // size 1.
    if (axes[k].tag == conv_tag("q"))
      q_axis = k;
    else if (axes[k].size == outs && !o_axis && axes[k].size > 1)
      o_axis = k;
    else if (axes[k].size != 1)
      return npu_utils::fail("unexpected accumulator axis {} of {}", k, axes[k].size);
  }
  // A convolution with one output always ends here, because its MAC-row axis has size 1 and is
  // never selected.
  if (!q_axis || !o_axis) return npu_utils::fail("no position or MAC-row axis");
  for (std::uint64_t pixel = 0; pixel < pixels(); ++pixel)
    for (std::uint64_t o = 0; o < outs; ++o) {
      // The same split of a pixel into slice and position as in `rows`; the two must change
      // together.
      const std::uint64_t s = pixel % conv_slices(), q = pixel / conv_slices();
      const std::uint64_t at =
          s * shape.slice_volume() + q * strides[*q_axis] + o * strides[*o_axis];
      out[pixel * outs + o] = values[at];
    }
  return out;
}

const npu_config::Config& corvanta() {
  return *npu_config::Config::from_name("corvanta");
}

std::string command_message(const npu_utils::Result<std::vector<Buffer>>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

// The channel count follows the chip's MAC width. There are two outputs because `accumulators`
// can't identify a MAC-row axis of size 1.
TuConvolution small_convolution() {
  const auto& config = npu_config::global_config();
  return TuConvolution::with_pattern(16, 30, config.mac_width, 2, 2);
}

// The order of the pushes fixes the tensors' places: 0 the gathered input rows, 1 the filter
// copies, 2 the declared register file, 3 the declared accumulators. Records that name tensors by
// index depend on it.
ConvolutionTensors convolution_tensors() {
  ConvolutionTensors t{small_convolution(), {}};
  const auto& config = npu_config::global_config();
  t.tensors.push_back(tensor_of(TensorShape(t.conv.rows_shape()), qi8(0, 1.0),
                                values_of<std::int8_t>(t.conv.rows())));
  t.tensors.push_back(tensor_of(TensorShape(t.conv.filter_shape()), qi8(0, 1.0),
                                values_of<std::int8_t>(t.conv.filter_rows())));
  // Declared at the full register-file size of a slice, not just the part that the filter fills.
  const BufferShape image({{npu_ir_common::AxisTag::label("N"), config.num_slices}}, {},
                          {{npu_ir_common::AxisTag::label("C"), config.register_file_size}}, 1);
  t.tensors.push_back(declared(TensorShape(image), qi8(0, 1.0)));
  t.tensors.push_back(declared(TensorShape(*t.conv.output_shape()), qi32(1.0)));
  return t;
}

// A failed ASSERT returns from this function only, so the calling test goes on unless it checks
// for a fatal failure itself. The first differing accumulator ends the comparison and is reported
// by pixel and channel.
void expect_convolution(const TuConvolution& conv, const Buffer& committed) {
  const auto got = conv.accumulators(committed);
  ASSERT_TRUE(got) << got.error().message();
  const std::vector<std::int64_t> want = conv.reference();
  ASSERT_EQ(got->size(), want.size());
  // The 64-bit sum is cut to its low 32 bits before comparing, which expects accumulators that
  // wrap: a sum of 2147483648 is compared as -2147483648.
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ((*got)[i], static_cast<std::int32_t>(static_cast<std::uint32_t>(want[i])))
        << "pixel " << i / conv.outs << " channel " << i % conv.outs;
}

// Keeps the input's layout: every axis maps to itself, has no padding and stays in its place. An
// input with two axes gets the order {0, 1}.
npu_ir::tu_ops::corvanta::CommitUnit commit_in_order(const BufferShape& input,
                                                     const ElementType& type) {
  npu_ir::tu_ops::corvanta::CommitUnit commit;
  commit.input_shape = input;
  commit.input_element_type = type;
  commit.execution_context = npu_ir::tu_ops::ExecutionContext::main(false);
  const std::vector<npu_ir_common::AxisTagSize> axes = commit.input_shape.slice_axes();
  // The three lists run in parallel, one entry per slice axis, so they have to be filled together.
  for (std::uint64_t k = 0; k < axes.size(); ++k) {
    commit.axis_info_map.push_back(npu_ir::AxisInfo::Leaf{axes[k], k});
    commit.padding_info_map.push_back({0, 0});
    commit.axis_order.push_back(k);
  }
  // The border between in-slice and tail axes and the tail alignment are copied from the input, so
  // the committed shape is split and padded as the input was.
  commit.num_in_slice_axes = commit.input_shape.in_slice_shape().size();
  commit.output_tail_shape_alignment = commit.input_shape.tail_shape_alignment();
  return commit;
}

}  // namespace npu_executor::testing
