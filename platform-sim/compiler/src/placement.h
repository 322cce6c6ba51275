// Placing an ONNX model's nodes: each node the placement table maps runs as
// a CPU operator of the runtime's own kind, each maximal run of the others
// (in the model's order) as one sub-model of its own, extracted with its
// inputs, outputs and initialisers. A model that cannot be placed or split
// cleanly runs as one whole-model sub-model, as with the sub-model strategy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <onnx/onnx_pb.h>

#include "platform-sim/compiler/src/program_builder.h"

namespace platform_sim::bridge {

enum class Strategy { Native, SubModel };

// OSKAVEL_SIM_PLACEMENT: "native" (the default) or "submodel"; another value
// is named in the refusal.
std::expected<Strategy, std::string> strategy_from_environment();

struct PlacementReport {
  std::size_t nodes = 0;
  std::size_t native = 0;
  std::size_t sub_models = 0;
  // Per ONNX operator sent to a sub-model and reason: how many nodes.
  std::map<std::pair<std::string, std::string>, std::size_t> sub_model_reasons;
  // Per ONNX operator placed natively by a row whose results are within a
  // bound of ONNX Runtime's rather than exact, and that bound: how many
  // nodes.
  std::map<std::pair<std::string, std::string>, std::size_t> bounded_rows;
  // Per kind of group kept whole in one sub-model (so that ONNX Runtime
  // runs it as it would alone) and why: how many groups and nodes.
  std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::size_t>> kept_groups;
  // Why the whole model went to one sub-model, when it did.
  std::optional<std::string> whole_model;
};

// Whether ONNX Runtime loads a sub-model's bytes: nothing, or why not.
using SubModelCheck =
    std::function<std::optional<std::string>(const std::vector<std::uint8_t>& bytes)>;

// Adds `model` (read whole, its ONNX form `inferred` after shape inference)
// to `builder`. With a `check`, each sub-model is checked before anything
// is added: one it refuses keeps the model whole, saying which and why. A
// model read without its bytes runs whole as `bytes`.
PlacementReport add_placed_model(ProgramBuilder& builder, const ExternalModel& model,
                                 const onnx::ModelProto& inferred, const SubModelCheck& check = {},
                                 std::string_view bytes = {});

}  // namespace platform_sim::bridge
