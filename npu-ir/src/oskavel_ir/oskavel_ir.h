// `OskavelIr`: a decoded compiled program, one of the program forms the
// compiler returns (a graph level, the low-level IR or an executable), or a
// TFLite or ONNX model given in its place. `from_bytes` reads the container.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "npu-ir/src/codec/program_container.h"
#include "npu-ir/src/dfg/clustered_graph.h"
#include "npu-ir/src/dfg/graph.h"
#include "npu-ir/src/lir/low_level_ir.h"
#include "npu-ir/src/onnx/onnx_model.h"
#include "npu-ir/src/oskavel_ir/executable.h"
#include "npu-ir/src/tflite/tflite_model.h"
#include "npu-utils/src/error.h"

namespace npu_ir {

using OskavelIrVariant = std::variant<tflite::TfliteModel, OnnxModel, Graph, Graph, ClusteredGraph,
                                      GraphIr, LowLevelIr, Executable>;

class OskavelIr : public OskavelIrVariant {
 public:
  // Alternative index of each form.
  enum class Kind : std::uint8_t { Tflite, Onnx, Dfg, Ldfg, Cdfg, Gir, Lir, Enf };

  using OskavelIrVariant::OskavelIrVariant;

  // A TFLite model given whole, header bytes included, as the model reader
  // accepted it.
  static OskavelIr tflite(tflite::TfliteModel model) {
    return OskavelIr(std::in_place_index<0>, std::move(model));
  }
  static OskavelIr onnx(OnnxModel model) {
    return OskavelIr(std::in_place_index<1>, std::move(model));
  }
  // The container reader's last resort for bytes that name no level and are
  // no TFLite model: nothing when they do not decode as an ONNX model,
  // otherwise the import's result.
  static std::optional<npu_utils::Result<OskavelIr>> onnx_from_bytes(
      std::span<const std::uint8_t> bytes);
  static OskavelIr dfg(Graph g) { return OskavelIr(std::in_place_index<2>, std::move(g)); }
  static OskavelIr ldfg(Graph g) { return OskavelIr(std::in_place_index<3>, std::move(g)); }
  static OskavelIr cdfg(ClusteredGraph g) {
    return OskavelIr(std::in_place_index<4>, std::move(g));
  }
  static OskavelIr gir(GraphIr g) { return OskavelIr(std::in_place_index<5>, std::move(g)); }
  static OskavelIr lir(LowLevelIr l) { return OskavelIr(std::in_place_index<6>, std::move(l)); }
  static OskavelIr enf(Executable e) { return OskavelIr(std::in_place_index<7>, std::move(e)); }

  Kind kind() const { return static_cast<Kind>(index()); }
  // "Tflite", "Onnx", "Dfg", "Ldfg", "Cdfg", "Gir", "Lir", "Enf".
  std::string_view kind_name() const;

  // Decodes a whole compiled program: the header, the payload of the level
  // its kind bytes name, then the checksum; inputs whose kind bytes name no
  // level are tried as foreign models.
  [[nodiscard]] static npu_utils::Result<OskavelIr> from_bytes(std::span<const std::uint8_t> bytes);

  // The container of a graph level, the low-level IR or an executable (what
  // the compiler writes); a foreign model has no container and stops.
  std::vector<std::uint8_t> to_bytes(codec::IrVersion version = {}) const;
  // to_bytes() in its two parts, the container's header and the payload,
  // for a writer that puts them one after the other (a large payload is not
  // copied behind the header).
  struct Parts {
    std::array<std::uint8_t, codec::kProgramHeaderSize> header;
    std::vector<std::uint8_t> payload;
  };
  Parts to_parts(codec::IrVersion version = {}) const;

  // The program level of a container form; nothing for a foreign model.
  std::optional<codec::ProgramLevel> level() const;

  // A deep copy of the held executable, or "OskavelIr is not an executable type!".
  [[nodiscard]] npu_utils::Result<Executable> to_executable() const;

  const Executable* as_executable() const;
};

bool operator==(const OskavelIr& a, const OskavelIr& b);
// The form's name around its value's debug form, e.g. `Enf(Executable { .. })`.
void debug_fmt(npu_utils::Formatter& f, const OskavelIr& v);

// Reads the payload of `level` from the reader (the level dispatch of
// `from_bytes`, usable on its own).
[[nodiscard]] codec::DecodeResult<OskavelIr> read_program_level(codec::ProgramLevel level,
                                                                codec::Reader& r);

}  // namespace npu_ir
