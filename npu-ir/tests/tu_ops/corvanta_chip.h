// The second-generation chips the stage tests run under (two slice counts),
// installed as the process-wide configuration for one test, and small
// builders of layouts and byte patterns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npu-config/src/global_config.h"
#include "npu-config/src/presets.h"
#include "npu-ir-common/src/axis/axis_tag.h"
#include "npu-ir-common/src/buffer/buffer.h"
#include "npu-ir-common/src/element_type.h"

namespace npu_ir::tu_ops::testing {

inline const npu_config::Config& named_chip(const std::string& name) {
  const npu_config::Config* c = npu_config::Config::from_name(name);
  if (c == nullptr) ADD_FAILURE() << "no preset " << name;
  return *c;
}

// A test over each second-generation preset of a different slice count.
class CorvantaChip : public ::testing::TestWithParam<std::string> {
 protected:
  CorvantaChip() : scoped_(named_chip(GetParam())) {}
  std::uint64_t slices() const { return npu_config::global_config().num_slices; }

 private:
  npu_config::ScopedGlobalConfig scoped_;
};

inline const auto kCorvantaChips = ::testing::Values("corvanta", "corvanta-2pe");

// An element type of `kind`; the quantised kinds with one parameter whose
// zero point is 0.
inline npu_ir_common::ElementType element(npu_ir_common::ElementKind kind) {
  if (!npu_ir_common::is_quantized_kind(kind)) return npu_ir_common::ElementType(kind);
  if (kind == npu_ir_common::ElementKind::Int32)
    return npu_ir_common::ElementType::int32_unit_scale();
  npu_ir_common::QuantizationInfo info;
  info.quantization_parameters.push_back(npu_ir_common::QuantizationParameter{-1.0, 1.0});
  return npu_ir_common::ElementType(kind, std::move(info));
}

inline npu_ir_common::AxisTag label(const char* text) {
  return npu_ir_common::AxisTag::label(text);
}

// Bytes 0, 1, ... wrapping at 251 (a prime, so rows do not repeat).
inline std::vector<std::uint8_t> pattern(std::size_t n, std::size_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i + seed) % 251);
  return v;
}

inline npu_ir_common::Buffer buffer_of(const std::vector<std::uint8_t>& bytes) {
  return npu_ir_common::Buffer::from_vec(bytes);
}

inline std::vector<std::uint8_t> bytes_of(const npu_ir_common::Buffer& b) {
  const auto s = b.as_slice();
  std::vector<std::uint8_t> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<std::uint8_t>(s[i]);
  return out;
}

}  // namespace npu_ir::tu_ops::testing
