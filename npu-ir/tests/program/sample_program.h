// A small executable program used across the program tests: one PE with two
// executions whose steps are operators, loads, stores and barriers, a
// description that fills every field, and its encoding written out by hand
// (independently of the record codecs) as the oracle.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "npu-ir/src/oskavel_ir/executable.h"

namespace npu_ir::testing {

// Little-endian bytes appended by hand, the way the layout rules state them.
class ByteBuilder {
 public:
  ByteBuilder& u8(std::uint8_t v);
  ByteBuilder& u32(std::uint32_t v);
  ByteBuilder& u64(std::uint64_t v);
  ByteBuilder& str(std::string_view s);
  ByteBuilder& raw(std::span<const std::uint8_t> bytes);
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

Operator add_operator(std::string name, std::uint64_t lhs, std::uint64_t rhs, std::uint64_t out);
Operator sigmoid_operator(std::string name, std::uint64_t in, std::uint64_t out);
// Appends the hand-written bytes of the two operators above.
void put_add(ByteBuilder& b, std::string_view name, std::uint64_t lhs, std::uint64_t rhs,
             std::uint64_t out);
void put_sigmoid(ByteBuilder& b, std::string_view name, std::uint64_t in, std::uint64_t out);

npu_ir_common::TensorMap sample_tensors();

Executable sample_executable();
// The payload of `sample_executable()`, written out field by field.
std::vector<std::uint8_t> sample_executable_bytes();

}  // namespace npu_ir::testing
