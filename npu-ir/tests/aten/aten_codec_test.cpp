// The binary form of ATen operators checked against spelled-out bytes: the
// size of every variant, records whose fields all differ, and every point
// where the reader refuses a value.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-ir/src/codec/codec.h"
#include "npu-ir/src/common/aten/aten_codecs.h"
#include "npu-ir/tests/codec/testing.h"

namespace npu_ir::codec {
namespace {

using npu_ir_common::AtenDevice;
using npu_ir_common::AtenKind;
using npu_ir_common::AtenOperator;
using npu_ir_common::AtenScalar;
using npu_ir_common::TensorIndex;
using npu_ir_common::TensorOptions;
namespace aten = npu_ir_common::aten;
using testing::concat;
using testing::hex;
using testing::to_hex;

// Encoded size of every variant holding default values (absent options,
// empty lists and strings, scalars None, options Uint8 on Cpu), by index.
constexpr std::size_t kDefaultSizes[136] = {
    4,  13, 4,  4,  8,  12, 16, 20, 24, 6,  6,  4,  4,  4,  21, 4,   // 0..
    4,  4,  4,  4,  4,  4,  20, 12, 16, 46, 5,  4,  4,  4,  8,  21,  // 16..
    20, 28, 4,  4,  13, 8,  4,  24, 21, 46, 5,  4,  22, 4,  13, 13,  // 32..
    13, 7,  13, 13, 4,  4,  8,  25, 23, 12, 16, 20, 20, 4,  4,  12,  // 48..
    4,  12, 4,  20, 4,  4,  4,  22, 22, 13, 12, 12, 7,  4,  4,  12,  // 64..
    12, 7,  7,  4,  4,  8,  12, 12, 13, 4,  12, 12, 21, 4,  4,  4,   // 80..
    8,  4,  8,  4,  8,  4,  8,  4,  8,  4,  8,  4,  12, 4,  13, 4,   // 96..
    4,  4,  4,  4,  22, 4,  8,  4,  12, 8,  12, 4,  31, 31, 37, 37,  // 112..
    37, 12, 12, 12, 7,  6,  44, 4,                                   // 128..
};

// A default value's payload is all zero bytes: every count, tag, number and
// nested index is 0.
TEST(AtenOperatorEncoding, EveryVariantTakesItsIndexAndItsFieldsAndNothingElse) {
  // Walks all indices, 0 to 135. As an example, index 25 takes 46 bytes: 4 for the index, 1 for an
  // absent bias, 8 for each of four empty lists, 1 for a bool and 8 for the group count.
  for (std::uint32_t i = 0; i < 136; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint8_t> bytes(kDefaultSizes[i], 0);
    // The index is a four-byte little-endian number. Everything up to 135 fits its lowest byte, so
    // the other three stay zero.
    bytes[0] = static_cast<std::uint8_t>(i);
    bytes.push_back(0xee);  // a trailing byte that belongs to the next value
    Reader r(bytes);
    auto op = read<AtenOperator>(r);
    ASSERT_TRUE(op.has_value()) << op.error().message();
    EXPECT_EQ(op->index(), i);
    // Stopping exactly before the 0xee shows that the reader took neither too little nor a byte of
    // the next value.
    EXPECT_EQ(r.position(), kDefaultSizes[i]);
    // The extra byte has to go before the comparison below, since encoding yields only the
    // operator's own bytes. It also makes the prefix check after it cut into the value itself.
    bytes.pop_back();
    EXPECT_EQ(to_hex(encode(*op)), to_hex(bytes));
    // One byte fewer never decodes.
    EXPECT_FALSE(decode<AtenOperator>(std::span(bytes).first(bytes.size() - 1)).has_value());
  }
}

// An operator paired with the exact bytes it must encode to. The label identifies the entry when a
// check fails.
struct Example {
  const char* label;
  AtenOperator op;
  std::vector<std::uint8_t> bytes;
};

// The table shared by the byte comparison and the prefix test. The bytes follow the fields in
// order, after a four-byte variant index. Numbers are little endian, lists and strings start with
// an eight-byte count, and options start with a one-byte tag.
std::vector<Example> examples() {
  std::vector<Example> out;
  // The scalar brings its own four-byte index, 1 for Int, followed by an eight-byte integer.
  out.push_back({"AddTensor", aten::AddTensor{.alpha = AtenScalar::Int(1)},
                 hex("04 00 00 00  01 00 00 00  01 00 00 00 00 00 00 00")});
  out.push_back(
      {"Argmax", aten::Argmax{.dim = std::nullopt, .keepdim = true}, hex("09 00 00 00  00  01")});
  // 0x87 is 135, the last valid index. The operator has no fields, so the index is the whole
  // encoding.
  out.push_back({"Isinf", aten::Isinf{}, hex("87 00 00 00")});
  // 0.5 is the double 0x3FE0000000000000, so its e0 3f come last. The absent option is the single
  // byte 00.
  out.push_back({"NativeDropout absent train", aten::NativeDropout{.p = 0.5, .train = {}},
                 hex("01 00 00 00  00 00 00 00 00 00 e0 3f  00")});
  // Two bytes for one field: the first says the option is present, the second is the bool itself.
  out.push_back({"NativeDropout train", aten::NativeDropout{.p = 0.5, .train = true},
                 hex("01 00 00 00  00 00 00 00 00 00 e0 3f  01 01")});
  // Mixes list lengths and contents so that a swapped field shows. The empty dilation still takes
  // its eight-byte count, and the padding of -1 is stored as eight ff bytes in two's complement.
  out.push_back({"Convolution",
                 aten::Convolution{.bias = TensorIndex{7},
                                   .stride = {1, 2},
                                   .padding = {3},
                                   .dilation = {},
                                   .transposed = true,
                                   .output_padding = {-1},
                                   .groups = 5},
                 concat({hex("19 00 00 00"), hex("01 07 00 00 00 00 00 00 00"),
                         hex("02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
                             "02 00 00 00 00 00 00 00"),
                         hex("01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"),
                         hex("00 00 00 00 00 00 00 00"), hex("01"),
                         hex("01 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff"),
                         hex("05 00 00 00 00 00 00 00")})});
  // The fifth byte of the first group is the tag of the absent bias. This entry has the 46 bytes
  // of the default value and differs from it only in the group count.
  out.push_back({"Convolution without bias", aten::Convolution{.groups = 1},
                 concat({hex("19 00 00 00 00"), hex("00 00 00 00 00 00 00 00"),
                         hex("00 00 00 00 00 00 00 00"), hex("00 00 00 00 00 00 00 00"), hex("00"),
                         hex("00 00 00 00 00 00 00 00"), hex("01 00 00 00 00 00 00 00")})});
  // An absent bias lies between present indices, and 1, 3 and 4 all differ, so a lost tag or
  // exchanged fields would change the result. 0.1 and 1e-5 have no exact binary form, so these
  // bytes check that the full double is kept.
  out.push_back(
      {"NativeBatchNorm",
       aten::NativeBatchNorm{.weight = TensorIndex{1},
                             .bias = std::nullopt,
                             .running_mean = TensorIndex{3},
                             .running_var = TensorIndex{4},
                             .training = true,
                             .momentum = 0.1,
                             .eps = 1e-5},
       concat({hex("37 00 00 00"), hex("01 01 00 00 00 00 00 00 00"), hex("00"),
               hex("01 03 00 00 00 00 00 00 00"), hex("01 04 00 00 00 00 00 00 00"), hex("01"),
               hex("9a 99 99 99 99 99 b9 3f"), hex("f1 68 e3 88 b5 f8 e4 3e")})});
  out.push_back(
      {"NativeLayerNorm",
       aten::NativeLayerNorm{
           .normalized_shape = {4}, .weight = TensorIndex{1}, .bias = std::nullopt, .eps = 0.5},
       concat({hex("2c 00 00 00"), hex("01 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00"),
               hex("01 01 00 00 00 00 00 00 00"), hex("00"), hex("00 00 00 00 00 00 e0 3f")})});
  // The two bools at the end have opposite values, so exchanging them would be noticed.
  out.push_back({"Topk", aten::Topk{.k = 5, .dim = -1, .largest = true, .sorted = false},
                 hex("74 00 00 00  05 00 00 00 00 00 00 00  ff ff ff ff ff ff ff ff  01  00")});
  // An optional list has both prefixes: the tag 01, then the count 2, then the elements 0 and 2.
  out.push_back(
      {"VarDim",
       aten::VarDim{.dim = std::vector<std::int64_t>{0, 2}, .unbiased = true, .keepdim = false},
       hex("51 00 00 00  01 02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 "
           "02 00 00 00 00 00 00 00  01  00")});
  // The single bytes are the absent dim, keepdim and the tag of the present dtype. The kind
  // follows as a four-byte index, here 15.
  out.push_back({"MeanDim",
                 aten::MeanDim{.dim = std::nullopt, .keepdim = true, .dtype = AtenKind::BFloat16},
                 hex("31 00 00 00  00  01  01 0f 00 00 00")});
  // The Cuda device is index 1 followed by an eight-byte ordinal, here 2.
  out.push_back({"ToCopy on Cuda",
                 aten::ToCopy{.options = {.kind = AtenKind::Float, .device = AtenDevice::Cuda(2)},
                              .non_blocking = true},
                 hex("58 00 00 00  06 00 00 00  01 00 00 00 02 00 00 00 00 00 00 00  01")});
  // Covers three scalar forms of different length: Int and Float take 12 bytes each with their
  // index, Bool takes 5. Mps is device index 2 and has no ordinal after it.
  out.push_back(
      {"ArangeStartStep",
       aten::ArangeStartStep{.start = AtenScalar::Int(0),
                             .end = AtenScalar::Float(2.0),
                             .step = AtenScalar::Bool(true),
                             .options = {.kind = AtenKind::Half, .device = AtenDevice::Mps()}},
       hex("08 00 00 00  01 00 00 00 00 00 00 00 00 00 00 00 "
           "02 00 00 00 00 00 00 00 00 00 00 40  03 00 00 00 01 "
           "05 00 00 00 02 00 00 00")});
  // A None scalar is only its index 0, so the kind follows directly after those four bytes.
  out.push_back({"Full on Vulkan",
                 aten::Full{.size = {2},
                            .fill_value = AtenScalar::None(),
                            .options = {.kind = AtenKind::Bool, .device = AtenDevice::Vulkan()}},
                 hex("27 00 00 00  01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                     "00 00 00 00  0b 00 00 00 03 00 00 00")});
  // The count gives the four characters of "tanh", and no terminator is written.
  out.push_back({"Gelu", aten::Gelu{.approximate = "tanh"},
                 hex("41 00 00 00  04 00 00 00 00 00 00 00 74 61 6e 68")});
  out.push_back(
      {"ScatterReduceTwo", aten::ScatterReduceTwo{.dim = 1, .reduce = "sum", .include_self = false},
       hex("5c 00 00 00  01 00 00 00 00 00 00 00  03 00 00 00 00 00 00 00 73 75 6d  00")});
  // Tags appear on two levels: 01 for the list being present, then after the count one for each
  // element, 00 for the gap and 01 before index 3.
  out.push_back(
      {"IndexTensor",
       aten::IndexTensor{.indices =
                             std::vector<std::optional<TensorIndex>>{std::nullopt, TensorIndex{3}}},
       hex("2a 00 00 00  01  02 00 00 00 00 00 00 00  00  01 03 00 00 00 00 00 00 00")});
  out.push_back({"UpsampleBilinear2dVec",
                 aten::UpsampleBilinear2dVec{.output_size = std::nullopt,
                                             .align_corners = true,
                                             .scale_factors = std::vector<double>{2.0, 0.5}},
                 hex("84 00 00 00  00  01  01 02 00 00 00 00 00 00 00 "
                     "00 00 00 00 00 00 00 40  00 00 00 00 00 00 e0 3f")});
  // The absent-or-present divisor comes after two bools of different value. Its tag is 01, and fe
  // followed by seven ff bytes is -2.
  out.push_back({"AvgPool2d",
                 aten::AvgPool2d{.kernel_size = {3},
                                 .stride = {2},
                                 .padding = {1},
                                 .ceil_mode = false,
                                 .count_include_pad = true,
                                 .divisor_override = -2},
                 hex("7c 00 00 00  01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 "
                     "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                     "01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 "
                     "00  01  01 fe ff ff ff ff ff ff ff")});
  // An absent start beside an end of -1 keeps "not given" and a negative position apart: one byte
  // 00 against a tag and eight ff bytes.
  out.push_back({"SliceTensor",
                 aten::SliceTensor{.dim = 1, .start = std::nullopt, .end = -1, .step = 2},
                 hex("47 00 00 00  01 00 00 00 00 00 00 00  00  01 ff ff ff ff ff ff ff ff "
                     "02 00 00 00 00 00 00 00")});
  // The five one-element lists hold 1 to 5 in field order, so exchanging two of them would alter
  // the bytes.
  out.push_back(
      {"Col2im",
       aten::Col2im{
           .output_size = {1}, .kernel_size = {2}, .dilation = {3}, .padding = {4}, .stride = {5}},
       concat({hex("86 00 00 00"), hex("01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"),
               hex("01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"),
               hex("01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"),
               hex("01 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00"),
               hex("01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00")})});
  // The indices stay in the given order, 9 before 2, because they are not sorted on the way out.
  out.push_back({"Cat", aten::Cat{.tensors = {TensorIndex{9}, TensorIndex{2}}, .dim = -3},
                 hex("16 00 00 00  02 00 00 00 00 00 00 00  09 00 00 00 00 00 00 00 "
                     "02 00 00 00 00 00 00 00  fd ff ff ff ff ff ff ff")});
  return out;
}

// Checks both directions separately. A writer and reader that shared a mistake would pass a plain
// round trip, but not the comparison with the written-out bytes.
TEST(AtenOperatorEncoding, ValuesMatchSpelledOutBytes) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(to_hex(encode(e.op)), to_hex(e.bytes));
    auto back = decode<AtenOperator>(e.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, e.op);
    // Compares through the codec's own equality as well as the operator== used just above.
    EXPECT_TRUE(equal(*back, e.op));
    // The decoded value printed by the codec has to read the same as the original printed by the
    // general debug function.
    EXPECT_EQ(debug_string(*back), npu_utils::debug(e.op));
  }
}

// Absent options and empty lists still write a tag or count, so a shortened input cannot pass for
// a smaller valid value.
TEST(AtenOperatorEncoding, EveryStrictPrefixFailsCleanly) {
  for (const Example& e : examples()) {
    SCOPED_TRACE(e.label);
    testing::expect_prefixes_fail<AtenOperator>(e.bytes);
  }
}

// Each named reader reads one value and leaves the cursor on the byte after
// it (here a trailing 0xee that belongs to the next value).
template <typename T>
void expect_reads(DecodeResult<T> (*reader)(Reader&), const std::vector<std::uint8_t>& bytes,
                  const T& expected) {
  // Works on a copy so that `bytes` keeps its length, which is the cursor position expected at the
  // end.
  std::vector<std::uint8_t> input = bytes;
  input.push_back(0xee);
  Reader r(input);
  auto value = reader(r);
  ASSERT_TRUE(value.has_value()) << value.error().message();
  EXPECT_EQ(*value, expected);
  // Reading the 0xee too would give one more than this, and leaving part of the value unread would
  // give less.
  EXPECT_EQ(r.position(), bytes.size());
}

TEST(AtenOperatorEncoding, NamedReadersReadOneValueEach) {
  using aten_codec::read_aten_kind;
  using aten_codec::read_aten_operator;
  using aten_codec::read_aten_scalar;
  using aten_codec::read_tensor_options;
  expect_reads(read_aten_operator, hex("04 00 00 00  01 00 00 00  01 00 00 00 00 00 00 00"),
               AtenOperator(aten::AddTensor{.alpha = AtenScalar::Int(1)}));
  expect_reads(read_aten_operator, hex("87 00 00 00"), AtenOperator(aten::Isinf{}));
  expect_reads(read_aten_scalar, hex("00 00 00 00"), AtenScalar::None());
  expect_reads(read_aten_scalar, hex("02 00 00 00  00 00 00 00 00 00 e0 3f"),
               AtenScalar::Float(0.5));
  expect_reads(read_aten_scalar, hex("03 00 00 00  01"), AtenScalar::Bool(true));
  // The kind comes first, then the device. With the Cuda ordinal the options take 16 bytes; the
  // Vulkan case after it has no ordinal and takes 8.
  expect_reads(read_tensor_options, hex("06 00 00 00  01 00 00 00  03 00 00 00 00 00 00 00"),
               TensorOptions{.kind = AtenKind::Float, .device = AtenDevice::Cuda(3)});
  expect_reads(read_tensor_options, hex("0f 00 00 00  03 00 00 00"),
               TensorOptions{.kind = AtenKind::BFloat16, .device = AtenDevice::Vulkan()});
  expect_reads(read_aten_kind, hex("0b 00 00 00"), AtenKind::Bool);

  // 0x10 is 16, the first value past the last kind, so it checks the upper edge of the range.
  const std::vector<std::uint8_t> kind_16 = hex("10 00 00 00");
  Reader r(kind_16);
  auto refused = read_aten_kind(r);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid value: integer `16`, expected variant index 0 <= i < 16");
}

// An input that decoding must refuse, with the complete error text expected.
struct Refusal {
  const char* label;
  std::vector<std::uint8_t> bytes;
  const char* message;
};

TEST(AtenOperatorEncoding, RefusesOutOfRangeIndicesTagsAndBooleans) {
  // Each input is well formed up to the one element under test, so the error can be traced to it.
  // In "dtype kind 16" the dim is absent, keepdim is 01, the dtype tag is 01, and only then comes
  // 16. The two train cases fail on the same field, first at its option tag and then at its bool,
  // with different messages. The last count reads as 2^40 with two bytes behind it, and has to end
  // in an ordinary end-of-file error.
  const std::vector<Refusal> cases = {
      {"operator index 136", hex("88 00 00 00"),
       "invalid value: integer `136`, expected variant index 0 <= i < 136"},
      {"operator index far out", hex("ff ff ff ff"),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 136"},
      {"scalar index 4", hex("04 00 00 00  04 00 00 00"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"scalar Bool byte 2", hex("04 00 00 00  03 00 00 00 02"),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"tensor kind 16", hex("58 00 00 00  10 00 00 00 00 00 00 00  00"),
       "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"device index 4", hex("58 00 00 00  06 00 00 00 04 00 00 00  00"),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"dtype tag 2", hex("31 00 00 00  00  01  02"), "tag for enum is not valid, found 2"},
      {"dtype kind 16", hex("31 00 00 00  00  01  01 10 00 00 00"),
       "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"keepdim byte 2", hex("09 00 00 00  00  02"),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"train tag 2", hex("01 00 00 00  00 00 00 00 00 00 e0 3f  02"),
       "tag for enum is not valid, found 2"},
      {"train byte 2", hex("01 00 00 00  00 00 00 00 00 00 e0 3f  01 02"),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"index element tag 3", hex("2a 00 00 00  01  01 00 00 00 00 00 00 00  03"),
       "tag for enum is not valid, found 3"},
      {"string past the end", hex("41 00 00 00  05 00 00 00 00 00 00 00 74 61"), "io error: "},
      {"list longer than the input", hex("39 00 00 00  00 00 00 00 00 01 00 00  01 00"),
       "io error: unexpected end of file"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = decode<AtenOperator>(c.bytes);
    ASSERT_FALSE(r.has_value());
    // The whole text is compared, so rewording a decoder error means updating this table.
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(AtenOperatorEncoding, ModeWordsMustBeUtf8ButAnyTextDecodes) {
  // The length is right and the single byte is present, so only the content can fail: ff never
  // occurs in UTF-8.
  auto bad = decode<AtenOperator>(hex("41 00 00 00  01 00 00 00 00 00 00 00 ff"));
  ASSERT_FALSE(bad.has_value());
  // Only the start of the message is fixed; the detail after it may vary.
  EXPECT_TRUE(bad.error().message().starts_with("string is not valid utf8: "))
      << bad.error().message();
  // Values are not checked: a mode word of any text, an empty concatenation,
  // negative sizes and a NaN scale all decode.
  const std::vector<AtenOperator> unchecked = {
      aten::Gelu{.approximate = "no such mode"},
      aten::Cat{.tensors = {}, .dim = 0},
      aten::View{.size = {-5, -1}},
      aten::NativeDropout{.p = std::numeric_limits<double>::quiet_NaN(), .train = false},
  };
  for (const AtenOperator& op : unchecked) {
    auto back = decode<AtenOperator>(encode(op));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Only the name is compared, because NaN is not equal to itself and comparing the dropout
    // value as a whole could fail after a correct round trip.
    EXPECT_EQ(back->name(), op.name());
  }
}

}  // namespace
}  // namespace npu_ir::codec
