// Sub-model kinds: foreign models, nested graphs, ATen and primitive operators: one record per kind
// (its fields in declaration order, which is also their order on the wire and in printed forms) and
// its kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 45.
struct Tflite {
  static constexpr std::uint32_t kKind = 45;
  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  TensorIndex model{};
  std::string name{};
  LayoutConversionType layout_conversion_type{};
};

// Kind 46.
struct OnnxRuntime {
  static constexpr std::uint32_t kKind = 46;
  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  TensorIndex model{};
  std::string name{};
  LayoutConversionType layout_conversion_type{};
};

// Kind 73.
struct Mlir {
  static constexpr std::uint32_t kKind = 73;
  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  std::string mlir{};
  std::string name{};
  bool output_is_returned{};
};

// Kind 126.
struct SubGraph {
  static constexpr std::uint32_t kKind = 126;
  // Out of line: the nested records are complete only in the codec files.
  SubGraph();
  SubGraph(const SubGraph&);
  SubGraph(SubGraph&&) noexcept;
  SubGraph& operator=(const SubGraph&);
  SubGraph& operator=(SubGraph&&) noexcept;
  ~SubGraph();

  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  Box<SubGraphRecord> inner;
};

// Kind 128.
struct Primitive {
  static constexpr std::uint32_t kKind = 128;
  // Out of line: the nested records are complete only in the codec files.
  Primitive();
  Primitive(const Primitive&);
  Primitive(Primitive&&) noexcept;
  Primitive& operator=(const Primitive&);
  Primitive& operator=(Primitive&&) noexcept;
  ~Primitive();

  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  Box<PrimitiveOperator> inner;
};

// Kind 130.
struct Aten {
  static constexpr std::uint32_t kKind = 130;
  // Out of line: the nested records are complete only in the codec files.
  Aten();
  Aten(const Aten&);
  Aten(Aten&&) noexcept;
  Aten& operator=(const Aten&);
  Aten& operator=(Aten&&) noexcept;
  ~Aten();

  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  Box<AtenOperator> inner;
};

}  // namespace npu_ir::op

NPU_CODEC_DECLARE(npu_ir::op::Tflite);
NPU_CODEC_DECLARE(npu_ir::op::OnnxRuntime);
NPU_CODEC_DECLARE(npu_ir::op::Mlir);
NPU_CODEC_DECLARE(npu_ir::op::SubGraph);
NPU_CODEC_DECLARE(npu_ir::op::Primitive);
NPU_CODEC_DECLARE(npu_ir::op::Aten);
