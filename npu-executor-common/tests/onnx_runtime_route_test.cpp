// The ONNX Runtime route: models built with the ONNX library's classes, run
// through the entry (uncached and cached) and compared with ONNX Runtime
// called directly; the checks made before running and their texts.
#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-executor-common/tests/fixture.h"
#include "npu-utils/tests/process_threads.h"
#include "onnxrt/src/session.h"
#include "onnxrt/tests/telemetry_off.h"
#include "oskavel-telemetry/src/capture.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
using namespace onnxrt::testing;
using npu_ir::OperatorOption;

// z = x + y run on ONNX Runtime directly, for comparison.
std::vector<float> add_directly(const std::string& model, std::vector<float> x,
                                std::vector<float> y) {
  auto env = onnxrt::OrtSharedEnv::create(2, "");
  auto bytes = std::as_bytes(std::span(model));
  auto session = onnxrt::OrtSession::from_bytes(*env, bytes, onnxrt::OrtSessionOptions::create());
  auto memory = onnxrt::OrtMemoryInfo::cpu();
  const std::array<std::int64_t, 1> dims{static_cast<std::int64_t>(x.size())};
  std::array<onnxrt::OrtValue, 2> in{*onnxrt::OrtValue::over(memory, std::span(x), dims),
                                     *onnxrt::OrtValue::over(memory, std::span(y), dims)};
  std::array<onnxrt::OrtValue, 1> out;
  const std::array<std::string, 2> in_names{"x", "y"};
  const std::array<std::string, 1> out_names{"z"};
  EXPECT_TRUE(session->run_named(in_names, in, out_names, out));
  auto z = *out[0].tensor_data<float>();
  return {z.begin(), z.end()};
}

TEST(OnnxRuntimeRoute, AddEqualsOnnxRuntimeCalledDirectlyCachedOrNot) {
  TensorMap tensors = add_map();
  const OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  const std::vector<float> expected = add_directly(add_model(onnx::TensorProto::FLOAT, {16}),
                                                   values_of<float>(tensors[ix(1)].buffer()),
                                                   values_of<float>(tensors[ix(2)].buffer()));
  SubModelCache cache;
  for (SubModelCache* c : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
    auto out = run(op, tensors, c);
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].index, ix(3));
    EXPECT_FALSE((*out)[0].shape);
    EXPECT_EQ(values_of<float>((*out)[0].buffer), expected);
  }
  EXPECT_EQ(cache.size(), 1u);
}

TEST(OnnxRuntimeRoute, TaggedInputsGiveTheirAxisSizes) {
  // Inputs copied through device memory carry tagged axes without labels.
  TensorMap tensors = add_map(6);
  for (std::uint64_t i : {1, 2}) {
    std::vector<npu_ir_common::AxisTagSize> axes{{npu_ir_common::AxisTag::none(), 2},
                                                 {npu_ir_common::AxisTag::none(), 3}};
    tensors[ix(i)].set_shape(npu_ir_common::TaggedShape(std::move(axes)));
  }
  tensors.insert(ix(9), model_tensor(add_model(onnx::TensorProto::FLOAT, {2, 3})));
  auto out = run(onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9)), tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<float>((*out)[0].buffer),
            std::vector<float>({100, 99.5f, 99, 98.5f, 98, 97.5f}));
}

TEST(OnnxRuntimeRoute, TwoOutputsOfDifferentTypesOneScalar) {
  auto m = empty_model();
  auto* cast = node(m, "Cast", {"x"}, {"i"})->add_attribute();
  cast->set_name("to");
  cast->set_type(onnx::AttributeProto::INT);
  cast->set_i(onnx::TensorProto::INT32);
  auto* keep = node(m, "ReduceSum", {"x"}, {"s"})->add_attribute();
  keep->set_name("keepdims");
  keep->set_type(onnx::AttributeProto::INT);
  keep->set_i(0);
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {4});
  declare(g->add_output(), "i", onnx::TensorProto::INT32, {4});
  declare(g->add_output(), "s", onnx::TensorProto::FLOAT, {});
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<float>({4}, {1.75f, -2.5f, 3, 40}));
  tensors.insert(ix(2), empty_tensor<std::int32_t>(UnlabeledShape{{4}}));
  tensors.insert(ix(3), empty_tensor<float>(npu_ir_common::DynamicShape::undetermined(0)));
  tensors.insert(ix(9), model_tensor(m.SerializeAsString()));

  auto out = run(onnx_op({ix(1)}, {ix(2), ix(3)}, ix(9)), tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(values_of<std::int32_t>((*out)[0].buffer), (std::vector<std::int32_t>{1, -2, 3, 40}));
  EXPECT_FALSE((*out)[0].shape);
  EXPECT_EQ(values_of<float>((*out)[1].buffer), std::vector<float>{42.25f});
  EXPECT_EQ((*out)[1].shape, TensorShape(npu_ir_common::DynamicShape::determined({})));
}

TEST(OnnxRuntimeRoute, DynamicDimensionGivesADeterminedDynamicShape) {
  auto m = empty_model();
  node(m, "Relu", {"x"}, {"y"});
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {"n", 2});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {"n", 2});
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<float>({3, 2}, {-1, 2, -3, 4, -5, 6}));
  tensors.insert(ix(2), empty_tensor<float>(npu_ir_common::DynamicShape::undetermined(2)));
  tensors.insert(ix(9), model_tensor(m.SerializeAsString()));
  auto out = run(onnx_op({ix(1)}, {ix(2)}, ix(9)), tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ((*out)[0].shape, TensorShape(npu_ir_common::DynamicShape::determined({3, 2})));
  EXPECT_EQ(values_of<float>((*out)[0].buffer), (std::vector<float>{0, 2, 0, 4, 0, 6}));
}

// Declares `name` as a float tensor of `rank` dynamic dimensions.
void declare_dynamic(onnx::ValueInfoProto* v, const std::string& name, std::size_t rank) {
  v->set_name(name);
  auto* t = v->mutable_type()->mutable_tensor_type();
  t->set_elem_type(onnx::TensorProto::FLOAT);
  auto* shape = t->mutable_shape();
  for (std::size_t i = 0; i < rank; ++i) shape->add_dim()->set_dim_param("d" + std::to_string(i));
}

TEST(OnnxRuntimeRoute, InputsAndOutputsOfAnyRankKeepTheirSizes) {
  // Ranks around the eight axes a run keeps on its stack, and a scalar.
  for (std::size_t rank : {0u, 1u, 8u, 9u, 12u}) {
    auto m = empty_model();
    node(m, "Relu", {"x"}, {"y"});
    declare_dynamic(m.mutable_graph()->add_input(), "x", rank);
    declare_dynamic(m.mutable_graph()->add_output(), "y", rank);
    // Sizes 2, 1, 3, 1, 1, ... so that every axis can be told apart.
    std::vector<std::uint64_t> sizes(rank, 1);
    if (rank > 0) sizes[0] = 2;
    if (rank > 2) sizes[2] = 3;
    std::uint64_t volume = 1;
    for (auto s : sizes) volume *= s;
    std::vector<float> x, relu;
    for (std::uint64_t i = 0; i < volume; ++i) {
      x.push_back(i % 2 == 0 ? -static_cast<float>(i) : static_cast<float>(i));
      relu.push_back(i % 2 == 0 ? 0.0f : static_cast<float>(i));
    }
    // The input's sizes as plain ones and as tagged axes (as inputs copied
    // through device memory carry them).
    for (bool tagged : {false, true}) {
      SCOPED_TRACE(tagged ? "tagged" : "unlabeled");
      TensorMap tensors;
      tensors.insert(ix(1), tensor_of<float>(sizes, x));
      if (tagged) {
        std::vector<npu_ir_common::AxisTagSize> axes;
        for (std::uint64_t s : sizes) axes.push_back({npu_ir_common::AxisTag::none(), s});
        tensors[ix(1)].set_shape(npu_ir_common::TaggedShape(std::move(axes)));
      }
      tensors.insert(ix(2), empty_tensor<float>(npu_ir_common::DynamicShape::undetermined(rank)));
      tensors.insert(ix(9), model_tensor(m.SerializeAsString()));
      SubModelCache cache;
      for (SubModelCache* c : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
        auto out = run(onnx_op({ix(1)}, {ix(2)}, ix(9)), tensors, c);
        ASSERT_TRUE(out) << "rank " << rank << ": " << out.error().to_string();
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ((*out)[0].shape, TensorShape(npu_ir_common::DynamicShape::determined(sizes)))
            << "rank " << rank;
        EXPECT_EQ(values_of<float>((*out)[0].buffer), relu) << "rank " << rank;
      }
    }
  }
}

TEST(OnnxRuntimeRoute, UnlistedOutputsAreDroppedAndMissingReceiversReportedAfterTheRun) {
  // y = relu(x) as a float, h = x as float16 (a type that cannot come back).
  auto m = empty_model();
  node(m, "Relu", {"x"}, {"y"});
  auto* cast = node(m, "Cast", {"x"}, {"h"})->add_attribute();
  cast->set_name("to");
  cast->set_type(onnx::AttributeProto::INT);
  cast->set_i(onnx::TensorProto::FLOAT16);
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {4});
  declare(g->add_output(), "y", onnx::TensorProto::FLOAT, {4});
  declare(g->add_output(), "h", onnx::TensorProto::FLOAT16, {4});
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<float>({4}, {-1, 2, -3, 4}));
  tensors.insert(ix(2), empty_tensor<float>(UnlabeledShape{{4}}));
  tensors.insert(ix(9), model_tensor(m.SerializeAsString()));
  SubModelCache cache;
  for (SubModelCache* c : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
    // Every output is read back, the unlisted one too: its type fails the
    // operator before the receivers are looked at.
    EXPECT_EQ(error_of(onnx_op({ix(1)}, {ix(2)}, ix(9)), tensors, c),
              "not implemented: ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16");
    EXPECT_EQ(error_of(onnx_op({ix(1)}, {ix(5)}, ix(9)), tensors, c),
              "not implemented: ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16");
  }

  // Without the float16 output: the unlisted second output is dropped, and
  // a receiver missing from the map fails the run with its index.
  auto two = empty_model();
  node(two, "Relu", {"x"}, {"y"});
  node(two, "Neg", {"x"}, {"n"});
  declare(two.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT, {4});
  declare(two.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT, {4});
  declare(two.mutable_graph()->add_output(), "n", onnx::TensorProto::FLOAT, {4});
  tensors.insert(ix(9), model_tensor(two.SerializeAsString()));
  tensors.insert(ix(3), empty_tensor<float>(UnlabeledShape{{4}}));
  for (SubModelCache* c : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
    auto first = run(onnx_op({ix(1)}, {ix(2)}, ix(9)), tensors, c);
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].index, ix(2));
    EXPECT_EQ(values_of<float>((*first)[0].buffer), (std::vector<float>{0, 2, 0, 4}));
    auto both = run(onnx_op({ix(1)}, {ix(3), ix(2)}, ix(9)), tensors, c);
    ASSERT_TRUE(both) << both.error().to_string();
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0].index, ix(3));
    EXPECT_EQ(values_of<float>((*both)[1].buffer), (std::vector<float>{1, -2, 3, -4}));
    EXPECT_EQ(error_of(onnx_op({ix(1)}, {ix(2), ix(6)}, ix(9)), tensors, c),
              "no tensor exists for 6");
    EXPECT_EQ(error_of(onnx_op({ix(1)}, {ix(7), ix(6)}, ix(9)), tensors, c),
              "no tensor exists for 7");
  }
}

TEST(OnnxRuntimeRoute, OverridableInitializerTakesNoOperatorInput) {
  auto m = empty_model();
  node(m, "Add", {"x", "w"}, {"t"});
  node(m, "Add", {"t", "y"}, {"z"});
  auto* g = m.mutable_graph();
  declare(g->add_input(), "x", onnx::TensorProto::FLOAT, {2});
  declare(g->add_input(), "w", onnx::TensorProto::FLOAT, {2});
  declare(g->add_input(), "y", onnx::TensorProto::FLOAT, {2});
  declare(g->add_output(), "z", onnx::TensorProto::FLOAT, {2});
  auto* w = g->add_initializer();
  w->set_name("w");
  w->set_data_type(onnx::TensorProto::FLOAT);
  w->add_dims(2);
  w->add_float_data(100);
  w->add_float_data(200);
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<float>({2}, {1, 2}));
  tensors.insert(ix(2), tensor_of<float>({2}, {10, 20}));
  tensors.insert(ix(3), empty_tensor<float>(UnlabeledShape{{2}}));
  tensors.insert(ix(9), model_tensor(m.SerializeAsString()));
  auto out = run(onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9)), tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<float>((*out)[0].buffer), (std::vector<float>{111, 222}));
}

// Outputs of declared static type are written by the run into storage of
// their own; what it cannot write there (an output the run does not give
// its declared dimensions, one ONNX Runtime hands back from its inputs or
// initializers, one of dynamic shape) comes out as before.
TEST(OnnxRuntimeRoute, OutputsOfEveryDeclarationComeOutWhole) {
  const std::vector<float> x{-1, 2, -3, 4, -5, 6};
  const std::vector<float> relu{0, 2, 0, 4, 0, 6};
  const std::vector<float> neg{1, -2, 3, -4, 5, -6};
  constexpr auto F = onnx::TensorProto::FLOAT;
  const TensorShape plain = UnlabeledShape{{2, 3}};
  const TensorShape open = npu_ir_common::DynamicShape::undetermined(2);
  struct Out {
    const char* name;
    std::vector<Dim> declared;  // in the model
    TensorShape tensor;         // the operator's output tensor
    std::vector<float> values;
    std::optional<std::vector<std::uint64_t>> sizes;  // reported for an open tensor
  };
  struct Case {
    const char* what;
    std::vector<Dim> x_dims;
    std::vector<Out> outs;
    std::vector<std::int64_t> shape_input;  // fed to a Reshape into "r" when set
  };
  const std::vector<Case> cases = {
      {"two static outputs, one into an open tensor",
       {2, 3},
       {{"a", {2, 3}, plain, relu, {}}, {"n", {2, 3}, open, neg, std::vector<std::uint64_t>{2, 3}}},
       {}},
      {"an output not of its declared dimensions beside a static one",
       {2, 3},
       {{"r", {2, 3}, open, x, std::vector<std::uint64_t>{3, 2}}, {"a", {2, 3}, plain, relu, {}}},
       {3, 2}},
      {"the fed input as an output",
       {2, 3},
       {{"x", {2, 3}, plain, x, {}}, {"a", {2, 3}, plain, relu, {}}},
       {}},
      {"an initializer as an output",
       {2, 3},
       {{"w", {2}, UnlabeledShape{{2}}, {100, 200}, {}}, {"a", {2, 3}, plain, relu, {}}},
       {}},
      {"a dynamic output beside a static one",
       {"n", 3},
       {{"a", {"n", 3}, open, relu, std::vector<std::uint64_t>{2, 3}},
        {"s", {1, 1}, UnlabeledShape{{1, 1}}, {3}, {}}},
       {}},
  };
  for (const Case& c : cases) {
    auto m = empty_model();
    auto* g = m.mutable_graph();
    declare(g->add_input(), "x", F, c.x_dims);
    TensorMap tensors;
    tensors.insert(ix(1), tensor_of<float>({2, 3}, x));
    std::vector<TensorIndex> inputs{ix(1)};
    if (!c.shape_input.empty()) {
      declare(g->add_input(), "shape", onnx::TensorProto::INT64, {2});
      tensors.insert(ix(2), tensor_of<std::int64_t>({2}, c.shape_input));
      inputs.push_back(ix(2));
      node(m, "Reshape", {"x", "shape"}, {"r"});
    }
    node(m, "Relu", {"x"}, {"a"});
    node(m, "Neg", {"x"}, {"n"});
    node(m, "ReduceSum", {"x"}, {"s"});
    std::vector<TensorIndex> outputs;
    for (std::size_t i = 0; i < c.outs.size(); ++i) {
      if (c.outs[i].name == std::string_view("w")) {
        auto* w = g->add_initializer();
        w->set_name("w");
        w->set_data_type(F);
        w->add_dims(2);
        w->add_float_data(100);
        w->add_float_data(200);
      }
      declare(g->add_output(), c.outs[i].name, F, c.outs[i].declared);
      outputs.push_back(ix(10 + i));
      tensors.insert(outputs.back(), empty_tensor<float>(c.outs[i].tensor));
    }
    tensors.insert(ix(9), model_tensor(m.SerializeAsString()));
    SubModelCache cache;
    std::vector<std::vector<OperatorOutput>> kept;
    for (SubModelCache* cached : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
      auto out = run(onnx_op(inputs, outputs, ix(9)), tensors, cached);
      ASSERT_TRUE(out) << c.what << ": " << out.error().to_string();
      kept.push_back(std::move(*out));
    }
    // Each run's outputs are its own: a later run writes none of them.
    for (const auto& out : kept) {
      ASSERT_EQ(out.size(), c.outs.size()) << c.what;
      for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(values_of<float>(out[i].buffer), c.outs[i].values) << c.what << " " << i;
        if (c.outs[i].sizes) {
          EXPECT_EQ(out[i].shape,
                    TensorShape(npu_ir_common::DynamicShape::determined(*c.outs[i].sizes)))
              << c.what << " " << i;
        } else {
          EXPECT_FALSE(out[i].shape) << c.what << " " << i;
        }
      }
    }
    EXPECT_FALSE(kept[1][0].buffer.shares_storage_with(kept[2][0].buffer)) << c.what;
  }
}

// An output copied out of ONNX Runtime's memory (declared dynamic) comes
// out in page-aligned storage of the shared pool from 64 KiB on, a smaller
// one in exact storage; one declared static is written where it stays.
// Outputs held at once never share storage, and storage given back serves
// later runs whole.
TEST(OnnxRuntimeRoute, LargeCopiedOutputsComeOutInPageAlignedStorage) {
  constexpr std::uint64_t kLarge = (std::uint64_t{64} << 10) / sizeof(float);
  for (bool dynamic : {false, true}) {
    for (std::uint64_t n : {std::uint64_t{6}, kLarge - 1, kLarge, std::uint64_t{50000}}) {
      const std::string what = std::to_string(n) + (dynamic ? " floats, dynamic" : " floats");
      std::vector<float> x(n);
      for (std::uint64_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 1000) - 500.0f;
      std::vector<float> negated(n);
      std::transform(x.begin(), x.end(), negated.begin(), [](float v) { return -v; });
      auto m = empty_model();
      const Dim dim = dynamic ? Dim("n") : Dim(static_cast<std::int64_t>(n));
      declare(m.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT, {dim});
      declare(m.mutable_graph()->add_output(), "y", onnx::TensorProto::FLOAT, {dim});
      node(m, "Neg", {"x"}, {"y"});
      TensorMap tensors;
      tensors.insert(ix(1), tensor_of<float>({n}, x));
      tensors.insert(ix(2), dynamic
                                ? empty_tensor<float>(npu_ir_common::DynamicShape::undetermined(1))
                                : empty_tensor<float>(UnlabeledShape{{n}}));
      tensors.insert(ix(9), model_tensor(m.SerializeAsString()));
      const OperatorOption op = onnx_op({ix(1)}, {ix(2)}, ix(9));
      SubModelCache cache;
      for (int round = 0; round < 2; ++round) {
        std::vector<npu_ir_common::Buffer> kept;
        for (int run_index = 0; run_index < 3; ++run_index) {
          auto out = run(op, tensors, &cache);
          ASSERT_TRUE(out) << what << ": " << out.error().to_string();
          ASSERT_EQ(out->size(), 1u);
          const npu_ir_common::Buffer& y = (*out)[0].buffer;
          EXPECT_EQ(values_of<float>(y), negated) << what << ", run " << run_index;
          if (dynamic && n >= kLarge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(y.data()) % 4096, 0u) << what;
          }
          for (const auto& earlier : kept) EXPECT_NE(y.data(), earlier.data()) << what;
          kept.push_back(std::move((*out)[0].buffer));
        }
      }
    }
  }
}

// A run that fails with an output declared static fails as it does with
// the output declared dynamic: ONNX Runtime's message and code.
TEST(OnnxRuntimeRoute, FailingRunWithStaticOutputsGivesOnnxRuntimesError) {
  auto error_with_output = [](std::initializer_list<Dim> declared) {
    auto m = empty_model();
    node(m, "Reshape", {"x", "shape"}, {"r"});
    declare(m.mutable_graph()->add_input(), "x", onnx::TensorProto::FLOAT, {6});
    declare(m.mutable_graph()->add_input(), "shape", onnx::TensorProto::INT64, {2});
    declare(m.mutable_graph()->add_output(), "r", onnx::TensorProto::FLOAT, declared);
    TensorMap tensors;
    tensors.insert(ix(1), tensor_of<float>({6}, std::vector<float>(6, 1.0f)));
    tensors.insert(ix(2), tensor_of<std::int64_t>({2}, {4, 2}));  // 8 elements of 6
    tensors.insert(ix(3), empty_tensor<float>(UnlabeledShape{{2, 3}}));
    tensors.insert(ix(9), model_tensor(m.SerializeAsString()));
    auto out = run(onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9)), tensors);
    EXPECT_FALSE(out);
    if (out) return std::string();
    EXPECT_NE(out.error().source(), nullptr);
    return out.error().to_string() + " / " +
           (out.error().source() ? out.error().source()->to_string() : "");
  };
  const std::string dynamic = error_with_output({"a", "b"});
  EXPECT_NE(dynamic.find("Reshape"), std::string::npos) << dynamic;
  // ONNX Runtime logs the failure once, as for the plain run, through the
  // runtime's log and not to standard error.
  ::testing::internal::CaptureStderr();
  std::string declared;
  std::vector<oskavel_telemetry::CapturedEvent> events;
  {
    auto capture = oskavel_telemetry::ScopedCapture::all_threads();
    declared = error_with_output({2, 3});
    events = capture->events();
  }
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(declared, dynamic);
  EXPECT_EQ(stderr_text, "");
  std::size_t lines = 0;
  for (const auto& e : events)
    if (e.target == "onnxruntime" && e.message.find("Non-zero status code") != std::string::npos) {
      EXPECT_EQ(e.level, oskavel_telemetry::Level::Error) << e.message;
      ++lines;
    }
  EXPECT_EQ(lines, 1u);
}

template <typename T>
void round_trip(std::vector<T> values, std::int32_t code = onnxrt::ElementCode<T>::value) {
  TensorMap tensors;
  const std::uint64_t n = values.size();
  tensors.insert(ix(1), tensor_of<T>({n}, values));
  tensors.insert(ix(2), empty_tensor<T>(UnlabeledShape{{n}}));
  tensors.insert(ix(9), model_tensor(identity_model(code, static_cast<std::int64_t>(n))));
  auto out = run(onnx_op({ix(1)}, {ix(2)}, ix(9)), tensors);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<T>((*out)[0].buffer), values);
  EXPECT_FALSE((*out)[0].buffer.shares_storage_with(tensors[ix(1)].buffer()));  // a copy
}

TEST(OnnxRuntimeRoute, EachElementTypeRoundTrips) {
  round_trip<float>({1.5f, -0.0f, 3e38f});
  round_trip<std::uint8_t>({0, 7, 255});
  round_trip<std::int8_t>({-128, 0, 127});
  round_trip<std::int32_t>({-2147483647 - 1, 5, 2147483647});
  round_trip<std::int64_t>({-(std::int64_t{1} << 62), 9});
  round_trip<std::uint8_t>({1, 0, 1}, onnxrt::ElementCode<bool>::value);
}

TEST(OnnxRuntimeRoute, ChecksBeforeRunningWithTheirTexts) {
  const std::string add2x3 = add_model(onnx::TensorProto::FLOAT, {2, 3});
  auto map_with = [](const std::string& model, std::vector<std::uint64_t> sizes) {
    TensorMap tensors;
    std::uint64_t volume = 1;
    for (auto s : sizes) volume *= s;
    tensors.insert(ix(1), tensor_of<float>(sizes, std::vector<float>(volume, 1.0f)));
    tensors.insert(ix(2), tensor_of<float>(sizes, std::vector<float>(volume, 2.0f)));
    tensors.insert(ix(3), empty_tensor<float>(UnlabeledShape{sizes}));
    tensors.insert(ix(4), empty_tensor<float>(UnlabeledShape{sizes}));
    tensors.insert(ix(9), model_tensor(model));
    return tensors;
  };
  const OperatorOption add = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  EXPECT_EQ(error_of(add, map_with(add2x3, {3, 2})),
            "UnlabeledShape { inner: UnlabeledShape { sizes: [3, 2] } } is not compatitble shape "
            "with [2, 3]");
  EXPECT_EQ(error_of(add, map_with(add2x3, {6})),
            "UnlabeledShape { inner: UnlabeledShape { sizes: [6] } } is not compatitble shape with "
            "[2, 3]");
  EXPECT_EQ(error_of(onnx_op({ix(1)}, {ix(3)}, ix(9)), map_with(add2x3, {2, 3})),
            "the model takes 2 inputs but the operator gives 1");
  EXPECT_EQ(error_of(onnx_op({ix(1), ix(2)}, {ix(3), ix(4)}, ix(9)), map_with(add2x3, {2, 3})),
            "the model has 1 outputs but the operator lists 2");
  EXPECT_EQ(error_of(add, map_with(add_model(onnx::TensorProto::FLOAT16, {6}), {6})),
            "not implemented: ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16");

  // Byte tensors fed to float inputs of any size: the bytes must be whole
  // elements, and as many as the sizes need (ONNX Runtime checks that).
  TensorMap odd = map_with(add_model(onnx::TensorProto::FLOAT, {"n"}), {7});
  odd.insert(ix(1), tensor_of<std::uint8_t>({7}, {1, 2, 3, 4, 5, 6, 7}));
  odd.insert(ix(2), tensor_of<std::uint8_t>({7}, {1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(error_of(add, odd), "a buffer of 7 bytes holds no whole number of 4-byte elements");
  odd.insert(ix(1), tensor_of<std::uint8_t>({4}, {1, 2, 3, 4}));
  odd.insert(ix(2), tensor_of<std::uint8_t>({4}, {1, 2, 3, 4}));
  auto short_buffer = run(add, odd);
  ASSERT_FALSE(short_buffer);
  ASSERT_NE(short_buffer.error().source(), nullptr);
  EXPECT_EQ(short_buffer.error().source()->to_string(), "ORT_INVALID_ARGUMENT");

  // Operator inputs beyond the model's are ignored.
  auto extra = run(onnx_op({ix(1), ix(2), ix(1)}, {ix(3)}, ix(9)), map_with(add2x3, {2, 3}));
  ASSERT_TRUE(extra) << extra.error().to_string();
  EXPECT_EQ(values_of<float>((*extra)[0].buffer), std::vector<float>(6, 3.0f));
}

TEST(OnnxRuntimeRoute, GarbageModelFailsWithOnnxRuntimesMessageAlone) {
  TensorMap tensors = add_map();
  tensors.insert(ix(9), model_tensor("definitely not a model"));
  SubModelCache cache;
  for (SubModelCache* c : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
    auto out = run(onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9)), tensors, c);
    ASSERT_FALSE(out);
    EXPECT_FALSE(out.error().to_string().empty());
    EXPECT_EQ(out.error().to_string().find("ORT_"), std::string::npos);
    ASSERT_NE(out.error().source(), nullptr);
    EXPECT_EQ(out.error().source()->to_string(), "ORT_INVALID_PROTOBUF");  // code 7
  }
  EXPECT_EQ(cache.size(), 1u);  // the failure is kept, not rebuilt
}

TEST(OnnxRuntimeRoute, CacheKeysByStorageAndHoldsIt) {
  TensorMap tensors = add_map();
  const OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  SubModelCache cache;
  ASSERT_TRUE(run(op, tensors, &cache));
  // A copy of the map shares the model's storage: no second build.
  TensorMap copy = tensors;
  ASSERT_TRUE(run(op, copy, &cache));
  EXPECT_EQ(cache.size(), 1u);
  // The same bytes in other storage are another entry; a different model
  // with equal bytes in use never hits the first one.
  copy.insert(ix(9), model_tensor(add_model(onnx::TensorProto::FLOAT, {16})));
  ASSERT_TRUE(run(op, copy, &cache));
  EXPECT_EQ(cache.size(), 2u);
  // The cache keeps the storage alive after the map lets it go.
  const std::uint64_t holders = tensors[ix(9)].buffer().holder_count();
  EXPECT_GE(holders, 2u);
}

TEST(OnnxRuntimeRoute, AlternatingModelsEachRunTheirOwnCachedSession) {
  // x + y and x - y over the same inputs, in one cache, taking turns.
  auto sub = empty_model();
  node(sub, "Sub", {"x", "y"}, {"z"});
  for (const char* name : {"x", "y"})
    declare(sub.mutable_graph()->add_input(), name, onnx::TensorProto::FLOAT, {16});
  declare(sub.mutable_graph()->add_output(), "z", onnx::TensorProto::FLOAT, {16});
  const TensorMap adds = add_map();
  TensorMap subs = add_map();
  subs.insert(ix(9), model_tensor(sub.SerializeAsString()));
  const std::vector<float> x = values_of<float>(adds[ix(1)].buffer());
  const std::vector<float> y = values_of<float>(adds[ix(2)].buffer());
  std::vector<float> sum, difference;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum.push_back(x[i] + y[i]);
    difference.push_back(x[i] - y[i]);
  }
  const OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  SubModelCache cache;
  for (int turn = 0; turn < 6; ++turn) {
    const bool adding = turn % 3 != 1;  // add, subtract, add, add, subtract, add
    auto out = run(op, adding ? adds : subs, &cache);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(values_of<float>((*out)[0].buffer), adding ? sum : difference) << "turn " << turn;
  }
  EXPECT_EQ(cache.size(), 2u);
}

TEST(OnnxRuntimeRoute, EightThreadsShareOneCachedSession) {
  const TensorMap tensors = add_map();
  const OperatorOption op = onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9));
  const auto expected = values_of<float>((*run(op, tensors))[0].buffer);
  SubModelCache cache;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        auto out = run(op, tensors, &cache);
        if (!out || values_of<float>((*out)[0].buffer) != expected) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.size(), 1u);
}

// Sub-model sessions run their operators on the calling thread: CPU tasks
// already run side by side on the blocking pool, and a pool of ONNX
// Runtime's own in every session (a thread per core) would multiply the
// process's threads by the models it holds. A thread joined by an earlier
// test may still be listed for a moment (longer on a loaded machine), so
// the check compares ids, not counts. ONNX Runtime's telemetry uploads,
// whose threads start at their own times, are off (telemetry_off.h).
TEST(OnnxRuntimeRoute, CachedSessionsStartNoThreads) {
  using npu_utils::testing::thread_ids;
  TensorMap tensors = add_map();
  SubModelCache cache;
  // The first session brings up the environment and whatever it starts.
  ASSERT_TRUE(run(onnx_op({ix(1), ix(2)}, {ix(3)}, ix(9)), tensors, &cache));
  const auto before = thread_ids();
  for (std::uint64_t m = 10; m < 14; ++m) {
    tensors.insert(ix(m), model_tensor(add_model(onnx::TensorProto::FLOAT, {16})));
    auto out = run(onnx_op({ix(1), ix(2)}, {ix(3)}, ix(m)), tensors, &cache);
    ASSERT_TRUE(out) << out.error().to_string();
  }
  EXPECT_EQ(cache.size(), 5u);
  std::vector<std::string> started;
  std::ranges::set_difference(thread_ids(), before, std::back_inserter(started));
  std::string names;
  for (const auto& id : started) names += " " + id + ":" + npu_utils::testing::thread_name(id);
  EXPECT_TRUE(started.empty()) << "threads started:" << names;
}

}  // namespace
