// Register-file writes and loads of the second generation: the flit pattern
// of a write, the written size, the load into a new register file and the
// row-group load into the whole tensor register file.
#include <gtest/gtest.h>

#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/register_files.h"
#include "npu-ir/tests/tu_ops/corvanta_chip.h"

namespace npu_ir::tu_ops {
namespace {

using npu_ir_common::BufferShape;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using testing::CorvantaChip;
using testing::label;

WriteToRegisterFile flits(std::uint64_t parts, std::uint64_t period, std::uint64_t valid,
                          std::uint64_t flit) {
  WriteToRegisterFile w;
  w.input_shape = BufferShape({{label("N"), parts}}, {}, {}, 1);
  w.element_type = testing::element(ElementKind::Int8);
  w.write_flits_per_period = period;
  w.write_valid_flits_per_period = valid;
  w.write_flit_size = flit;
  return w;
}

TEST(WriteToRegisterFile, ValidFlitsOfEveryPeriodFollowEachOther) {
  // 4 flits per period, 3 valid, 8 bytes each: flits 3 and 7 are dropped.
  const auto w = flits(2, 4, 3, 8);
  const auto source = testing::pattern(2 * 80);
  std::vector<std::byte> rf(2 * 64, std::byte{0xEE});
  ASSERT_TRUE(w.write_valid_flits(std::as_bytes(std::span(source)), rf, 8, 4, 64));
  for (std::uint64_t part = 0; part < 2; ++part) {
    std::vector<std::uint8_t> expected(64, 0xEE);
    std::size_t at = 4;
    for (std::uint64_t flit : {0, 1, 2, 4, 5, 6}) {
      for (std::uint64_t k = 0; k < 8; ++k) expected[at++] = source[part * 80 + 8 + flit * 8 + k];
    }
    for (std::size_t k = 0; k < 64; ++k) {
      EXPECT_EQ(static_cast<std::uint8_t>(rf[part * 64 + k]), expected[k]) << part << " " << k;
    }
  }
}

// The last flit may be short when it falls on a skipped position: 12 bytes
// are a flit of 8 (written) and one of 4 (dropped, 1 of 2 valid).
TEST(WriteToRegisterFile, AShortLastFlitThatIsSkippedIsNoError) {
  const auto w = flits(2, 2, 1, 8);
  const auto source = testing::pattern(2 * 16);
  std::vector<std::byte> rf(2 * 16, std::byte{0xEE});
  ASSERT_TRUE(w.write_valid_flits(std::as_bytes(std::span(source)), rf, 2, 0, 12));
  for (std::uint64_t part = 0; part < 2; ++part) {
    for (std::size_t k = 0; k < 16; ++k) {
      const std::uint8_t expected = k < 8 ? source[part * 16 + 2 + k] : 0xEE;
      EXPECT_EQ(static_cast<std::uint8_t>(rf[part * 16 + k]), expected) << part << " " << k;
    }
  }
}

TEST(WriteToRegisterFile, BrokenCopiesAreErrorsAndWriteNothing) {
  const auto source = testing::pattern(128);
  const auto bytes = std::as_bytes(std::span(source));
  struct Case {
    WriteToRegisterFile write;
    std::uint64_t source_start, rf_start, length;
    std::string text;
  };
  const std::vector<Case> cases = {
      {flits(2, 4, 3, 8), 0, 0, 72, "bytes 0 .. 72 leave a partition of 64 bytes"},
      {flits(2, 4, 3, 0), 0, 0, 16, "write_flit_size is 0"},
      {flits(2, 0, 3, 8), 0, 0, 16, "write_flits_per_period is 0"},
      {flits(2, 4, 4, 8), 0, 0, 12, "12 bytes are no whole number of 8-byte flits"},
      // The short flit 4 falls on a written position (7 of every 8 are).
      {flits(2, 8, 7, 8), 0, 0, 36, "36 bytes are no whole number of 8-byte flits"},
      {flits(2, 1, 1, 8), 0, 40, 32, "4 flits of 8 bytes from 40 leave a register file of 64"},
      {flits(3, 1, 1, 8), 0, 0, 8, "do not split into 3 partitions"},
      {flits(0, 1, 1, 8), 0, 0, 8, "no partitions"},
  };
  for (const auto& c : cases) {
    std::vector<std::byte> rf(128, std::byte{0xEE});
    const auto r = c.write.write_valid_flits(bytes, rf, c.source_start, c.rf_start, c.length);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
    EXPECT_TRUE(std::ranges::all_of(rf, [](std::byte b) { return b == std::byte{0xEE}; }));
  }
}

// The record a command interpreter starts from before filling it in: every
// part empty, zero or Float32 without quantisation, no buffer attached.
TEST(LoadRegisterFileRecord, DefaultIsEmpty) {
  const corvanta::LoadRegisterFile load;
  const WriteToRegisterFile& w = load.write_to_rf;
  EXPECT_EQ(w.register_file_type, RegisterFileType::TensorRegisterFile);
  for (const BufferShape* shape : {&w.input_shape, &load.fetch_network.input_shape}) {
    EXPECT_EQ(shape->tail_shape_alignment(), 0u);
    EXPECT_TRUE(shape->axes().empty());
  }
  for (const ElementType* type : {&w.element_type, &load.fetch_network.element_type}) {
    EXPECT_EQ(type->kind(), ElementKind::Float32);
    EXPECT_FALSE(type->is_quantized());
  }
  EXPECT_EQ(w.data_offset + w.rf_offset + w.rf_size + w.write_flits_per_period +
                w.write_valid_flits_per_period + w.write_flit_size,
            0u);
  EXPECT_EQ(load.fetch_network.broadcast_kind, corvanta::FetchBroadcastKind{});
  EXPECT_EQ(load.fetch_network.broadcast_kind.index(), 0u);  // Direct
  EXPECT_EQ(load.fetch_network.words_per_packet + load.fetch_network.flit_size, 0u);
  EXPECT_FALSE(load.fetch_network.feed_to_dpe);
  EXPECT_TRUE(load.buffer.is_none());
}

using RegisterFileLoad = CorvantaChip;

TEST_P(RegisterFileLoad, WrittenSizeCountsValidWords) {
  // The aligned fetch-network word of these chips is 32 bytes: 320 bytes are
  // 10 words, 2 periods of 4 and 2 more, 3 of each period valid.
  auto w = flits(slices(), 4, 3, 32);
  w.rf_size = 320;
  EXPECT_EQ(w.written_size(npu_config::global_config()).value(), 256u);
  w.write_flits_per_period = 0;
  EXPECT_FALSE(w.written_size(npu_config::global_config()));
}

corvanta::LoadRegisterFile direct_load(std::uint64_t slices, std::uint64_t row_bytes) {
  corvanta::LoadRegisterFile load;
  load.fetch_network.input_shape =
      BufferShape({{label("N"), slices}}, {}, {{label("C"), row_bytes}}, 32);
  load.fetch_network.element_type = testing::element(ElementKind::Int8);
  load.fetch_network.flit_size = 32;
  load.write_to_rf = flits(slices, 2, 1, 32);
  load.write_to_rf.rf_size = row_bytes;
  return load;
}

TEST_P(RegisterFileLoad, NewRegisterFileHoldsTheValidFlits) {
  const std::uint64_t s = slices();
  auto load = direct_load(s, 128);
  load.write_to_rf.data_offset = 0;
  const auto input = testing::pattern(s * 128, 1);
  const auto rf = load.execute(testing::buffer_of(input));
  ASSERT_TRUE(rf) << rf.error().message();
  // Flits 0 and 2 of 4 per slice; the rest of each slice stays zero.
  const auto got = testing::bytes_of(rf->buffer());
  const std::uint64_t per_slice = got.size() / s;
  ASSERT_GE(per_slice, 64u);
  for (std::uint64_t slice = 0; slice < s; ++slice) {
    for (std::uint64_t k = 0; k < per_slice; ++k) {
      const std::uint8_t expected = k < 32   ? input[slice * 128 + k]
                                    : k < 64 ? input[slice * 128 + 64 + k - 32]
                                             : 0;
      ASSERT_EQ(got[slice * per_slice + k], expected) << slice << " " << k;
    }
  }
}

TEST_P(RegisterFileLoad, TensorRegisterFileRowGroups) {
  const auto& config = npu_config::global_config();
  const std::uint64_t s = slices();
  const std::uint64_t size = config.register_file_size;
  corvanta::LoadTensorRegisterFile load{direct_load(s, 64), 2, {}};
  load.load_register_file.write_to_rf.write_valid_flits_per_period = 2;
  load.load_register_file.write_to_rf.rf_offset = 16;
  const auto input = testing::pattern(s * 64, 5);
  auto trf = testing::buffer_of(std::vector<std::uint8_t>(s * size, 0xEE));
  ASSERT_TRUE(load.execute(testing::buffer_of(input), trf));
  const auto got = testing::bytes_of(trf);
  for (std::uint64_t slice = 0; slice < s; ++slice) {
    const std::uint8_t* part = got.data() + slice * size;
    // Row group 0 from source byte 0 at 16, row group 1 from source byte 32
    // at size / 2 + 16; every other byte keeps its value.
    for (std::uint64_t k = 0; k < 32; ++k) {
      ASSERT_EQ(part[16 + k], input[slice * 64 + k]);
      ASSERT_EQ(part[size / 2 + 16 + k], input[slice * 64 + 32 + k]);
    }
    EXPECT_EQ(part[15], 0xEE);
    EXPECT_EQ(part[48], 0xEE);
    EXPECT_EQ(part[size / 2 + 48], 0xEE);
  }

  // A register file of the wrong length is refused and left alone.
  auto small = testing::buffer_of(std::vector<std::uint8_t>(s * size - 1, 0xEE));
  const auto refused = load.execute(testing::buffer_of(input), small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("We consider trf tensors take up the whole register file: "
                        "register_file.len() ({}) != global_config().register_file_size() * "
                        "global_config().num_slices() ({})",
                        s * size - 1, s * size));
  // A failing row group changes nothing either.
  load.mac_rows = 0;
  auto untouched = testing::buffer_of(std::vector<std::uint8_t>(s * size, 0xEE));
  EXPECT_FALSE(load.execute(testing::buffer_of(input), untouched));
  load.mac_rows = 2;
  load.load_register_file.write_to_rf.rf_offset = size;
  EXPECT_FALSE(load.execute(testing::buffer_of(input), untouched));
  const auto after = testing::bytes_of(untouched);
  EXPECT_TRUE(std::ranges::all_of(after, [](std::uint8_t b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(Chips, RegisterFileLoad, testing::kCorvantaChips);

}  // namespace
}  // namespace npu_ir::tu_ops
