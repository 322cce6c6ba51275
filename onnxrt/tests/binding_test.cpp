// The binding against the real ONNX Runtime library of the virtual
// environment: models built with the ONNX library's classes are run through
// sessions and values; errors keep ONNX Runtime's code and message; names
// with NUL bytes never reach the library; one session serves eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "npu-utils/src/invariant.h"
#include "npu-utils/tests/process_threads.h"
#include "onnxrt/src/session.h"
#include "onnxrt/tests/models.h"
#include "onnxrt/tests/shared_env.h"
#include "onnxrt/tests/telemetry_off.h"

namespace onnxrt {
namespace {

using testing::add_model;
using testing::declare;
using testing::empty_model;
using testing::identity_model;
using testing::node;

// The span only views the string's characters. A temporary model string lasts until the end of the
// full expression, which covers a from_bytes call it is passed to.
std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

using testing::env;

OrtSession session_of(const std::string& model) {
  auto s = OrtSession::from_bytes(env(), bytes_of(model), OrtSessionOptions::create());
  // ASSERT macros need a function returning void, so a failed creation is thrown instead; the test
  // then fails with the library's message.
  if (!s) throw std::runtime_error(s.error().to_string());
  return std::move(*s);
}

bool in_child() {
  // run_child sets this variable for the process it starts, so the child tests skip themselves in
  // a plain run of the binary.
  return std::getenv("ONNXRT_TEST_CHILD") != nullptr;
}

TEST(OrtSession, AddsTwoFloatTensors) {
  OrtSession s = session_of(add_model(onnx::TensorProto::FLOAT, {2, 3}));
  EXPECT_EQ(s.input_names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(s.output_names(), (std::vector<std::string>{"z"}));
  EXPECT_EQ(s.overridable_initializer_count(), 0u);

  auto memory = OrtMemoryInfo::cpu();
  std::array<float, 6> x{1, 2, 3, 4, 5, 6};
  std::array<float, 6> y{0.5f, -2, 10, 0, 1e30f, -6};
  const std::array<std::int64_t, 2> dims{2, 3};
  // The values point into x and y, which are declared earlier and therefore destroyed later than
  // the values.
  std::array<OrtValue, 2> in{*OrtValue::over(memory, std::span(x), dims),
                             *OrtValue::over(memory, std::span(y), dims)};
  // A default OrtValue is an empty slot, so the run allocates the result and the slot owns it
  // afterwards.
  std::array<OrtValue, 1> out;
  const std::array<std::string, 2> in_names{"x", "y"};
  const std::array<std::string, 1> out_names{"z"};
  ASSERT_TRUE(s.run_named(in_names, in, out_names, out));
  auto z = out[0].tensor_data<float>();
  ASSERT_TRUE(z);
  ASSERT_EQ(z->size(), 6u);
  // Exact equality is right here: both sides are one single-precision addition, so 5 + 1e30f
  // rounds the same way in each.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ((*z)[i], x[i] + y[i]) << i;
  auto info = out[0].type_and_shape();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dimensions(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(info->element_type(), onnx::TensorProto::FLOAT);
}

TEST(OrtSession, TwoOutputsOfDifferentTypesOneScalar) {
  auto m = empty_model();
  node(m, "Cast", {"x"}, {"i"})->add_attribute()->CopyFrom([] {
    onnx::AttributeProto a;
    a.set_name("to");
    a.set_type(onnx::AttributeProto::INT);
    a.set_i(onnx::TensorProto::INT32);
    return a;
  }());
  auto* sum = node(m, "ReduceSum", {"x"}, {"s"});
  auto* keep = sum->add_attribute();
  keep->set_name("keepdims");
  keep->set_type(onnx::AttributeProto::INT);
  // With keepdims 0 the reduced axis is dropped, so the sum over {4} has no dimensions at all;
  // keeping it would give {1}.
  keep->set_i(0);
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {4});
  declare(g->add_output(), "i", onnx::TensorProto::INT32, {4});
  declare(g->add_output(), "s", onnx::TensorProto::FLOAT, {});
  OrtSession s = session_of(m.SerializeAsString());

  auto memory = OrtMemoryInfo::cpu();
  std::array<float, 4> x{1.75f, -2.5f, 3, 40};
  const std::array<std::int64_t, 1> dims{4};
  std::array<OrtValue, 1> in{*OrtValue::over(memory, std::span(x), dims)};
  std::array<OrtValue, 2> out;
  const std::array<std::string, 1> in_names{"x"};
  // The names come from the session in the graph's output order, which makes out[0] the cast "i"
  // and out[1] the sum "s".
  const auto out_names = *s.output_names();
  ASSERT_TRUE(s.run_named(in_names, in, out_names, out));
  auto i = out[0].tensor_data<std::int32_t>();
  ASSERT_TRUE(i);
  // Cast truncates towards zero: 1.75 becomes 1 and -2.5 becomes -2, not -3.
  EXPECT_EQ(std::vector<std::int32_t>(i->begin(), i->end()),
            (std::vector<std::int32_t>{1, -2, 3, 40}));
  auto scalar = out[1].type_and_shape();
  ASSERT_TRUE(scalar);
  // A scalar has an empty dimension list but still one element, so an empty list must not be read
  // as an empty tensor.
  EXPECT_TRUE(scalar->dimensions().empty());
  EXPECT_EQ(scalar->element_type(), onnx::TensorProto::FLOAT);
  EXPECT_EQ(scalar->element_count(), 1u);
  auto total = out[1].tensor_data<float>();
  ASSERT_TRUE(total);
  ASSERT_EQ(total->size(), 1u);
  // 1.75 - 2.5 + 3 + 40 is 42.25, and each partial sum is exact in a float, so the order of
  // summing cannot change the result.
  EXPECT_EQ((*total)[0], 42.25f);
}

TEST(OrtSession, DynamicDimensionReadsMinusOneAndRunsAtTheFedSize) {
  auto m = empty_model();
  node(m, "Relu", {"x"}, {"y"});
  auto* g = m.mutable_graph();
  // The name "n" in place of a number makes the first dimension symbolic; the type information
  // reports it as -1.
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {"n", 2});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {"n", 2});
  OrtSession s = session_of(m.SerializeAsString());

  auto type = s.input_type_info(0);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->onnx_type(), 1);
  EXPECT_EQ(onnx_type_name(type->onnx_type()), "ONNX_TYPE_TENSOR");
  auto tensor = type->tensor_info();
  ASSERT_TRUE(tensor);
  EXPECT_EQ(tensor->dimensions(), (std::vector<std::int64_t>{-1, 2}));

  auto memory = OrtMemoryInfo::cpu();
  std::array<float, 6> x{-1, 2, -3, 4, -5, 6};
  // Six floats fed as {3, 2} fix n at 3 for this run only. The output value then reports the real
  // {3, 2}, while the session's type information keeps its -1.
  const std::array<std::int64_t, 2> dims{3, 2};
  std::array<OrtValue, 1> in{*OrtValue::over(memory, std::span(x), dims)};
  std::array<OrtValue, 1> out;
  const std::array<std::string, 1> in_names{"x"}, out_names{"y"};
  ASSERT_TRUE(s.run_named(in_names, in, out_names, out));
  EXPECT_EQ(out[0].type_and_shape()->dimensions(), (std::vector<std::int64_t>{3, 2}));
  auto y = *out[0].tensor_data<float>();
  EXPECT_EQ(std::vector<float>(y.begin(), y.end()), (std::vector<float>{0, 2, 0, 4, 0, 6}));
}

TEST(OrtSession, OutputTypeInfoAndARunIntoTheCallersMemory) {
  auto m = empty_model();
  node(m, "Relu", {"x"}, {"y"});
  node(m, "Neg", {"x"}, {"n"});
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {2, 3});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {2, 3});
  // Neg keeps the shape of its input, so the 2 for "k" follows from x's {2, 3}.
  declare(g->add_output(), "n", onnx::TensorProto::FLOAT, {"k", 3});
  OrtSession s = session_of(m.SerializeAsString());
  // ONNX Runtime's inferred dimensions stand in for a declared symbol.
  const std::array<std::vector<std::int64_t>, 2> declared{{{2, 3}, {2, 3}}};
  for (std::size_t i = 0; i < 2; ++i) {
    auto type = s.output_type_info(i);
    ASSERT_TRUE(type);
    // tensor_info() borrows from `type`, which lives until the end of the loop body, so each of
    // these short-lived records is still valid when read.
    ASSERT_TRUE(type->tensor_info());
    EXPECT_EQ(type->tensor_info()->element_type(), onnx::TensorProto::FLOAT);
    EXPECT_EQ(type->tensor_info()->dimensions(), declared[i]);
  }
  // The graph has outputs 0 and 1; the index just past them must come back as an error.
  EXPECT_FALSE(s.output_type_info(2));

  // "y" into our array, "n" into ONNX Runtime's memory; quiet or not alike.
  auto memory = OrtMemoryInfo::cpu();
  std::array<float, 6> x{-1, 2, -3, 4, -5, 6};
  const std::array<std::int64_t, 2> dims{2, 3};
  RunOptions quiet = RunOptions::create();
  ASSERT_TRUE(quiet.set_log_severity(4));
  // The null entry takes the path of a run without options, and the second entry the path with
  // them; both must give the same results.
  const std::array<const RunOptions*, 2> each{nullptr, &quiet};
  for (const RunOptions* options : each) {
    // The array is made anew and zeroed for each pass, so the second pass cannot succeed on
    // results the first one left behind.
    std::array<float, 6> y{};
    std::array<OrtValue, 1> in{*OrtValue::over(memory, std::span(x), dims)};
    // One list may mix both kinds of slot: the first already has memory to write into, the second
    // is empty and gets its own.
    std::array<OrtValue, 2> out{*OrtValue::over(memory, std::span(y), dims), OrtValue()};
    const std::array<const char*, 1> in_names{"x"};
    const std::array<const char*, 2> out_names{"y", "n"};
    ASSERT_TRUE(s.run(in_names, in, out_names, out, options));
    // The same address shows that the run wrote in place and did not swap the slot's value for a
    // newly allocated one.
    EXPECT_EQ(*out[0].mutable_data(), y.data());
    EXPECT_EQ(y, (std::array<float, 6>{0, 2, 0, 4, 0, 6}));
    auto n = *out[1].tensor_data<float>();
    EXPECT_EQ(std::vector<float>(n.begin(), n.end()), (std::vector<float>{1, -2, 3, -4, 5, -6}));
  }
}

TEST(OrtSession, OverridableInitializerIsNotAFedInput) {
  // Graph inputs x, w, y with w also an initializer: callers feed x and y.
  auto m = empty_model();
  node(m, "Add", {"x", "w"}, {"t"});
  node(m, "Add", {"t", "y"}, {"z"});
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {2});
  declare(g->add_input(), "w", onnx::TensorProto::FLOAT, {2});
  declare(g->add_input(), "y", onnx::TensorProto::FLOAT, {2});
  declare(g->add_output(), "z", onnx::TensorProto::FLOAT, {2});
  // A name that is both a graph input and an initializer is an input with a default value: a run
  // may leave it out or replace it.
  auto* w = g->add_initializer();
  w->set_name("w");
  w->set_data_type(onnx::TensorProto::FLOAT);
  w->add_dims(2);
  w->add_float_data(100);
  w->add_float_data(200);
  OrtSession s = session_of(m.SerializeAsString());

  EXPECT_EQ(s.overridable_initializer_names(), (std::vector<std::string>{"w"}));
  EXPECT_EQ(session_input_names(s), (std::vector<std::string>{"x", "y"}));
  // The names at chosen positions (of the two inputs the session lists), in
  // the list's order; one bad position ends the list with the session's
  // own error for it.
  using Names = std::vector<std::string>;
  using Positions = std::vector<std::size_t>;
  // The cases show that positions are neither sorted nor made unique: {1, 0} reverses the names,
  // {1, 1} repeats one, and no positions give an empty list without an error.
  const std::pair<Positions, Names> named[] = {
      {{0, 1}, {"x", "y"}}, {{1, 0}, {"y", "x"}}, {{1, 1}, {"y", "y"}}, {{}, {}}};
  for (const auto& [positions, expected] : named) {
    const auto got = input_names_at(s, positions);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_EQ(*got, expected);
  }
  // Position 0 is good, but 2 is past the two inputs the session lists, since "w" is not counted
  // among them. Comparing with input_name(2) checks that the error is passed through unchanged,
  // without fixing the library's wording in the test.
  const auto past = input_names_at(s, Positions{0, 2});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().to_string(), s.input_name(2).error().to_string());

  auto memory = OrtMemoryInfo::cpu();
  std::array<float, 2> x{1, 2}, y{10, 20}, w2{-1, -2};
  const std::array<std::int64_t, 1> dims{2};
  const std::array<std::string, 1> out_names{"z"};
  {
    std::array<OrtValue, 2> in{*OrtValue::over(memory, std::span(x), dims),
                               *OrtValue::over(memory, std::span(y), dims)};
    std::array<OrtValue, 1> out;
    const std::array<std::string, 2> in_names{"x", "y"};
    ASSERT_TRUE(s.run_named(in_names, in, out_names, out));
    auto z = *out[0].tensor_data<float>();
    // The default w is added: 1 + 100 + 10 is 111 and 2 + 200 + 20 is 222.
    EXPECT_EQ(std::vector<float>(z.begin(), z.end()), (std::vector<float>{111, 222}));
  }
  {  // Fed explicitly, the initializer is overridden.
    std::array<OrtValue, 3> in{*OrtValue::over(memory, std::span(x), dims),
                               *OrtValue::over(memory, std::span(w2), dims),
                               *OrtValue::over(memory, std::span(y), dims)};
    std::array<OrtValue, 1> out;
    // Names and values pair up by index, so "w" must stand at the same place here as the value
    // over w2 does above.
    const std::array<std::string, 3> in_names{"x", "w", "y"};
    ASSERT_TRUE(s.run_named(in_names, in, out_names, out));
    auto z = *out[0].tensor_data<float>();
    // The fed w2 replaces 100 and 200: 1 - 1 + 10 is 10 and 2 - 2 + 20 is 20.
    EXPECT_EQ(std::vector<float>(z.begin(), z.end()), (std::vector<float>{10, 20}));
  }
}

// Identity over four elements of one type: the bytes come back unchanged.
template <typename T>
void expect_round_trip(std::array<T, 4> data) {
  // The one type T picks the model's element code, the code of the fed value and the view of the
  // output, so the three cannot drift apart within a call.
  OrtSession s = session_of(identity_model(ElementCode<T>::value, 4));
  auto memory = OrtMemoryInfo::cpu();
  const std::array<std::int64_t, 1> dims{4};
  std::array<OrtValue, 1> in{*OrtValue::over(memory, std::span(data), dims)};
  std::array<OrtValue, 1> out;
  const std::array<std::string, 1> in_names{"x"}, out_names{"y"};
  ASSERT_TRUE(s.run_named(in_names, in, out_names, out))
      << element_type_name(ElementCode<T>::value);
  EXPECT_EQ(out[0].type_and_shape()->element_type(), ElementCode<T>::value);
  auto y = out[0].tensor_data<T>();
  ASSERT_TRUE(y);
  ASSERT_EQ(y->size(), 4u);
  // Bytes are compared because == on floats would accept 0.0f where -0.0f was fed.
  EXPECT_EQ(std::memcmp(y->data(), data.data(), sizeof data), 0)
      << element_type_name(ElementCode<T>::value);
}

TEST(OrtSession, FedInputPositionsSkipOverridableInitializers) {
  using Names = std::vector<std::string>;
  using Positions = std::vector<std::size_t>;
  // `fed` holds positions in `inputs`, not names. The function works on plain lists, so these
  // cases need no model or session.
  struct Case {
    Names inputs, initializers;
    Positions fed;
  };
  // "ab" stays when "a" is an initializer, because whole names are compared and not prefixes. A
  // repeated "w" is skipped at both places, leaving only position 1, and an initializer that
  // matches no input, such as "v", removes nothing.
  const Case cases[] = {
      {{"x", "w", "y"}, {"w"}, {0, 2}},    {{"a", "ab"}, {"a"}, {1}},
      {{"x", "y", "z"}, {}, {0, 1, 2}},    {{"w", "x", "w"}, {"w"}, {1}},
      {{"w", "x", "w"}, {"v"}, {0, 1, 2}}, {{}, {"w"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.inputs));
    EXPECT_EQ(graph_input_positions(c.inputs, c.initializers), c.fed);
  }
}

TEST(OrtValue, EachElementTypeRoundTrips) {
  // The values sit at the edges of each type: negative zero and a float near the maximum here,
  // then the smallest and largest integers. 1ll << 40 would be lost if 64-bit elements passed
  // through 32 bits.
  expect_round_trip<float>({1.5f, -0.0f, 3e38f, -7});
  expect_round_trip<std::uint8_t>({0, 1, 128, 255});
  expect_round_trip<std::int8_t>({-128, -1, 0, 127});
  expect_round_trip<std::int32_t>({INT32_MIN, -1, 0, INT32_MAX});
  expect_round_trip<std::int64_t>({INT64_MIN, -1, 1ll << 40, INT64_MAX});
  expect_round_trip<bool>({true, false, false, true});
}

TEST(OrtValue, Float16AddsThroughRawBytes) {
  OrtSession s = session_of(add_model(onnx::TensorProto::FLOAT16, {3}));
  auto memory = OrtMemoryInfo::cpu();
  // 1.0 + 2.0, 0.5 + 0.25, -1.0 + 65504 (largest half).
  std::array<std::uint16_t, 3> x{0x3C00, 0x3800, 0xBC00};
  std::array<std::uint16_t, 3> y{0x4000, 0x3400, 0x7BFF};
  const std::array<std::int64_t, 1> dims{3};
  // There is no ElementCode for a half float, so the typed over() cannot be used; over_bytes takes
  // the byte length and the element code 10 directly.
  std::array<OrtValue, 2> in{*OrtValue::over_bytes(memory, x.data(), sizeof x, dims, 10),
                             *OrtValue::over_bytes(memory, y.data(), sizeof y, dims, 10)};
  std::array<OrtValue, 1> out;
  const std::array<std::string, 2> in_names{"x", "y"};
  const std::array<std::string, 1> out_names{"z"};
  ASSERT_TRUE(s.run_named(in_names, in, out_names, out));
  EXPECT_EQ(element_type_name(out[0].type_and_shape()->element_type()),
            "ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16");
  // tensor_data does not check the type it is asked for, so any type of the right width can view
  // the elements; here the 16-bit patterns are read as they are.
  auto z = *out[0].tensor_data<std::uint16_t>();
  // The sums are 3.0, 0.75 and 65503. The last has no half of its own, as neighbours are 32 apart
  // at that size, so it rounds back to 65504, the same bits as the input.
  EXPECT_EQ(std::vector<std::uint16_t>(z.begin(), z.end()),
            (std::vector<std::uint16_t>{0x4200, 0x3A00, 0x7BFF}));
}

TEST(OrtValue, ZeroElementsGiveAnEmptyViewAndAShortBufferIsRefused) {
  auto memory = OrtMemoryInfo::cpu();
  const std::array<std::int64_t, 2> empty_dims{0, 3};
  std::array<float, 1> one{};
  // The pointer is real but the length is 0, which agrees with {0, 3}: a zero dimension makes the
  // element count 0, and tensor_data then returns an empty span.
  auto empty = OrtValue::over(memory, std::span(one).first(0), empty_dims);
  ASSERT_TRUE(empty) << empty.error().to_string();
  auto view = empty->tensor_data<float>();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->empty());

  const std::array<std::int64_t, 1> four{4};
  // One float is 4 bytes, while four floats need 16, so ONNX Runtime must refuse the value when it
  // is created and not when it is first read.
  auto short_buffer = OrtValue::over(memory, std::span(one), four);
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().kind(), Error::Kind::OrtError);
  EXPECT_EQ(short_buffer.error().code(), 2) << error_code_name(short_buffer.error().code());
}

TEST(OrtErrors, GarbageModelBytesKeepCodeAndMessage) {
  const std::string garbage = "\x08\xff\xff\xff\xff\xff this is no model";
  auto s = OrtSession::from_bytes(env(), bytes_of(garbage), OrtSessionOptions::create());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::OrtError);
  EXPECT_EQ(s.error().code(), 7);
  EXPECT_EQ(error_code_name(s.error().code()), "ORT_INVALID_PROTOBUF");
  // The message alone, as ONNX Runtime wrote it.
  EXPECT_FALSE(s.error().to_string().empty());
  // Equality with the payload shows that no prefix or code is added to the library's text.
  EXPECT_EQ(s.error().to_string(), s.error().payload());
  // Only one word is looked for, so that the test does not depend on the full wording of the
  // library's message.
  EXPECT_NE(s.error().to_string().find("protobuf"), std::string::npos) << s.error().to_string();
}

TEST(OrtErrors, RunWithAnUnknownInputNameFails) {
  OrtSession s = session_of(identity_model(onnx::TensorProto::FLOAT, 1));
  auto memory = OrtMemoryInfo::cpu();
  std::array<float, 1> x{1};
  const std::array<std::int64_t, 1> dims{1};
  std::array<OrtValue, 1> in{*OrtValue::over(memory, std::span(x), dims)};
  std::array<OrtValue, 1> out;
  // The model's input is called "x". The wrong name holds no NUL, so it passes the binding's own
  // check and the refusal comes from ONNX Runtime.
  const std::array<std::string, 1> in_names{"nope"}, out_names{"y"};
  auto r = s.run_named(in_names, in, out_names, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::OrtError);
  EXPECT_EQ(error_code_name(r.error().code()), "ORT_INVALID_ARGUMENT") << r.error().to_string();
  EXPECT_FALSE(out[0]);  // the slot stays empty, released like any other
}

TEST(OrtErrors, NulBytesStopBeforeTheLibraryIsCalled) {
  // The length 6 is given because a view made from the bare literal would end at the NUL and lose
  // it. Position 3 is the byte just after "log".
  auto e = OrtSharedEnv::create(2, std::string_view("log\0id", 6));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), Error::Kind::NulError);
  EXPECT_EQ(e.error().nul_position(), 3u);
  EXPECT_EQ(e.error().to_string(), "nul byte found in provided data at position: 3");

  OrtSession s = session_of(identity_model(onnx::TensorProto::FLOAT, 1));
  auto memory = OrtMemoryInfo::cpu();
  std::array<float, 1> x{1};
  const std::array<std::int64_t, 1> dims{1};
  std::array<OrtValue, 1> in{*OrtValue::over(memory, std::span(x), dims)};
  std::array<OrtValue, 1> out;
  const std::array<std::string, 1> in_names{"x"};
  // The length keeps the leading NUL, which is reported at position 0. The input name is good, so
  // this shows that output names are checked as well.
  const std::array<std::string, 1> out_names{std::string("\0y", 2)};
  auto r = s.run_named(in_names, in, out_names, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::NulError);
  EXPECT_EQ(r.error().nul_position(), 0u);
  EXPECT_FALSE(out[0]);
}

TEST(OrtErrors, CodeAndTypeNames) {
  // Known codes map to their names; 12, just past the last named code 11, and the negative -1 fall
  // back to a text with the number in it.
  const std::pair<std::int32_t, const char*> codes[] = {{0, "ORT_OK"},
                                                        {7, "ORT_INVALID_PROTOBUF"},
                                                        {11, "ORT_EP_FAIL"},
                                                        {12, "ORT_ERROR_CODE(12)"},
                                                        {-1, "ORT_ERROR_CODE(-1)"}};
  for (auto [code, name] : codes) EXPECT_EQ(error_code_name(code), name);
  EXPECT_EQ(element_type_name(16), "ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16");
  // The last named element type is 16, so 17 takes the numbered fallback.
  EXPECT_EQ(element_type_name(17), "ONNX_TENSOR_ELEMENT_DATA_TYPE(17)");
  EXPECT_EQ(onnx_type_name(6), "ONNX_TYPE_OPTIONAL");
  EXPECT_EQ(Error::ort(7, "bad bytes").to_string(), "bad bytes");
}

TEST(OrtSession, SessionKeepsTheEnvironmentAlive) {
  auto e = OrtSharedEnv::create(2, "keep");
  ASSERT_TRUE(e);
  // A weak pointer watches the environment without adding to the use count that is measured below.
  std::weak_ptr<OrtSharedEnv> weak = *e;
  // The test's own reference is moved into the session, so from here on it is the session that
  // keeps the reference made above.
  auto s = OrtSession::from_bytes(std::move(*e), bytes_of(identity_model(1, 1)),
                                  OrtSessionOptions::create());
  ASSERT_TRUE(s);
  EXPECT_FALSE(weak.expired());
  // Other holders may share the process's environment: count references.
  const long with_session = weak.use_count();
  {
    // Moving into a local object ends the session at the closing brace. The count can fall by
    // exactly one only if the moved-from `s` gave up its reference as well.
    OrtSession gone = std::move(*s);
  }
  EXPECT_EQ(weak.use_count(), with_session - 1);
}

// ONNX Runtime has one environment per process: environments made at the
// same time (sessions built on several threads) are one shared environment,
// and making one while the last is released never fails.
TEST(OrtSession, EnvironmentsMadeAtOnceAreOne) {
  // The vector of environments ends with each round, so its references are dropped just before the
  // next round creates again. Repeating this exercises release and creation back to back.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::shared_ptr<OrtSharedEnv>> envs(8);
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop variable moves on while the thread runs. Each
      // thread writes only its own slots of `errors` and `envs`, so no lock is needed.
      threads.emplace_back([&, t] {
        auto env = OrtSharedEnv::create(2, "many");
        if (!env) {
          errors[t] = env.error().to_string();
          return;
        }
        auto session = OrtSession::from_bytes(*env, bytes_of(identity_model(1, 1)),
                                              OrtSessionOptions::create());
        if (!session) errors[t] = session.error().to_string();
        envs[t] = std::move(*env);
      });
    }
    // All threads must be joined before the slots are read.
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(errors[t], "") << "thread " << t;
      // Shared pointers compare by address, so this asks for the very same environment and not
      // merely an equal one. The check on `errors` covers the case where every slot stayed null.
      EXPECT_EQ(envs[t], envs[0]);
    }
  }
}

TEST(OrtSession, EightThreadsShareOneSession) {
  OrtSession s = session_of(add_model(onnx::TensorProto::FLOAT, {16}));
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no atomics; they are read only
  // after the joins.
  std::array<int, 8> failures{};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto memory = OrtMemoryInfo::cpu();
      const std::array<std::int64_t, 1> dims{16};
      const std::array<std::string, 2> in_names{"x", "y"};
      const std::array<std::string, 1> out_names{"z"};
      for (int round = 0; round < 200; ++round) {
        // The buffers belong to one thread and one round, and the input values made over them end
        // before they do. Only the session is shared.
        std::array<float, 16> x, y;
        for (int i = 0; i < 16; ++i) {
          // Rounds stay below 200, so threads never share a value: thread 1 feeds 1000 to 1199,
          // thread 2 feeds 2000 to 2199. A result that leaked from another thread's run would
          // therefore show up as a mismatch.
          x[i] = static_cast<float>(t * 1000 + round);
          y[i] = static_cast<float>(i);
        }
        std::array<OrtValue, 2> in{*OrtValue::over(memory, std::span(x), dims),
                                   *OrtValue::over(memory, std::span(y), dims)};
        std::array<OrtValue, 1> out;
        if (!s.run_named(in_names, in, out_names, out)) {
          ++failures[t];
          continue;
        }
        auto z = *out[0].tensor_data<float>();
        // The comparison adds 1 for each wrong element, so one bad run can count up to 16
        // failures.
        for (int i = 0; i < 16; ++i) failures[t] += z[i] != x[i] + y[i];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// --- loading, each case in a fresh process ---

TEST(OrtLoadChild, FailsAndStaysFailed) {
  // The outcome of loading is kept for the whole process, so a failed load needs a process of its
  // own; otherwise it would spoil the tests that need the real library.
  if (!in_child()) GTEST_SKIP() << "runs in a child process";
  // run_child sets this variable together with ONNXRT_TEST_CHILD, so it is present whenever the
  // skip above is not taken.
  const std::string path = std::getenv("OSKAVEL_ONNXRUNTIME_PATH");
  auto first = OrtSharedEnv::create(2, "");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), Error::Kind::IoError);
  EXPECT_NE(first.error().to_string().find(path), std::string::npos) << first.error().to_string();
  // The table keeps one address from call to call, after a failed load too.
  EXPECT_EQ(&ort_api(), &ort_api());
  auto second = OrtSharedEnv::create(2, "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), first.error());  // never tried again
  // Work that skips the environment stops the operation, not the process.
  EXPECT_THROW((void)OrtSessionOptions::create(), npu_utils::InvariantViolation);
  // The parent process sees nothing but output and exit code, so the message is printed for it to
  // search.
  std::printf("load error: %s\n", first.error().to_string().c_str());
}

// The exit code is -1 when the child could not be started or did not exit normally; `output` then
// holds the reason or whatever the child had written.
struct ChildOutcome {
  int exit_code;
  std::string output;
};

// Runs `test` of this binary in a child with `library` as the library path,
// in the folder `cwd` when one is given.
ChildOutcome run_child(const char* test, const std::string& library, const std::string& cwd = "") {
  std::array<char, 4096> exe{};
  // readlink does not add a terminating NUL, so its returned length `n` marks the end of the path
  // when the command is built.
  const auto n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (n <= 0) return {-1, "no /proc/self/exe"};
  // The shell that popen starts does the cd and sets the variables, so this process keeps its own
  // folder and environment. The path of the binary is absolute and still works after the cd, and
  // 2>&1 brings error output into the same pipe.
  const std::string command = (cwd.empty() ? "" : "cd '" + cwd + "' && ") +
                              "env ONNXRT_TEST_CHILD=1 OSKAVEL_ONNXRUNTIME_PATH='" + library +
                              "' '" + std::string(exe.data(), n) + "' --gtest_filter=" + test +
                              " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  std::array<char, 512> chunk;
  // Reading to the end before pclose keeps the child from blocking on a full pipe while this
  // process waits for it.
  while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
    output.append(chunk.data(), got);
  const int status = ::pclose(pipe);
  // A child killed by a signal has no exit status and gives -1, so a crash cannot pass for exit
  // code 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(OrtLoad, FailuresInChildProcesses) {
  const std::pair<const char*, const char*> cases[] = {
      {"/nonexistent/libonnxruntime.so", "failed to load the ONNX Runtime library"},
      // A library without the API base.
      {"/lib/x86_64-linux-gnu/libm.so.6", "is not an ONNX Runtime library"},
  };
  for (auto [library, text] : cases) {
    auto r = run_child("OrtLoadChild.FailsAndStaysFailed", library);
    EXPECT_EQ(r.exit_code, 0) << library << "\n" << r.output;
    // Exit code 0 is not enough: a skipped test or a filter that matches nothing also ends with 0,
    // but does not report one passed test.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
  }
}

// The current folder is never searched: a working copy of the library there,
// named by its bare name or by a relative path, is not loaded.
TEST(OrtLoad, NeverFromTheCurrentFolder) {
  // The links below must lead to a library that would load if it were found; otherwise the
  // failures would prove nothing about the search.
  const std::string real = default_library_path();
  ASSERT_FALSE(real.empty());
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("onnxrt-cwd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  for (const char* name : {"libonnxruntime.so", "sub/libonnxruntime.so"})
    std::filesystem::create_symlink(real, dir / name);
  // The two names fail differently. The bare name is tried as a library name and not found,
  // although a link of that name lies in the child's current folder. The one with a slash would be
  // resolved against that folder by the system loader, so it is refused for its form.
  const std::pair<const char*, const char*> cases[] = {
      {"libonnxruntime.so", "failed to load the ONNX Runtime library libonnxruntime.so"},
      {"sub/libonnxruntime.so",
       "the ONNX Runtime library path must be absolute or a bare library name, got "
       "sub/libonnxruntime.so"},
  };
  for (auto [library, text] : cases) {
    auto r = run_child("OrtLoadChild.FailsAndStaysFailed", library, dir.string());
    // EXPECT rather than ASSERT lets the loop finish after a failure, so the folder is still
    // removed at the end.
    EXPECT_EQ(r.exit_code, 0) << library << "\n" << r.output;
    EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
  }
  // This removes the links themselves and leaves the library they point to.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace onnxrt

namespace onnxrt {
namespace {

// The pool of one operator's threads: n threads are the caller and n - 1
// workers that live with the session. Threads are told by id: one that an
// earlier test joined may still be listed before the session and gone after.
TEST(OrtSessionOptions, IntraOpThreadsSizeTheSessionPool) {
  using npu_utils::testing::thread_ids;
  const std::string model = add_model(onnx::TensorProto::FLOAT, {4});
  // With 1 the caller does all the work and no thread may appear; with 3 there must be two new
  // ones.
  for (const int threads : {1, 3}) {
    auto options = OrtSessionOptions::create();
    // The count is set before the session is made, since the session builds its pool from the
    // options it is created with.
    ASSERT_TRUE(options.set_intra_op_threads(threads));
    auto shared = env();  // made first: an environment may start threads of its own
    const auto before = thread_ids();
    auto s = OrtSession::from_bytes(shared, bytes_of(model), options);
    ASSERT_TRUE(s);
    std::vector<std::string> started;
    // set_difference needs both lists sorted, and it keeps the ids that are listed now but were
    // not before. `s` is still alive at this point, as its workers would end with it. Comparing
    // the sizes of the two lists instead would go wrong when an old thread disappears in between.
    std::ranges::set_difference(thread_ids(), before, std::back_inserter(started));
    EXPECT_EQ(started.size(), static_cast<std::size_t>(threads - 1)) << threads;
  }
}

}  // namespace
}  // namespace onnxrt
