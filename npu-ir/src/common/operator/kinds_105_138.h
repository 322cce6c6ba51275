// Operator kinds 105 to 138: one record per kind, its fields in declaration
// order, which is also their order on the wire and in printed forms.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 105.
struct Sqrt {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 106.
struct PermuteChannel {
  TensorIndex input{};
  TensorIndex output{};
  // `shape` and `permutation` have the same type and stand side by side, so a swap in a positional
  // initialiser compiles. The shape comes first. Permute, kind 54, stores a permutation alone.
  std::vector<std::uint64_t> shape{};
  std::vector<std::uint64_t> permutation{};
};

// Kind 107.
struct LowLevelEinsum {
  TensorIndex input{};
  TensorIndex filter{};
  TensorIndex output{};
  // Three equation lists and then three broadcast lists follow, each group in the order input,
  // filter, output. Einsum keeps its output equation as a single string, so it cannot be assigned
  // to the list here directly.
  std::vector<std::string> input_equation{};
  std::vector<std::string> filter_equation{};
  std::vector<std::string> output_equation{};
  std::vector<BroadcastMode> input_broadcast{};
  std::vector<BroadcastMode> filter_broadcast{};
  std::vector<BroadcastMode> output_broadcast{};
};

// Kind 108.
struct LowLevelTrim {
  TensorIndex input{};
  TensorIndex output{};
  // An `AxisTag`, where LowLevelSlice and LowLevelConcatenation use an `AxisIndex`.
  AxisTag axis{};
  std::uint64_t valid_size{};
  float mask_value{};
};

// Kind 109.
struct GetSumOfExps {
  TensorIndex input{};
  TensorIndex input_max{};
  TensorIndex output{};
  float beta{};
  std::vector<std::uint64_t> target_axis_indices{};
};

// Kind 110.
struct NormalizeExps {
  TensorIndex input{};
  TensorIndex input_max{};
  // This record has the fields of GetSumOfExps with the sum added as one more tensor before the
  // output. `beta` and the axis list are stored in both records, and nothing here makes the two
  // copies agree.
  TensorIndex sum_of_exps{};
  TensorIndex output{};
  float beta{};
  std::vector<std::uint64_t> target_axis_indices{};
};

// Kind 111.
struct LowLevelMax {
  TensorIndex input{};
  TensorIndex output{};
  std::vector<std::uint64_t> target_axis_indices{};
};

// Kind 112.
struct LowLevelPassOps {
  // Out of line: the nested records are complete only in the codec files.
  LowLevelPassOps();
  // Because it declares constructors, this type is not an aggregate. It cannot be filled field by
  // field in braces like the plain records; code default-constructs it and then assigns the
  // fields.
  LowLevelPassOps(const LowLevelPassOps&);
  // `noexcept` matters in containers: when a `std::vector` grows, it moves elements whose move
  // constructor cannot throw, and otherwise copies them if they can be copied.
  LowLevelPassOps(LowLevelPassOps&&) noexcept;
  LowLevelPassOps& operator=(const LowLevelPassOps&);
  // The compiler generates no moves for a class that declares its own destructor or copies.
  // Without the two move declarations, moving a record would quietly copy it.
  LowLevelPassOps& operator=(LowLevelPassOps&&) noexcept;
  ~LowLevelPassOps();

  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  // Pairs of pass number and tensor index, in that order. As a list and not a map, it keeps its
  // order and does not stop a pass number from appearing twice.
  std::vector<std::tuple<PassId, TensorIndex>> scratchpads{};
  Box<PassOps> ops;
};

// Kind 113.
struct Unpack {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 114.
struct LowLevelTuOps {
  // Out of line: the nested records are complete only in the codec files.
  LowLevelTuOps();
  LowLevelTuOps(const LowLevelTuOps&);
  LowLevelTuOps(LowLevelTuOps&&) noexcept;
  LowLevelTuOps& operator=(const LowLevelTuOps&);
  LowLevelTuOps& operator=(LowLevelTuOps&&) noexcept;
  ~LowLevelTuOps();

  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  // A `std::vector` may be declared with an incomplete element type, but its members cannot be
  // used until that type is complete. Hence the six out-of-line members above. No box is needed,
  // as the vector already keeps its elements on the heap.
  std::vector<TensorUnit> inner;
};

// Kind 115.
struct LowLevelLower {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 116.
struct LowLevelUnlower {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 117.
struct TensorDmaGather {
  TensorIndex input{};
  // No axis accompanies the indices, unlike Gather, kind 78, so converting from that kind has to
  // account for its `axis`.
  TensorIndex indices{};
  TensorIndex output{};
};

// Kind 118.
struct Silu {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 119.
struct BatchNormalization {
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  // Mean and variance are tensors of their own here. LayerNormalization and InstanceNormalization
  // carry only scale and bias.
  TensorIndex mean{};
  TensorIndex var{};
  TensorIndex output{};
  float epsilon{};
};

// Kind 120.
struct TensorDmaIdentityUsingSramAndScratchPad {
  // In spite of the name, `is_identity` has no case for kind 120 and answers false for it.
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 121.
struct Coalesce {
  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  // A list of offsets, where LowLevelConcatenation has only the axis. `is_identity` looks at the
  // number of inputs alone: exactly one makes it an identity.
  std::vector<std::uint64_t> offset{};
  AxisIndex axis{};
};

// Kind 122.
struct Abs {
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 123.
struct TamrelCommand {
  // Out of line: the nested records are complete only in the codec files.
  TamrelCommand();
  TamrelCommand(const TamrelCommand&);
  TamrelCommand(TamrelCommand&&) noexcept;
  TamrelCommand& operator=(const TamrelCommand&);
  TamrelCommand& operator=(TamrelCommand&&) noexcept;
  ~TamrelCommand();

  std::vector<TensorIndex> inputs{};
  // Kept apart from `inputs` and possibly unset, so code that walks `inputs` alone does not see
  // this tensor.
  std::optional<TensorIndex> trf{};
  TensorIndex output{};
  Box<TamrelTuCommand> inner;
};

// Kind 124.
struct CorvantaCommand {
  // Out of line: the nested records are complete only in the codec files.
  CorvantaCommand();
  CorvantaCommand(const CorvantaCommand&);
  CorvantaCommand(CorvantaCommand&&) noexcept;
  CorvantaCommand& operator=(const CorvantaCommand&);
  CorvantaCommand& operator=(CorvantaCommand&&) noexcept;
  ~CorvantaCommand();

  // Tensors are split by role. A role with at most one tensor is an optional, and a role with
  // several is a list, where empty means none. Code that needs all the tensors has to visit each
  // field.
  std::vector<TensorIndex> sram_inputs{};
  std::optional<TensorIndex> trf{};
  std::vector<TensorIndex> vrfs{};
  // This and `custom_snoop_bitmap` are lists, though their names are singular.
  std::vector<TensorIndex> lookup_table{};
  std::vector<TensorIndex> custom_snoop_bitmap{};
  std::optional<TensorIndex> vacc{};
  std::optional<TensorIndex> branch_log{};
  std::optional<TensorIndex> vrf_cache_scratchpad{};
  // Separate from `outputs`, so a walk over that list does not reach it.
  std::optional<TensorIndex> shared_output{};
  std::vector<TensorIndex> outputs{};
  Box<CorvantaTuCommand> inner;
};

// Kind 125.
struct CorvantaCommandSpec {
  // Out of line: the nested records are complete only in the codec files.
  CorvantaCommandSpec();
  CorvantaCommandSpec(const CorvantaCommandSpec&);
  CorvantaCommandSpec(CorvantaCommandSpec&&) noexcept;
  CorvantaCommandSpec& operator=(const CorvantaCommandSpec&);
  CorvantaCommandSpec& operator=(CorvantaCommandSpec&&) noexcept;
  ~CorvantaCommandSpec();

  std::optional<TrfMode> trf_mode{};
  // This kind wraps a whole operator and has no tensor indexes of its own. Since an operator can
  // itself be of this kind, holding it directly would make the type contain itself; the box breaks
  // the cycle.
  Box<OperatorOption> inner;
};

// Kind 126.
struct SubGraph {
  // Out of line: the nested records are complete only in the codec files.
  SubGraph();
  SubGraph(const SubGraph&);
  SubGraph(SubGraph&&) noexcept;
  SubGraph& operator=(const SubGraph&);
  SubGraph& operator=(SubGraph&&) noexcept;
  ~SubGraph();

  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  // Inside this struct the bare name `SubGraph` means the struct itself, so the nested graph needs
  // its alias.
  Box<SubGraphRecord> inner;
};

// Kind 127.
struct LowLevelTuContraction {
  // Out of line: the nested records are complete only in the codec files.
  LowLevelTuContraction();
  LowLevelTuContraction(const LowLevelTuContraction&);
  LowLevelTuContraction(LowLevelTuContraction&&) noexcept;
  LowLevelTuContraction& operator=(const LowLevelTuContraction&);
  LowLevelTuContraction& operator=(LowLevelTuContraction&&) noexcept;
  ~LowLevelTuContraction();

  TensorIndex input{};
  TensorIndex filter{};
  std::optional<TensorIndex> bias_opt{};
  TensorIndex output{};
  Box<TuContraction> inner;
  // The two numbers have no names, so every reader and writer has to agree on their order. Both
  // start at 0.
  std::tuple<std::uint64_t, std::uint64_t> tail_padding{};
  // Each entry pairs an axis tag with three numbers; the slices of LowLevelTranspose2 pair a tag
  // with two, so the types do not mix.
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>>
      slidings{};
};

// Kind 128.
struct Primitive {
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

// Kind 129.
struct AlignedRepartition {
  // An identity when the two tensors have equal shapes; addresses are not considered.
  TensorIndex input{};
  TensorIndex output{};
};

// Kind 130.
struct Aten {
  // Out of line: the nested records are complete only in the codec files.
  Aten();
  Aten(const Aten&);
  Aten(Aten&&) noexcept;
  Aten& operator=(const Aten&);
  Aten& operator=(Aten&&) noexcept;
  ~Aten();

  // Both sides are lists, while Primitive, kind 128, has exactly one output.
  std::vector<TensorIndex> inputs{};
  std::vector<TensorIndex> outputs{};
  Box<AtenOperator> inner;
};

// Kind 131.
struct LowLevelTranspose2 {
  TensorIndex input{};
  TensorIndex output{};
  // If either slice list has an entry, `is_identity` answers false before it compares shapes.
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t>>> input_slice{};
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t>>> output_slice{};
  std::vector<AxisTag> broadcast_axes{};
};

// Kind 132.
struct LowLevelLayerNormalization {
  TensorIndex input{};
  TensorIndex scale{};
  TensorIndex bias{};
  TensorIndex output{};
  // A `TaggedShape`, where the lower-numbered LowLevel kinds keep their original shapes as
  // `LabeledShape`.
  TaggedShape original_shape{};
  std::uint64_t original_reduce_start_axis{};
  float epsilon{};
};

// Kind 133.
struct BcqConv {
  TensorIndex input{};
  TensorIndex binary_weight{};
  TensorIndex weight{};
  TensorIndex bias{};
  TensorIndex output{};
  // Padding is a list of plain number pairs here, but a list of `GeneralPadding` in Conv, so the
  // values have to be converted between the two.
  std::vector<std::tuple<std::uint64_t, std::uint64_t>> paddings{};
  std::vector<std::uint64_t> strides{};
  std::vector<std::uint64_t> dilations{};
  Clipping clipping{};
  std::uint64_t groups{};
};

// Kind 134.
struct LowLevelSoftmax2 {
  // Needs only input and output, whereas LowLevelSoftmax, kind 42, also names a table, lookup
  // values, a bitmap and a scratchpad.
  TensorIndex input{};
  TensorIndex output{};
  TaggedShape original_shape{};
  std::uint64_t original_reduce_axis{};
  float beta{};
};

// Kind 135.
struct Bf16Activation {
  TensorIndex input{};
  TensorIndex output{};
  // One kind serves several functions, with this field choosing among them. LowLevelBf16Activation
  // has the same fields, so only the kind tells the two apart.
  ActivationFunction activation_function{};
};

// Kind 136.
struct LowLevelBf16Activation {
  TensorIndex input{};
  TensorIndex output{};
  ActivationFunction activation_function{};
};

// Kind 137.
struct BcqLinear {
  TensorIndex input{};
  // The same five tensors in the same order as BcqConv, without its window settings, clipping and
  // groups.
  TensorIndex binary_weight{};
  TensorIndex weight{};
  TensorIndex bias{};
  TensorIndex output{};
};

// Kind 138.
struct VirtualTensorUnit {
  // Out of line: the nested records are complete only in the codec files.
  VirtualTensorUnit();
  VirtualTensorUnit(const VirtualTensorUnit&);
  VirtualTensorUnit(VirtualTensorUnit&&) noexcept;
  VirtualTensorUnit& operator=(const VirtualTensorUnit&);
  VirtualTensorUnit& operator=(VirtualTensorUnit&&) noexcept;
  ~VirtualTensorUnit();

  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  Box<VirtualTensorUnitRecord> inner;
};

}  // namespace npu_ir::op

// One line per record above, in kind order. For records with a box or an `inner` list, the codec
// has to be defined where the nested type is complete.
NPU_CODEC_DECLARE(npu_ir::op::Sqrt);
NPU_CODEC_DECLARE(npu_ir::op::PermuteChannel);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelEinsum);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTrim);
NPU_CODEC_DECLARE(npu_ir::op::GetSumOfExps);
NPU_CODEC_DECLARE(npu_ir::op::NormalizeExps);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelMax);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelPassOps);
NPU_CODEC_DECLARE(npu_ir::op::Unpack);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTuOps);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelLower);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelUnlower);
NPU_CODEC_DECLARE(npu_ir::op::TensorDmaGather);
NPU_CODEC_DECLARE(npu_ir::op::Silu);
NPU_CODEC_DECLARE(npu_ir::op::BatchNormalization);
NPU_CODEC_DECLARE(npu_ir::op::TensorDmaIdentityUsingSramAndScratchPad);
NPU_CODEC_DECLARE(npu_ir::op::Coalesce);
NPU_CODEC_DECLARE(npu_ir::op::Abs);
NPU_CODEC_DECLARE(npu_ir::op::TamrelCommand);
NPU_CODEC_DECLARE(npu_ir::op::CorvantaCommand);
NPU_CODEC_DECLARE(npu_ir::op::CorvantaCommandSpec);
NPU_CODEC_DECLARE(npu_ir::op::SubGraph);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTuContraction);
NPU_CODEC_DECLARE(npu_ir::op::Primitive);
NPU_CODEC_DECLARE(npu_ir::op::AlignedRepartition);
NPU_CODEC_DECLARE(npu_ir::op::Aten);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTranspose2);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelLayerNormalization);
NPU_CODEC_DECLARE(npu_ir::op::BcqConv);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelSoftmax2);
NPU_CODEC_DECLARE(npu_ir::op::Bf16Activation);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelBf16Activation);
NPU_CODEC_DECLARE(npu_ir::op::BcqLinear);
NPU_CODEC_DECLARE(npu_ir::op::VirtualTensorUnit);
