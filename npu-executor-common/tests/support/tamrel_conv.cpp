/*
 * Builds a complete convolution case: patterned operands, the command that convolves them and the
 * accumulators it has to produce. The operands come from two small formulas, which fill the
 * tensors' storage and later feed the reference loop, so both sides see the same values. The
 * command is put together in pipeline order, because the shape computed by one stage becomes the
 * input shape of the next. The reference uses neither those shapes nor the command, only the
 * formulas and the case's constants. Slice and register-file sizes are read from the process-wide
 * configuration, which must therefore be set before the call.
 */
#include "npu-executor-common/tests/support/tamrel_conv.h"

#include <cstring>

#include "npu-config/src/global_config.h"

namespace npu_executor::testing {

namespace {

namespace tr = npu_ir::tu_ops::tamrel;
using npu_ir::tu_ops::FeedBufferOperation;
using npu_ir::tu_ops::PaddingInfo;
using npu_ir::tu_ops::Sliding;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementType;
using npu_ir_common::StridedShape;
using npu_ir_common::Tensor;
using C = TamrelConvCase;

AxisTag tag(const char* text) {
  return AxisTag::label(text);
}

}  // namespace

TamrelConvCase tamrel_conv_case() {
  const auto& chip = npu_config::global_config();
  const std::uint64_t slices = chip.num_slices;
  const std::uint64_t rf = chip.register_file_size;
  // Each MAC row owns an equal part of a slice's register file: 8192 elements split over two rows
  // put row 1 at offset 4096.
  const std::uint64_t row_part = rf / C::kRows;
  const ElementType x_type = *ElementType::int8_from_scale(C::kInputZero, 1.0);
  const ElementType f_type = *ElementType::int8_from_scale(C::kFilterZero, 1.0);
  const ElementType acc = ElementType::int32_unit_scale();

  // The operands: x[s][c][w] and f[r][c][k], patterned.
  auto x = [](std::uint64_t s, std::uint64_t c, std::uint64_t w) {
    // The sum is unsigned, so taking off 128 may wrap, but the cast to int8 keeps the low eight
    // bits and yields the intended value: s = 1, c = 2, w = 3 gives 74 - 128 = -54.
    return static_cast<std::int8_t>((s * 37 + c * 11 + w * 5) % 256 - 128);
  };
  auto f = [](std::uint64_t r, std::uint64_t c, std::uint64_t k) {
    return static_cast<std::int8_t>((r * 71 + c * 13 + k * 29) % 256 - 128);
  };
  const BufferShape source({{tag("s"), slices}}, {{tag("c"), C::kChannels}},
                           {{tag("w"), C::kWidth}}, 16);
  // Rows are 16 elements apart although only 10 are used; the last six stay zero. Element s = 1, c
  // = 2, w = 3 sits at (1 * 4 + 2) * 16 + 3 = 99.
  std::vector<std::int8_t> xs(slices * C::kChannels * 16, 0);
  for (std::uint64_t s = 0; s < slices; ++s)
    for (std::uint64_t c = 0; c < C::kChannels; ++c)
      for (std::uint64_t w = 0; w < C::kWidth; ++w)
        xs[(s * C::kChannels + c) * 16 + w] = x(s, c, w);
  // Every slice gets the same filter. Within a MAC row's part the channels are 32 elements apart
  // and only the first three of each group hold taps, so with a part of 4096, r = 1, c = 2, k = 1
  // lies at 4096 + 64 + 1 = 4161.
  std::vector<std::int8_t> image(slices * rf, 0);
  for (std::uint64_t s = 0; s < slices; ++s)
    for (std::uint64_t r = 0; r < C::kRows; ++r)
      for (std::uint64_t c = 0; c < C::kChannels; ++c)
        for (std::uint64_t k = 0; k < C::kTaps; ++k)
          image[s * rf + r * row_part + c * 32 + k] = f(r, c, k);

  const BufferShape result({{tag("s"), slices}}, {{tag("r"), C::kRows}, {tag("o"), C::kOutWidth}},
                           {}, 1);
  // The two vectors are moved into their tensors and can't be read afterwards; the reference loop
  // calls `x` and `f` instead. The command and the expected values start empty and are filled in
  // below.
  TamrelConvCase out{*Tensor::create(source, x_type, Buffer::from_vec(std::move(xs))),
                     *Tensor::create(BufferShape({{tag("s"), slices}}, {}, {{tag("x"), rf}}, 1),
                                     f_type, Buffer::from_vec(std::move(image))),
                     Tensor::without_buffer(result, acc),
                     {},
                     {}};

  tr::CommandTuExec e;
  // Fetch: every row with a unit "op" axis for the feed buffer's one
  // operation.
  tr::FetchSequencer& fetch = e.fetch_unit.fetch_sequencer;
  fetch.sequencer.source_shape = source;
  fetch.sequencer.element_type = x_type;
  // The channel stride of 16 has to equal the aligned row length of `source`. The "op" axis has
  // size 1 and stride 0, so it adds an axis without moving the read position.
  fetch.sequencer.projection = npu_ir::Projection(
      StridedShape({{tag("c"), C::kChannels, 16}, {tag("op"), 1, 0}, {tag("w"), C::kWidth, 1}}));
  fetch.sequencer.target_tail_shape_alignment = 16;
  // The source shape, projection and alignment must all be set before this call, since the target
  // shape is computed from them.
  const BufferShape fetched = *fetch.sequencer.target_shape();
  tr::FetchNetwork& network = e.fetch_unit.fetch_network;
  network.input_shape = fetched;
  network.element_type = x_type;
  network.flit_size = 16;
  // Windows of K taps at stride 2 over the row shifted right by one zero.
  tr::FeedBuffer& feed = e.operation_unit.feed_buffer;
  feed.input_shape = fetched;
  feed.element_type = x_type;
  feed.operations = {FeedBufferOperation::ZeroPadLeft{1}};
  // With the one padded zero, window o covers input positions 2o - 1 to 2o + 1: the first takes
  // -1, 0, 1 and the last 7, 8, 9, so no padding is needed at the end.
  feed.sliding = Sliding{C::kTaps, {C::kOutWidth}, C::kStride};
  const BufferShape fed = feed.output_shape()->to_buffer_shape();
  // The filter rows, one MAC row's part of the register file each, read
  // again for every window.
  tr::TensorRegisterFileSequencer& trf = e.operation_unit.tensor_register_file_sequencer;
  trf.sequencer.source_shape = BufferShape({{tag("s"), slices}}, {}, {{tag("x"), rf}}, 1);
  trf.sequencer.element_type = f_type;
  // The axes c, op and o follow the order of the fed data. Stride 0 on o repeats the same taps for
  // every window, and the stride of 32 on c matches the spacing used when the image was filled.
  trf.sequencer.projection = npu_ir::Projection(StridedShape({{tag("c"), C::kChannels, 32},
                                                              {tag("op"), 1, 0},
                                                              {tag("o"), C::kOutWidth, 0},
                                                              {tag("k"), 32, 1}}));
  trf.mac_rows = C::kRows;
  // Channels and the op axis summed in the head, the taps in the tail.
  tr::DotProductEngine& dpe = e.operation_unit.dot_product_engine;
  dpe.input_shape = fed;
  dpe.input_element_type = x_type;
  dpe.filter_element_type = f_type;
  dpe.head_contraction_mode = tr::HeadContractionMode::add({0, 1});
  dpe.tail_contraction_mode = tr::TailContractionMode::Add{1};
  dpe.mac_rows = C::kRows;
  const BufferShape products = *dpe.output_shape();
  e.global_adder_tree.input_shape = products;
  e.global_adder_tree.element_type = acc;
  // Committed as [row][position].
  tr::CommitUnit& commit = e.commit_unit;
  commit.input_shape = products;
  commit.element_type = acc;
  commit.output_tail_shape_alignment = 1;
  // The products carry the position axis before the row axis; this order swaps them to agree with
  // `result` and with the loop that fills `expected`.
  commit.axis_order = {1, 0};
  commit.padding_info_map = {PaddingInfo{}, PaddingInfo{}};
  commit.axis_info_map = {tr::AxisInfo(), tr::AxisInfo()};
  e.output_shape = result;
  e.output_element_type = acc;
  out.command = tr::Command::TuExec{std::move(e)};

  // The reference: 64-bit sums of the zero-point-free operands, padding
  // positions holding the input's zero point.
  for (std::uint64_t s = 0; s < slices; ++s)
    for (std::uint64_t r = 0; r < C::kRows; ++r)
      for (std::uint64_t o = 0; o < C::kOutWidth; ++o) {
        std::int64_t sum = 0;
        for (std::uint64_t c = 0; c < C::kChannels; ++c)
          for (std::uint64_t k = 0; k < C::kTaps; ++k) {
            // The cast to signed comes before the subtraction, because o = 0, k = 0 is position -1
            // and would wrap to a huge unsigned index.
            const std::int64_t w = static_cast<std::int64_t>(o * C::kStride + k) - 1;
            const std::int64_t v = w >= 0 && w < static_cast<std::int64_t>(C::kWidth)
                                       ? x(s, c, static_cast<std::uint64_t>(w))
                                       : C::kInputZero;
            // A padding position contributes nothing, as its value equals the input zero point.
            // The factors are at most 131 and 129 in size, so twelve products stay below 202,789
            // and the later cast to int32 loses nothing.
            sum += (v - C::kInputZero) * (f(r, c, k) - C::kFilterZero);
          }
        out.expected.push_back(static_cast<std::int32_t>(sum));
      }
  return out;
}

}  // namespace npu_executor::testing
