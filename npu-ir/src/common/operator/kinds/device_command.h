// Device-command kinds: instruction words, pass programs, tensor-unit commands, dynamic code: one
// record per kind (its fields in declaration order, which is also their order on the wire and in
// printed forms) and its kind number.
#pragma once

#include "npu-ir/src/common/operator/operator_params.h"

namespace npu_ir::op {

// Kind 53.
struct IsaInstruction {
  static constexpr std::uint32_t kKind = 53;
  TensorIndexList inputs{};
  TensorIndex output{};
  InstructionBytes instructions{};
};

// Kind 99.
struct TestDynamicCode {
  static constexpr std::uint32_t kKind = 99;
  TensorIndex input{};
  TensorIndex code{};
  std::uint64_t degree{};
  std::uint32_t target_address{};
  TensorIndex output{};
};

// Kind 112.
struct LowLevelPassOps {
  static constexpr std::uint32_t kKind = 112;
  // Out of line: the nested records are complete only in the codec files.
  LowLevelPassOps();
  LowLevelPassOps(const LowLevelPassOps&);
  LowLevelPassOps(LowLevelPassOps&&) noexcept;
  LowLevelPassOps& operator=(const LowLevelPassOps&);
  LowLevelPassOps& operator=(LowLevelPassOps&&) noexcept;
  ~LowLevelPassOps();

  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  std::vector<std::tuple<PassId, TensorIndex>> scratchpads{};
  Box<PassOps> ops;
};

// Kind 114.
struct LowLevelTuOps {
  static constexpr std::uint32_t kKind = 114;
  // Out of line: the nested records are complete only in the codec files.
  LowLevelTuOps();
  LowLevelTuOps(const LowLevelTuOps&);
  LowLevelTuOps(LowLevelTuOps&&) noexcept;
  LowLevelTuOps& operator=(const LowLevelTuOps&);
  LowLevelTuOps& operator=(LowLevelTuOps&&) noexcept;
  ~LowLevelTuOps();

  std::vector<TensorIndex> inputs{};
  TensorIndex output{};
  std::vector<TensorUnit> inner;
};

// Kind 123.
struct TamrelCommand {
  static constexpr std::uint32_t kKind = 123;
  // Out of line: the nested records are complete only in the codec files.
  TamrelCommand();
  TamrelCommand(const TamrelCommand&);
  TamrelCommand(TamrelCommand&&) noexcept;
  TamrelCommand& operator=(const TamrelCommand&);
  TamrelCommand& operator=(TamrelCommand&&) noexcept;
  ~TamrelCommand();

  std::vector<TensorIndex> inputs{};
  std::optional<TensorIndex> trf{};
  TensorIndex output{};
  Box<TamrelTuCommand> inner;
};

// Kind 124.
struct CorvantaCommand {
  static constexpr std::uint32_t kKind = 124;
  // Out of line: the nested records are complete only in the codec files.
  CorvantaCommand();
  CorvantaCommand(const CorvantaCommand&);
  CorvantaCommand(CorvantaCommand&&) noexcept;
  CorvantaCommand& operator=(const CorvantaCommand&);
  CorvantaCommand& operator=(CorvantaCommand&&) noexcept;
  ~CorvantaCommand();

  std::vector<TensorIndex> sram_inputs{};
  std::optional<TensorIndex> trf{};
  std::vector<TensorIndex> vrfs{};
  std::vector<TensorIndex> lookup_table{};
  std::vector<TensorIndex> custom_snoop_bitmap{};
  std::optional<TensorIndex> vacc{};
  std::optional<TensorIndex> branch_log{};
  std::optional<TensorIndex> vrf_cache_scratchpad{};
  std::optional<TensorIndex> shared_output{};
  std::vector<TensorIndex> outputs{};
  Box<CorvantaTuCommand> inner;
};

// Kind 125.
struct CorvantaCommandSpec {
  static constexpr std::uint32_t kKind = 125;
  // Out of line: the nested records are complete only in the codec files.
  CorvantaCommandSpec();
  CorvantaCommandSpec(const CorvantaCommandSpec&);
  CorvantaCommandSpec(CorvantaCommandSpec&&) noexcept;
  CorvantaCommandSpec& operator=(const CorvantaCommandSpec&);
  CorvantaCommandSpec& operator=(CorvantaCommandSpec&&) noexcept;
  ~CorvantaCommandSpec();

  std::optional<TrfMode> trf_mode{};
  Box<OperatorOption> inner;
};

// Kind 127.
struct LowLevelTuContraction {
  static constexpr std::uint32_t kKind = 127;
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
  std::tuple<std::uint64_t, std::uint64_t> tail_padding{};
  std::vector<std::tuple<AxisTag, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>>
      slidings{};
};

// Kind 138.
struct VirtualTensorUnit {
  static constexpr std::uint32_t kKind = 138;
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

NPU_CODEC_DECLARE(npu_ir::op::IsaInstruction);
NPU_CODEC_DECLARE(npu_ir::op::TestDynamicCode);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelPassOps);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTuOps);
NPU_CODEC_DECLARE(npu_ir::op::TamrelCommand);
NPU_CODEC_DECLARE(npu_ir::op::CorvantaCommand);
NPU_CODEC_DECLARE(npu_ir::op::CorvantaCommandSpec);
NPU_CODEC_DECLARE(npu_ir::op::LowLevelTuContraction);
NPU_CODEC_DECLARE(npu_ir::op::VirtualTensorUnit);
