// The checks an ONNX model passes before the compiler reads anything of it:
// one name per tensor, every node input defined, no cycle, every output
// computed, tensors whose data fills their dimensions, operators of known
// domains and of operator sets and an IR version the compiler reads. ONNX Runtime and the ONNX
// checker refuse such models; read on, they compiled to programs that computed something else (two
// inputs of one name fed one array to both) or crashed the ONNX library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <onnx/onnx_pb.h>

namespace platform_sim::bridge {

// The latest default operator set and IR version the compiler reads (those
// of the ONNX release whose operator sets end at 28; ONNX Runtime reads no
// later IR version).
inline constexpr int kLatestOpset = 28;
inline constexpr int kLatestIrVersion = 14;

// The first rule the model `index` of a request breaks, as a text naming
// the model, the node or tensor and the rule; nothing when it breaks none,
// and then its nodes are in an order where each follows the nodes it reads
// (as ONNX Runtime runs them; the given order where it is one).
std::optional<std::string> validation_refusal(onnx::ModelProto& m, std::size_t index);

}  // namespace platform_sim::bridge
