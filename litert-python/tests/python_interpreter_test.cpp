// The Python TFLite backend with the real interpreter, in a test binary that
// embeds Python: float ADD through the entry (cached and not) against the
// formula and the interpreter called directly, an output declared without
// sizes resolved by the interpreter, a model it cannot build, four threads on
// one cached model.
// (Models are written with the flatbuffer builder of our schema subset.)
// The test drives Python through its C API: pybind11's headers would cost
// this file more than half its compile time, for a few calls.
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "litert-python/src/python_interpreter.h"
#include "npu-executor-common/src/operator/calculate/execute_operator.h"
#include "npu-executor-common/src/operator/calculate/sub_model_cache.h"
#include "npu-executor-common/tests/fixture.h"
#include "npu-ir/tests/tflite/model_builder.h"
#include "oskavel-telemetry/src/capture.h"

namespace {

using namespace npu_executor;
using namespace npu_executor::testing;
using npu_ir::OperatorOption;

constexpr std::int32_t kAdd = 0;

// y = a + b over [1, 4] floats; `y_shape` is what the file declares for y.
std::string add_model(std::vector<std::int32_t> y_shape = {1, 4}, std::string custom = "") {
  npu_ir::tflite::testing::ModelSpec spec;
  spec.operator_codes = {{static_cast<std::int8_t>(custom.empty() ? kAdd : 32),
                          custom.empty() ? kAdd : 32, custom, 1}};
  npu_ir::tflite::SubgraphInfo g;
  g.name = "main";
  g.tensors = {{"a", {1, 4}, 0, 0}, {"b", {1, 4}, 0, 0}, {"y", std::move(y_shape), 0, 0}};
  g.inputs = {0, 1};
  g.outputs = {2};
  g.operators = {{0, {0, 1}, {2}}};
  spec.subgraphs = std::vector{g};
  spec.buffers = std::vector<std::vector<std::uint8_t>>{{}};
  const auto bytes = npu_ir::tflite::testing::build(spec);
  return std::string(bytes.begin(), bytes.end());
}

TensorMap add_tensors(const std::string& model) {
  TensorMap m;
  m.insert(ix(1), tensor_of<float>({1, 4}, {1.5f, -2, 3, 1e30f}));
  m.insert(ix(2), tensor_of<float>({1, 4}, {0.25f, 2, -7, 1e30f}));
  m.insert(ix(3), empty_tensor<float>(UnlabeledShape{{1, 4}}));
  m.insert(ix(9), model_tensor(model));
  return m;
}

npu_ir::op::Tflite add_op() {
  npu_ir::op::Tflite op;
  op.inputs = {ix(1), ix(2)};
  op.outputs = {ix(3)};
  op.model = ix(9);
  return op;
}

// What the interpreter itself answers for the model's y, called from Python
// with the inputs of `m`; empty when the script fails.
std::vector<float> add_directly(const std::string& model, const TensorMap& m) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* content = PyBytes_FromStringAndSize(model.data(), std::ssize(model));
  PyDict_SetItemString(globals, "model", content);
  Py_DECREF(content);
  for (int i = 0; i < 2; ++i) {
    PyObject* values = PyList_New(0);
    for (float v : values_of<float>(m[ix(i + 1)].buffer())) {
      PyObject* item = PyFloat_FromDouble(v);
      PyList_Append(values, item);
      Py_DECREF(item);
    }
    PyDict_SetItemString(globals, i == 0 ? "a" : "b", values);
    Py_DECREF(values);
  }
  PyObject* ran = PyRun_String(
      "import numpy as np\n"
      "from ai_edge_litert.interpreter import Interpreter\n"
      "interpreter = Interpreter(model_content=model)\n"
      "interpreter.allocate_tensors()\n"
      "interpreter.set_tensor(0, np.array(a, 'float32').reshape(1, 4))\n"
      "interpreter.set_tensor(1, np.array(b, 'float32').reshape(1, 4))\n"
      "interpreter.invoke()\n"
      "y = interpreter.get_tensor(2).flatten().tolist()\n",
      Py_file_input, globals, globals);
  std::vector<float> y;
  if (ran == nullptr) {
    PyErr_Print();
  } else {
    PyObject* list = PyDict_GetItemString(globals, "y");  // borrowed
    for (Py_ssize_t i = 0; list != nullptr && i < PyList_Size(list); ++i)
      y.push_back(static_cast<float>(PyFloat_AsDouble(PyList_GetItem(list, i))));
  }
  Py_XDECREF(ran);
  Py_DECREF(globals);
  return y;
}

class PythonTflite : public ::testing::Test {
 protected:
  PythonTflite() : guard_(litert_python::install_python_tflite_backend()) {}
  npu_utils::Setting<std::shared_ptr<const TfliteBackend>>::ScopedOverride guard_;
};

TEST_F(PythonTflite, FloatAddEqualsFormulaAndTheInterpreterCachedOrNot) {
  const std::string model = add_model();
  const TensorMap tensors = add_tensors(model);
  const std::vector<float> expected{1.75f, 0, -4, 2e30f};
  EXPECT_EQ(add_directly(model, tensors), expected);
  SubModelCache cache;
  std::vector<Buffer> kept;
  for (SubModelCache* c : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
    auto out = execute_operator(add_op(), tensors, {.sub_models = c});
    ASSERT_TRUE(out) << out.error().to_string();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].index, ix(3));
    EXPECT_EQ(values_of<float>((*out)[0].buffer), expected);
    kept.push_back((*out)[0].buffer);
  }
  EXPECT_EQ(cache.idle_tflite_interpreters(tensors[ix(9)].buffer()), 1u);
  // A later run of the same interpreter leaves the outputs it handed out
  // as they were: they are the caller's, not views of its tensors.
  TensorMap other = tensors;
  other.insert(ix(1), tensor_of<float>({1, 4}, {1, 1, 1, 1}));
  auto out = execute_operator(add_op(), other, {.sub_models = &cache});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(values_of<float>((*out)[0].buffer), (std::vector<float>{1.25f, 3, -6, 1e30f}));
  for (const Buffer& buffer : kept) EXPECT_EQ(values_of<float>(buffer), expected);
}

// a (scale 0.5, zero -2) + b (0.25, 3) into y (0.5, 1), each [1, 4] Int8.
TEST_F(PythonTflite, Int8AddEqualsTheFormula) {
  std::ifstream file(std::string(LITERT_TEST_MODELS) + "/add_int8.tflite", std::ios::binary);
  const std::string model((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(model.empty());
  const std::vector<std::int8_t> a{-2, 8, 0, 127}, b{3, 15, -13, 126};
  std::vector<std::int8_t> expected;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double sum = (a[i] + 2) * 0.5 + (b[i] - 3) * 0.25;
    expected.push_back(
        static_cast<std::int8_t>(std::clamp(std::lround(sum / 0.5) + 1, -128L, 127L)));
  }
  EXPECT_EQ(expected, (std::vector<std::int8_t>{1, 17, -5, 127}));
  TensorMap tensors;
  tensors.insert(ix(1), tensor_of<std::int8_t>({1, 4}, a));
  tensors.insert(ix(2), tensor_of<std::int8_t>({1, 4}, b));
  tensors.insert(ix(3), empty_tensor<std::int8_t>(UnlabeledShape{{1, 4}}));
  tensors.insert(ix(9), model_tensor(model));
  SubModelCache cache;
  for (SubModelCache* c : {static_cast<SubModelCache*>(nullptr), &cache, &cache}) {
    auto out = execute_operator(add_op(), tensors, {.sub_models = c});
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(values_of<std::int8_t>((*out)[0].buffer), expected);
  }
}

TEST_F(PythonTflite, OutputDeclaredWithoutSizesIsResolved) {
  const TensorMap tensors = add_tensors(add_model({}));
  auto out = execute_operator(add_op(), tensors, {});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ((*out)[0].buffer.len(), 16u);
}

TEST_F(PythonTflite, UnresolvedOperatorAndWrongSizes) {
  // The interpreter resolves operators when it allocates its tensors; its
  // own words name the operator and the node.
  const std::string unresolved =
      execute_operator(add_op(), add_tensors(add_model({1, 4}, "Frob")), {}).error().to_string();
  EXPECT_TRUE(unresolved.starts_with("failed to allocate tensors: ")) << unresolved;
  EXPECT_NE(unresolved.find("unresolved custom op: Frob"), std::string::npos) << unresolved;
  EXPECT_NE(unresolved.find("Node number 0 (Frob) failed to prepare"), std::string::npos)
      << unresolved;
  EXPECT_EQ(unresolved.find('\n'), std::string::npos) << unresolved;
  TensorMap tensors = add_tensors(add_model());
  tensors.insert(ix(2), tensor_of<float>({3}, {1, 2, 3}));
  EXPECT_EQ(execute_operator(add_op(), tensors, {}).error().to_string(),
            "input tensor#1(16B) has given invalid buffer(12B)");
}

TEST_F(PythonTflite, FourThreadsShareOneCachedModel) {
  const TensorMap tensors = add_tensors(add_model());
  SubModelCache cache;
  std::atomic<int> wrong{0};
  {
    // The threads take the GIL call by call.
    PyThreadState* released = PyEval_SaveThread();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          auto out = execute_operator(add_op(), tensors, {.sub_models = &cache});
          if (!out || values_of<float>((*out)[0].buffer) != std::vector<float>{1.75f, 0, -4, 2e30f})
            ++wrong;
        }
      });
    for (auto& t : threads) t.join();
    PyEval_RestoreThread(released);
  }
  EXPECT_EQ(wrong.load(), 0);
  const auto idle = cache.idle_tflite_interpreters(tensors[ix(9)].buffer());
  EXPECT_GE(idle, 1u);
  EXPECT_LE(idle, 4u);
}

TEST_F(PythonTflite, ModelReaderTakesTheResolvedSizes) {
  const std::string model = add_model({});
  oskavel_telemetry::ScopedCapture capture;
  auto read = npu_ir::tflite::load_model(
      std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()),
      litert_python::PythonInterpreterBuilder());
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->subgraph.tensors[2].shape, (std::vector<std::int32_t>{1, 4}));
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "npu_ir::tflite");
  EXPECT_EQ(events[0].message, "shape([]) of tensor#2 is adjusted to [1, 4]");
}

TEST_F(PythonTflite, FailsWithoutWaitingOnceThePythonHasEnded) {
  const TensorMap tensors = add_tensors(add_model());
  SubModelCache cache;
  ASSERT_TRUE(execute_operator(add_op(), tensors, {.sub_models = &cache}));
  // In a child: Python ends, then the cached interpreter and a new build are
  // asked for work; both must answer at once.
  EXPECT_EXIT(
      {
        Py_FinalizeEx();
        auto cached = execute_operator(add_op(), tensors, {.sub_models = &cache});
        auto fresh = execute_operator(add_op(), tensors, {});
        const bool ok = !cached && cached.error().to_string() == "Python is not running" &&
                        !fresh && fresh.error().to_string() == "Python is not running";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

int main(int argc, char** argv) {
  Py_Initialize();
  PyObject* site = PyImport_ImportModule("site");
  PyObject* added = site == nullptr
                        ? nullptr
                        : PyObject_CallMethod(site, "addsitedir", "s", LITERT_SITE_PACKAGES);
  if (added == nullptr) {
    PyErr_Print();
    return 1;
  }
  Py_DECREF(added);
  Py_DECREF(site);
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  return Py_FinalizeEx() < 0 ? 1 : failed;
}
