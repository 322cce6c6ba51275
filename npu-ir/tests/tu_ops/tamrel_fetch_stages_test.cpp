// The first generation's fetch side: the fetch sequencer's copy against
// reading the input at the walk's offsets and its last-axis padding
// thresholds, the fetch network's fetch of a broadcast layout, and the
// register-file load's kept flits.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/tamrel/stages.h"
#include "npu-ir/tests/tu_ops/contraction_support.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"
#include "npu-ir/tests/tu_ops/tamrel_chip.h"

namespace npu_ir::tu_ops::tamrel {
namespace {

using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::Buffer;
using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::StridedShape;
using testing::element_offset;
using testing::expect_error;
using testing::for_each_index;
using testing::label;
using testing::layout_of;

// Reads rows [a: 3] x [c: 16] of each slice, or every second byte of the
// rows when `strided`.
FetchSequencer fetch_record(bool strided) {
  FetchSequencer f;
  f.sequencer.element_type = testing::element(ElementKind::Int8);
  f.sequencer.source_shape =
      BufferShape({{label("P"), 2}}, {{label("a"), 3}}, {{label("c"), 16}}, 16);
  std::vector<AxisTagSizeStride> axes = {{label("a"), 3, 16}, {label("c"), 16, 1}};
  if (strided) axes = {{label("a"), 3, 16}, {label("c"), 8, 2}};
  f.sequencer.projection = npu_ir::Projection(StridedShape(std::move(axes)));
  f.sequencer.target_tail_shape_alignment = 16;
  return f;
}

TEST(TamrelFetchSequencer, CopiesTheWalkSliceBySlice) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  const auto data = testing::nonzero_pattern(2 * 48);
  const Buffer input = Buffer::from_vec(data);
  for (const bool strided : {false, true}) {
    const FetchSequencer f = fetch_record(strided);
    const auto out = f.execute(input);
    ASSERT_TRUE(out) << out.error().message();
    const BufferShape& shape = layout_of(*out);
    const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
    const auto& axes = f.sequencer.projection.axes();
    for_each_index({2, axes[0].size, axes[1].size}, [&](const std::vector<std::uint64_t>& i) {
      const std::uint64_t from = i[0] * 48 + i[1] * axes[0].stride + i[2] * axes[1].stride;
      ASSERT_EQ(bytes[element_offset(shape, i)], data[from]) << strided;
    });
  }
}

TEST(TamrelFetchSequencer, PadsTheLastAxisByItsThresholds) {
  // The last axis a (E = 3) of rows of J = 16 bytes; the SRAM access width
  // is 8, so a right padding L gives the second-last threshold
  // min(max(L - 8, 0), 8).
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  const auto data = testing::nonzero_pattern(2 * 48);
  struct Case {
    PaddingSize left, right;
    std::uint64_t left_zeros;     // leading zero bytes of a = 0
    std::uint64_t first_zero[3];  // first zeroed column of a = 0, 1, 2 (16: none)
  };
  const PaddingSize none;
  const auto pad = [](std::uint64_t n) { return PaddingSize(PaddingSize::Padding{n}); };
  const Case cases[] = {
      {none, pad(5), 0, {16, 0, 5}},  // L <= 8: the second-last row goes whole
      {none, pad(12), 0, {16, 4, 12}},
      {none, pad(20), 0, {16, 8, 16}},  // the second-last threshold stops at 8
      {pad(3), none, 3, {16, 16, 16}},
      {pad(2), pad(8), 2, {16, 0, 8}},
  };
  for (const Case& c : cases) {
    FetchSequencer f = fetch_record(false);
    f.padding = FetchPadding::LastAxisPad{label("a"), c.left, c.right};
    const auto out = f.execute(Buffer::from_vec(data));
    ASSERT_TRUE(out) << out.error().message();
    const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
    const BufferShape& shape = layout_of(*out);
    for_each_index({2, 3, 16}, [&](const std::vector<std::uint64_t>& i) {
      const bool zero = (i[1] == 0 && i[2] < c.left_zeros) || i[2] >= c.first_zero[i[1]];
      const std::uint8_t expected = zero ? 0 : data[i[0] * 48 + i[1] * 16 + i[2]];
      ASSERT_EQ(bytes[element_offset(shape, i)], expected)
          << "slice " << i[0] << " a " << i[1] << " c " << i[2];
    });
  }
}

TEST(TamrelFetchSequencer, RefusesWhatItCannotFetch) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  FetchSequencer f = fetch_record(false);
  f.padding = FetchPadding::LastAxisPad{label("z"), PaddingSize(), PaddingSize()};
  expect_error(f.execute(Buffer::from_vec(testing::nonzero_pattern(96))), "invalid last axis");
  // An input that is not two slices of the source's 48 bytes.
  expect_error(fetch_record(false).execute(Buffer::from_vec(testing::nonzero_pattern(90))),
               "SRAM input of 90");
  // A walk reaching past its slice.
  FetchSequencer past = fetch_record(false);
  past.sequencer.projection.strided.set_offset(40);
  expect_error(past.execute(Buffer::from_vec(testing::nonzero_pattern(96))),
               "fetch sequencer: slice 0");
}

// What the fetch sequencer hands the network: bytes, whatever their shape.
npu_ir_common::Tensor bytes_tensor(const std::vector<std::uint8_t>& data) {
  auto t = npu_ir_common::Tensor::without_buffer(
      npu_ir_common::TensorShape(npu_ir_common::UnlabeledShape{{data.size()}}),
      testing::element(ElementKind::Uint8));
  t.buffer_mut() = Buffer::from_vec(data);
  return t;
}

TEST(TamrelFetchNetwork, FetchesABroadcastLayout) {
  // InnerBroadcast of the one partitioning axis: every output slice holds
  // both input slices along a new in-slice axis.
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  FetchNetwork n;
  n.input_shape = BufferShape({{label("P"), 2}}, {}, {{label("c"), 16}}, 16);
  n.element_type = testing::element(ElementKind::Int8);
  n.broadcast_kind = broadcast_kind::InnerBroadcast{1};
  n.flit_size = 16;
  const auto data = testing::nonzero_pattern(32);
  const auto out = n.fetch(bytes_tensor(data));
  ASSERT_TRUE(out) << out.error().message();
  const BufferShape& shape = layout_of(*out);
  ASSERT_EQ(shape.in_slice_shape().size(), 1u);
  const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
  for_each_index({2, 2, 16}, [&](const std::vector<std::uint64_t>& i) {
    ASSERT_EQ(bytes[element_offset(shape, i)], data[i[1] * 16 + i[2]]);
  });
}

// A layout the network cannot give, element types the fill has no element
// copy for (Int4 elements lie two to a byte), and an input too short for
// the layout, which would otherwise read as zeros.
TEST(TamrelFetchNetwork, RefusesWhatItCannotFetch) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  struct Case {
    const char* what;
    ElementKind kind;
    std::uint64_t flit_size;
    BroadcastKind broadcast;
    std::uint64_t alignment;
    std::size_t input_bytes;
    const char* error;
  };
  const Case cases[] = {
      {"Int4", ElementKind::Int4, 16, BroadcastKind(), 16, 64,
       "Invalid type reference of `ziv_ide::types::i4` to tensor of type `Int4 {"},
      {"Bool", ElementKind::Bool, 16, BroadcastKind(), 16, 32, "not implemented"},
      {"flit of no whole number", ElementKind::Int32, 3, BroadcastKind(), 16, 128,
       "a flit of 3 bytes holds no whole number of"},
      {"rotation past the axes", ElementKind::Int8, 16, broadcast_kind::Transpose{2}, 16, 32,
       "fetch network cannot rotate 2 inner axes of 1 partitioning axes"},
      {"tail alignment 0", ElementKind::Int8, 16, BroadcastKind(), 0, 32,
       "fetch network input shape has a tail shape alignment of 0"},
      {"short input", ElementKind::Int8, 16, BroadcastKind(), 16, 31,
       "fetch network: layout exceeds the storage (input of 31 bytes)"},
  };
  for (const Case& c : cases) {
    FetchNetwork n;
    n.input_shape = BufferShape({{label("P"), 2}}, {}, {{label("c"), 16}}, c.alignment);
    n.element_type = testing::element(c.kind);
    n.broadcast_kind = c.broadcast;
    n.flit_size = c.flit_size;
    expect_error(n.fetch(bytes_tensor(testing::nonzero_pattern(c.input_bytes))), c.error, c.what);
  }
}

TEST(TamrelLoadRegisterFile, KeepsTheValidFlitsOfEveryPeriod) {
  // Flits of B = 16 bytes (the aligned fetch-network width), periods of 4
  // flits of which 3 are kept, the window starting 16 bytes in.
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  const std::uint64_t b = npu_config::global_config().aligned_fetch_network_width();
  ASSERT_EQ(b, 16u);
  struct Case {
    std::uint64_t flits, valid;
    std::vector<std::uint64_t> kept;
  };
  const Case cases[] = {
      {4, 3, {0, 1, 2}},
      {6, 3, {0, 1, 2, 4, 5}},
      {6, 4, {0, 1, 2, 3, 4, 5}},
  };
  const std::uint64_t row = 128;
  const auto data = testing::nonzero_pattern(2 * row);
  for (const Case& c : cases) {
    LoadRegisterFile load;
    load.fetch_network.input_shape = BufferShape({{label("P"), 2}}, {}, {{label("c"), row}}, 16);
    load.fetch_network.element_type = testing::element(ElementKind::Int8);
    load.fetch_network.flit_size = 16;
    WriteToRegisterFile& w = load.write_to_rf;
    w.input_shape = load.fetch_network.input_shape;
    w.element_type = testing::element(ElementKind::Int8);
    w.data_offset = 16;
    w.rf_size = c.flits * b;
    w.write_flits_per_period = 4;
    w.write_valid_flits_per_period = c.valid;
    w.write_flit_size = b;
    const auto out = load.execute(Buffer::from_vec(data));
    ASSERT_TRUE(out) << out.error().message();
    const BufferShape& shape = layout_of(*out);
    ASSERT_EQ(shape.tail_shape().at(0).size, c.kept.size() * b);
    const auto bytes = out->buffer().as_typed_slice<std::uint8_t>();
    ASSERT_EQ(bytes.size(), 2 * c.kept.size() * b);
    for (std::uint64_t s = 0; s < 2; ++s) {
      for (std::size_t k = 0; k < c.kept.size(); ++k) {
        for (std::uint64_t e = 0; e < b; ++e) {
          ASSERT_EQ(bytes[(s * c.kept.size() + k) * b + e], data[s * row + 16 + c.kept[k] * b + e])
              << c.flits << " flits, kept " << k;
        }
      }
    }
  }
}

// The fetch sequencer prints the sequencer's target shape and element type
// before the sequencer itself (neither `buffer` nor `padding`); the
// register-file load adds the shape of the image its write leaves, or
// `Err("..")` when it has none.
TEST(TamrelStagePrints, FetchSequencerAndRegisterFileLoadShowTheirShapes) {
  npu_config::ScopedGlobalConfig scoped(testing::tamrel_chip());
  using codec::debug_string;
  const auto sizes = [](const BufferShape& shape) {
    std::vector<std::uint64_t> out;
    for (const auto& a : shape.axes()) out.push_back(a.size);
    return out;
  };
  FetchSequencer f = fetch_record(false);
  f.padding = FetchPadding::LastAxisPad{label("c"), PaddingSize::Padding{1}, PaddingSize()};
  const auto target = f.sequencer.target_shape();
  ASSERT_TRUE(target) << target.error().message();
  // Rows [a: 3] x [c: 16] of each of the two slices.
  EXPECT_EQ(target->partitioning_shape().size(), 1u);
  EXPECT_EQ(sizes(*target), (std::vector<std::uint64_t>{2, 3, 16}));
  EXPECT_EQ(debug_string(f),
            "FetchSequencer { output_shape: " + debug_string(*target) +
                ", output_element_type: " + debug_string(f.sequencer.element_type) +
                ", sequencer: " + debug_string(f.sequencer) + " }");

  LoadTensorRegisterFile load;
  LoadRegisterFile& l = load.load_register_file;
  l.fetch_network.input_shape = BufferShape({{label("P"), 2}}, {}, {{label("c"), 128}}, 16);
  l.fetch_network.element_type = testing::element(ElementKind::Int8);
  l.fetch_network.flit_size = 16;
  WriteToRegisterFile& w = l.write_to_rf;
  w.input_shape = l.fetch_network.input_shape;
  w.element_type = testing::element(ElementKind::Int8);
  w.rf_size = 96;
  w.write_flits_per_period = 4;
  w.write_valid_flits_per_period = 3;
  w.write_flit_size = 16;
  // Six flits of 16 bytes, three of every four kept: 80 bytes per slice.
  const auto image = w.output_shape();
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(sizes(*image), (std::vector<std::uint64_t>{2, 80}));
  EXPECT_EQ(debug_string(load), "LoadTensorRegisterFile { load_register_file: " + debug_string(l) +
                                    ", output_shape: " + debug_string(*image) + " }");
  w.write_flits_per_period = 0;
  EXPECT_NE(debug_string(load).find("output_shape: Err(\""), std::string::npos)
      << debug_string(load);
}

}  // namespace
}  // namespace npu_ir::tu_ops::tamrel
