/*
 * Checks how a Tensor keeps shape, element type and buffer consistent, and how TensorMap finds
 * tensors by index. Most tests build a shape with hw(), take a buffer of a chosen length from
 * bytes(), and look at the result of create, set_buffer, zeros or validate. Failures come back as
 * error values whose texts are compared literally, so a reworded message breaks tests here. Calls
 * that have no error to return are run under stop_text, which yields the text they stop with. The
 * printed and debug forms of tensors, sources and maps are pinned as well.
 */
#include "npu-ir-common/src/tensor.h"

#include <gtest/gtest.h>

#include "npu-ir-common/src/tensor_map.h"
#include "npu-ir-common/tests/stop_text.h"

namespace npu_ir_common {
namespace {

using testing::stop_text;

TensorShape hw(std::uint64_t h, std::uint64_t w) {
  return LabeledShape::from_axis_size_map(
      AxisSizeMap::from_pairs({{Axis::Height, h}, {Axis::Width, w}}));
}

// The tests that call this look at the length or the address of the buffer and never at its
// contents, so do not rely on a particular fill.
Buffer bytes(std::uint64_t n) {
  return Buffer::alloc(n).value();
}

std::vector<std::uint8_t> contents(const Tensor& t) {
  std::vector<std::uint8_t> out;
  for (std::byte b : t.buffer().as_slice()) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// One step is 2/255, so real 0 lies 127.5 steps above -1. The Zeros test expects it to be stored
// as 128.
ElementType uint8_minus1_to_1() {
  return ElementType(ElementKind::Uint8, QuantizationInfo{{QuantizationParameter{-1.0, 1.0}}, {}});
}

TEST(Tensor, DefaultTensor) {
  Tensor t;
  EXPECT_EQ(t.shape().ndim(), 0u);
  EXPECT_TRUE(t.shape().is_labeled());
  EXPECT_EQ(t.element_type(), ElementType::float32());
  EXPECT_EQ(t.buffer().len(), 0u);
  EXPECT_EQ(t.name(), "");
  EXPECT_EQ(t.source().kind(), TensorOrigin::Kind::Unknown);
  EXPECT_EQ(t.buffer_type(), std::nullopt);
  EXPECT_TRUE(t.validate().has_value());
}

TEST(Tensor, CreateChecksTheBufferLength) {
  // 2 x 3 elements of 4 bytes need exactly 24 bytes.
  auto ok = Tensor::create(hw(2, 3), ElementType::float32(), bytes(24));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->name(), "");
  EXPECT_EQ(ok->source().kind(), TensorOrigin::Kind::Unknown);

  // The error has two levels: the outer message is the printed form of the whole tensor, and its
  // source holds the reason, here 20 bytes against 24.
  auto bad = Tensor::create(hw(2, 3), ElementType::float32(), bytes(20));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "f32\n[HxW] 2x3\nbuffer 20B\nname: \nsource: unknown\n");
  ASSERT_NE(bad.error().source(), nullptr);
  EXPECT_EQ(bad.error().source()->message(),
            "Invalid buffer length(20 B) != (24 B) for [HxW] 2x3 of f32");

  // A buffer of length 0 stands for "no buffer yet" and passes, although the shape needs 24 bytes.
  // A dynamic shape is not held to a length either: four floats would take 16 bytes, yet 3 are
  // accepted.
  EXPECT_TRUE(Tensor::create(hw(2, 3), ElementType::float32(), Buffer()).has_value());
  EXPECT_TRUE(
      Tensor::create(DynamicShape::determined({4}), ElementType::float32(), bytes(3)).has_value());
}

TEST(Tensor, PackedAndDoubleFourBitLengths) {
  const auto int4 = ElementType::int4_from_scale(0, 1.0).value();
  const auto dint4 = ElementType::double_int4_from_scale(0, 1.0).value();
  TensorShape five = UnlabeledShape{{5}};
  struct Case {
    ElementType type;
    std::uint64_t len;
    bool ok;
  };
  // Int4 packs two elements to a byte, so five need 2.5, rounded up to 3. Two bytes would lose the
  // fifth element, and five would be the unpacked layout. The double type spends a whole byte on
  // each element, so there 5 is right and 3 is too short.
  for (const auto& c : std::vector<Case>{{int4, 3, true},
                                         {int4, 2, false},
                                         {int4, 5, false},
                                         {dint4, 5, true},
                                         {dint4, 3, false}}) {
    EXPECT_EQ(Tensor::create(five, c.type, bytes(c.len)).has_value(), c.ok) << c.len;
  }
}

// Counts and byte sizes beyond 64 bits are refused, never wrapped around to
// the length of a small buffer.
TEST(Tensor, OverflowingShapesAreRefused) {
  constexpr std::uint64_t k62 = std::uint64_t{1} << 62;
  constexpr std::uint64_t k63 = std::uint64_t{1} << 63;
  struct Case {
    const char* what;
    TensorShape shape;
    ElementType type;
    std::uint64_t wrapped_len;  // the byte count a wrapping product gives
  };
  // Each length is the true size modulo 2^64. (2^63 + 1) * 2 leaves 2, and (2^62 + 1) * 4 leaves
  // 4, whether the 4 is an element size or another axis. The strided case reaches (5 - 1) * 2^62 +
  // 1 bytes, which leaves 1.
  const Case cases[] = {
      {"element count", UnlabeledShape{{k63 + 1, 2}}, ElementType::boolean(), 2},
      {"byte size", UnlabeledShape{{k62 + 1}}, ElementType::float32(), 4},
      {"labeled", hw(k62 + 1, 4), ElementType::boolean(), 4},
      {"buffer shape", BufferShape({}, {{AxisTag::none(), k62 + 1}}, {{AxisTag::none(), 4}}, 1),
       ElementType::boolean(), 4},
      {"strided reach", StridedShape({{AxisTag::none(), 5, std::int64_t{1} << 62}}),
       ElementType::boolean(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.shape.checked_size_in_bytes(c.type).has_value());
    // The buffer has just the length that wrapped arithmetic would ask for, so a check that
    // multiplied without looking for overflow would accept it.
    auto r = Tensor::create(c.shape, c.type, bytes(c.wrapped_len));
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().source(), nullptr);
    EXPECT_TRUE(r.error().source()->message().ends_with(" overflows 64 bits"))
        << r.error().source()->message();
    // without_buffer takes the shape without complaint; the refusal comes when a buffer is set.
    Tensor t = Tensor::without_buffer(c.shape, c.type);
    EXPECT_FALSE(t.set_buffer(bytes(c.wrapped_len)).has_value());
    EXPECT_FALSE(Tensor::zeros(c.shape, c.type).has_value());
    // size_in_bytes returns a plain number and cannot report an error, so it stops instead.
    // checked_size_in_bytes is the form to use on shapes that may overflow.
    EXPECT_EQ(stop_text([&] { (void)c.shape.size_in_bytes(c.type); }),
              "attempt to multiply with overflow");
  }
}

// A shape too large to allocate is an error value for every element type.
TEST(Tensor, HugeZerosAreAnAllocationError) {
  constexpr std::uint64_t k62 = std::uint64_t{1} << 62;
  constexpr std::uint64_t k63 = std::uint64_t{1} << 63;
  const ElementType types[] = {
      uint8_minus1_to_1(),
      ElementType::int8_from_scale(3, 1.0).value(),
      ElementType::int4_from_scale(-3, 1.0).value(),
      ElementType::int4_decoded_from_scale(2, 1.0).value(),
      ElementType::double_int4_from_scale(1, 1.0).value(),
      ElementType::int32_from_scale(1.0).value(),
      ElementType(ElementKind::Int16, QuantizationInfo{{QuantizationParameter{-1.0, 2.0}}, {}}),
      ElementType::float32(),
      ElementType::boolean(),
  };
  for (const auto& type : types) {
    SCOPED_TRACE(display_string(type));
    // These counts fail in different ways. At 4 bits an element, 2^63 + 2 elements need 2^62 + 1
    // bytes, which fits 64 bits but is far too much to allocate; as f32 the byte size itself
    // overflows. For the largest count, rounding up as (n + 1) / 2 would wrap to 0 bytes.
    for (std::uint64_t n : {k63 + 2, k62 * 3, ~std::uint64_t{0}}) {
      // The optional lives outside the macro so that the result can be inspected afterwards. If
      // zeros throws, it stays empty and the ASSERT below ends the test before it is dereferenced.
      std::optional<npu_utils::Result<Tensor>> r;
      EXPECT_NO_THROW(r = Tensor::zeros(UnlabeledShape{{n}}, type));
      ASSERT_TRUE(r.has_value());
      EXPECT_FALSE(r->has_value());
    }
  }
}

TEST(Tensor, PerTensorQuantisationNeedsOneParameter) {
  // Empty axes mean per-tensor quantisation, so both zero and two parameters are wrong.
  ElementType none(ElementKind::Uint8, QuantizationInfo{{}, {}});
  ElementType two(ElementKind::Uint8,
                  QuantizationInfo{{QuantizationParameter{0, 1}, QuantizationParameter{0, 2}}, {}});
  for (const auto& t : {none, two}) {
    // The empty buffer rules out a length error, which leaves the parameter count as the reason
    // for the refusal.
    auto r = Tensor::create(hw(1, 1), t, Buffer());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().source()->message().starts_with("per-tensor quantization("));
    EXPECT_TRUE(r.error().source()->message().ends_with(") should have a single parameter"));
  }
  // The same two parameters are valid once an axis is named: axis 0 has size 2, one parameter for
  // each index.
  ElementType per_axis(
      ElementKind::Uint8,
      QuantizationInfo{{QuantizationParameter{0, 1}, QuantizationParameter{0, 2}}, {0}});
  EXPECT_TRUE(Tensor::create(hw(2, 1), per_axis, Buffer()).has_value());

  // One byte is the right length for a 1x1 uint8 tensor, so set_buffer refuses because of the
  // type. The tensor must keep its empty buffer after the failure.
  Tensor later = Tensor::without_buffer(hw(1, 1), two);
  EXPECT_FALSE(later.set_buffer(bytes(1)).has_value());
  EXPECT_EQ(later.buffer().len(), 0u);
}

TEST(Tensor, Zeros) {
  // A zero tensor holds the encoding of real 0, which need not be the byte 0. Over (-1, 1), uint8
  // stores 128, while the int8 case below stores 0.
  auto u8 = Tensor::zeros(hw(2, 2), uint8_minus1_to_1());
  ASSERT_TRUE(u8.has_value());
  EXPECT_EQ(contents(*u8), std::vector<std::uint8_t>(4, 128));
  auto i8 = Tensor::zeros(
      hw(2, 2),
      ElementType(ElementKind::Int8, QuantizationInfo{{QuantizationParameter{-1.0, 1.0}}, {}}));
  EXPECT_EQ(contents(*i8), std::vector<std::uint8_t>(4, 0));
  auto f32 = Tensor::zeros(hw(1, 3), ElementType::float32());
  EXPECT_EQ(contents(*f32), std::vector<std::uint8_t>(12, 0));
  EXPECT_TRUE(f32->validate().has_value());
  auto i4 = Tensor::zeros(UnlabeledShape{{3}}, ElementType::int4_from_scale(0, 1.0).value());
  EXPECT_EQ(contents(*i4), (std::vector<std::uint8_t>{0, 0}));
  // Zero point -3 is 0xD in four bits. Three elements fill both halves of the first byte and the
  // low half of the second, whose unused high half stays 0: 0xDD, 0x0D.
  auto i4_zp = Tensor::zeros(UnlabeledShape{{3}}, ElementType::int4_from_scale(-3, 1.0).value());
  EXPECT_EQ(contents(*i4_zp), (std::vector<std::uint8_t>{0xDD, 0x0D}));
  // The length follows the aligned size: 3 is rounded up to 8 elements, and 8 floats take 32
  // bytes.
  auto padded =
      Tensor::zeros(BufferShape({}, {}, {{AxisTag::none(), 3}}, 8), ElementType::float32());
  EXPECT_EQ(padded->buffer().len(), 32u);

  EXPECT_EQ(Tensor::zeros(hw(1, 1), ElementType::float8e4m3()).error().message(),
            "not yet implemented");
  // With one parameter per index there is no single encoding of zero to fill with, so this is an
  // error rather than a choice of the first parameter.
  ElementType per_axis(
      ElementKind::Int8,
      QuantizationInfo{{QuantizationParameter{0, 1}, QuantizationParameter{0, 2}}, {0}});
  EXPECT_EQ(Tensor::zeros(hw(2, 1), per_axis).error().message(),
            "the zero of " + display_string(per_axis) +
                " is not defined: it is quantised with 2 parameters");
  EXPECT_EQ(Tensor::zeros(DynamicShape::undetermined(2), ElementType::float32()).error().message(),
            "Undetermined DynamicShape does not have sizes.");
}

TEST(Tensor, ReshapeAndReplacers) {
  Tensor t = Tensor::create(hw(2, 3), ElementType::float32(), bytes(24)).value();
  // The address is kept to show that reshape leaves the storage in place and that a failed
  // set_buffer does not swap it.
  const std::byte* data = t.buffer().data();
  ASSERT_TRUE(t.reshape(hw(3, 2)).has_value());
  EXPECT_EQ(t.shape(), hw(3, 2));
  EXPECT_EQ(t.buffer().data(), data);
  // 4x2 has 8 elements against the 6 of 3x2. A refused reshape must leave the old shape standing.
  EXPECT_EQ(t.reshape(hw(4, 2)).error().message(), "invalid new shape([HxW] 4x2) for [HxW] 3x2");
  EXPECT_EQ(t.shape(), hw(3, 2));

  auto r = t.set_buffer(bytes(7));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Invalid buffer length(7 B) != (24 B) for [HxW] 3x2 of f32");
  EXPECT_EQ(t.buffer().data(), data);
  EXPECT_EQ(t.buffer().len(), 24u);

  Tensor q =
      Tensor::create(hw(2, 3), ElementType::int8_from_min_max(-1, 1).value(), bytes(6)).value();
  // set_element_type does not check the buffer. The 6 bytes that suited int8 are short of the 24
  // that f32 needs, and validate is what finds out.
  q.set_element_type(ElementType::float32());
  EXPECT_FALSE(q.validate().has_value());

  // A 2x3 array may fill a tensor of shape {6}: the ranks differ but the element counts match, and
  // the elements arrive row by row.
  Tensor six = Tensor::without_buffer(UnlabeledShape{{6}}, uint8_minus1_to_1());
  auto arr = npu_utils::nd::Array<std::uint8_t>::from_vec({2, 3}, {1, 2, 3, 4, 5, 6}).value();
  ASSERT_TRUE(six.set_buffer_from_array(std::move(arr)).has_value());
  EXPECT_EQ(contents(six), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Tensor, CopiesShareStorage) {
  Tensor a = Tensor::create(hw(1, 4), uint8_minus1_to_1(), bytes(4)).value();
  {
    // The inner scope ends the life of the copy, so the count must go from 2 back to 1.
    Tensor b = a;
    EXPECT_EQ(a.buffer().holder_count(), 2u);
    EXPECT_TRUE(a.buffer().shares_storage_with(b.buffer()));
  }
  EXPECT_EQ(a.buffer().holder_count(), 1u);
}

TEST(Tensor, PrintedForm) {
  Tensor t = Tensor::create(hw(2, 3), ElementType::float32(), bytes(24)).value();
  t.set_name("model/conv1/weight");
  t.set_buffer_type(BufferType::Dram);
  t.set_source(TensorOrigin::some({TensorSource::onnx("w"), TensorSource::tflite(0, 12)}));
  // The name is broken before each slash, with the later parts indented by two spaces. The dram
  // line appears because a buffer type is set; the default tensor below prints no such line.
  EXPECT_EQ(to_string(t),
            "f32\n[HxW] 2x3\nbuffer 24B\ndram\nname: model\n  /conv1\n  /weight\nsource: {w, (0, "
            "12)}\n");
  // Four uids to a line.
  t.set_source(
      TensorOrigin::some({TensorSource::onnx("a"), TensorSource::onnx("b"), TensorSource::onnx("c"),
                          TensorSource::onnx("d"), TensorSource::onnx("e")}));
  // The line break takes the place of the space after the fourth comma.
  EXPECT_TRUE(to_string(t).ends_with("source: {a, b, c, d,\ne}\n"));
  // A known but empty set of sources prints as {}, which stays distinct from "none" and "unknown".
  t.set_source(TensorOrigin::some({}));
  EXPECT_TRUE(to_string(t).ends_with("source: {}\n"));
  Tensor empty;
  EXPECT_EQ(to_string(empty), "f32\n[] \nno buffer\nname: \nsource: unknown\n");
  empty.set_source(TensorOrigin::none());
  EXPECT_TRUE(to_string(empty).ends_with("source: none\n"));
}

TEST(TensorSource, PrintedForms) {
  struct Case {
    TensorSource source;
    std::string display;
    std::string debug;
  };
  // The display form leaves out the framework, and the debug form names it along with the fields.
  const std::vector<Case> cases = {
      {TensorSource::onnx("input"), "input", "Onnx { name: \"input\" }"},
      {TensorSource::tflite(0, 12), "(0, 12)", "Tflite { subgraph: 0, tensor: 12 }"},
      {TensorSource::pytorch("conv1", 2), "(conv1, 2)", "PyTorch { node: \"conv1\", index: 2 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.source), c.display);
    EXPECT_EQ(npu_utils::debug(c.source), c.debug);
  }
  EXPECT_EQ(npu_utils::debug(TensorOrigin::unknown()), "Unknown");
  EXPECT_EQ(npu_utils::debug(TensorOrigin::none()), "None");
  EXPECT_EQ(npu_utils::debug(TensorOrigin::some({TensorSource::onnx("x")})),
            "Some { tensor_uids: {Onnx { name: \"x\" }} }");
}

TEST(TensorMap, LookupsNeverReturnANeighbour) {
  TensorMap empty;
  EXPECT_EQ(empty.get(TensorIndex{0}).error().message(), "no tensor exists for 0");
  EXPECT_TRUE(empty.take_all().empty());

  TensorMap m;
  // Inserted out of order and with gaps, so that the test covers both sorting and absent keys
  // between present ones.
  for (std::uint64_t i : {5, 1, 3}) {
    Tensor t;
    t.set_name(fmt::format("t{}", i));
    m.insert(TensorIndex{i}, std::move(t));
  }
  // Index 4 falls between 3 and 5. A search that stopped at the nearest key without comparing it
  // would hand back a neighbour.
  EXPECT_EQ(m.get(TensorIndex{4}).error().message(), "no tensor exists for 4");
  EXPECT_EQ(m.get(TensorIndex{3}).value()->name(), "t3");
  m.get_mut(TensorIndex{3}).value()->set_name("renamed");
  EXPECT_EQ(m[TensorIndex{3}].name(), "renamed");
  // operator[] returns a reference and so stops on an absent index, with the same text that get
  // returns as an error.
  EXPECT_EQ(stop_text([&] { (void)m[TensorIndex{2}]; }), "no tensor exists for 2");
  EXPECT_EQ(m.get_mut(TensorIndex{UINT64_MAX}).error().message(),
            "no tensor exists for 18446744073709551615");

  // take_all hands the tensors over in ascending index order, whatever the order of insertion, and
  // leaves the map empty.
  auto all = m.take_all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first, TensorIndex{1});
  EXPECT_EQ(all[1].first, TensorIndex{3});
  EXPECT_EQ(all[2].first, TensorIndex{5});
  EXPECT_TRUE(m.empty());
}

TEST(TensorMap, IndexAs32Bits) {
  // 4294967295 is 2^32 - 1, the largest value that fits; one more is an error and is not cut down
  // to 0.
  EXPECT_EQ(TensorIndex{4294967295}.to_u32().value(), 4294967295u);
  EXPECT_EQ(TensorIndex{4294967296}.to_u32().error().message(),
            "out of range integral type conversion attempted");
}

TEST(TensorMap, DebugForm) {
  TensorMap m;
  m.insert(TensorIndex{7}, Tensor());
  const std::string text = npu_utils::debug(m);
  // Just the start and the end are compared, so the debug text of the fields in between can change
  // without failing here.
  EXPECT_TRUE(
      text.starts_with("TensorMap { inner: IndexedMap({TensorIndex(7): Tensor { shape: "
                       "LabeledShape { inner: "))
      << text;
  EXPECT_TRUE(text.ends_with("name: \"\", source: Unknown, buffer_type: None }}) }")) << text;
  EXPECT_EQ(npu_utils::debug(TensorIndex{7}), "TensorIndex(7)");
  EXPECT_EQ(fmt::format("{}", TensorIndex{7}), "7");
}

}  // namespace
}  // namespace npu_ir_common
