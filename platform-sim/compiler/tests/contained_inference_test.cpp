// The ONNX library's shape inference in a helper process: a model on which
// the library itself faults is refused with the signal, and the next model
// is inferred by a new helper. Each case runs in a child (the helper is set
// once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "platform-sim/compiler/src/contained_inference.h"
#include "platform-sim/compiler/src/model_reading.h"
#include "platform-sim/compiler/tests/onnx_graph.h"

namespace platform_sim::bridge {
namespace {

using namespace testing;

// The fuzz target's first find: a Gemm of operator set 6 given two inputs,
// the second of rank 1, which the library's inference of that set reads as
// rank 2 (a read past the shape: SIGSEGV).
Graph old_gemm_of_a_vector() {
  Graph g(6, 3);
  g.input("a", {2, 3}).input("b", {3, 4}).input("c", {4});
  g.node("Gemm", {"b", "c"}, {"t"}, {real("alpha", 1), real("beta", 1), integer("broadcast", 1)})
      .node("Gemm", {"a", "b", "t"}, {"y"}, {real("alpha", 1), real("beta", 1)})
      .output("y", kFloat, Dims{2, 4});
  return g;
}

TEST(ContainedInference, ALibraryFaultIsARefusalAndTheNextModelIsInferred) {
  EXPECT_EXIT(
      {
        infer_shapes_in_helper();
        const auto crashed = read_model(old_gemm_of_a_vector().bytes(), 0);
        const std::string want =
            "shape inference of model 0 failed: the ONNX library's shape inference ended by signal "
            "11 (SIGSEGV)";
        if (crashed || crashed.error() != want) {
          std::cerr << "got " << (crashed ? "a model" : crashed.error()) << "\n";
          std::exit(1);
        }
        Graph fine;
        fine.input("x", {2, 3}).node("Relu", {"x"}, {"y"}).output("y");
        const auto read = read_model(fine.bytes(), 1);
        if (!read || read->outputs.at(0).sizes != std::vector<std::uint64_t>{2, 3}) {
          std::cerr << "got " << (read ? "other sizes" : read.error()) << "\n";
          std::exit(2);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform_sim::bridge
