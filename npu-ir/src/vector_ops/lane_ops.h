// The arithmetic of one vector-engine lane, shared by both pass program
// families: the four-state lane value, every binary, unary and ternary
// operation bit for bit as the device computes it, the local and global
// reduction steps with their identities, and the folds over runs and groups
// of lanes.
//
// Float operands and results pass through the chip's canonicalisation; the
// forms taking an `ArchitectureKind` let a hot loop read the chip kind once,
// the others read the configured kind on every call.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-ir/src/vector_ops/pass_op_codes.h"
#include "npu-ir/src/vector_ops/pass_values.h"
#include "npu-utils/src/error.h"

namespace npu_ir::vector_ops {

using npu_alu::ArchitectureKind;

// The value of one lane during evaluation: a number, or a marker for a lane
// not computed yet that still records its kind. Laid out as the device
// model's 32-bit tag and 32-bit payload.
struct LaneValue {
  enum class Tag : std::uint32_t { PoI32 = 0, PoF32 = 1, MissingF32 = 2, MissingI32 = 3 };

  Tag tag = Tag::PoI32;
  std::uint32_t bits = 0;

  static constexpr LaneValue i32(std::int32_t v) {
    return {Tag::PoI32, static_cast<std::uint32_t>(v)};
  }
  static constexpr LaneValue f32(float v) { return {Tag::PoF32, std::bit_cast<std::uint32_t>(v)}; }
  static constexpr LaneValue f32_bits(std::uint32_t b) { return {Tag::PoF32, b}; }
  static constexpr LaneValue missing_f32() { return {Tag::MissingF32, 0}; }
  static constexpr LaneValue missing_i32() { return {Tag::MissingI32, 0}; }
  // The missing marker of a kind.
  static constexpr LaneValue missing(bool is_float) {
    return is_float ? missing_f32() : missing_i32();
  }
  static LaneValue of(const PassValue& v);

  constexpr bool is_missing() const { return tag == Tag::MissingF32 || tag == Tag::MissingI32; }
  constexpr bool is_float_kind() const { return tag == Tag::PoF32 || tag == Tag::MissingF32; }
  constexpr std::int32_t as_i32() const { return static_cast<std::int32_t>(bits); }
  constexpr float as_f32() const { return std::bit_cast<float>(bits); }
  // The zero of the lane's kind.
  constexpr LaneValue zero() const { return is_float_kind() ? f32(0.0f) : i32(0); }
  // The number; "cannot unwrap uncalculated value" for a missing lane.
  [[nodiscard]] npu_utils::Result<PassValue> value() const;

  friend constexpr bool operator==(LaneValue, LaneValue) = default;
};

// The evaluator's name for what one cell of its stream holds.
using PassSlot = LaneValue;

// Debug text: the value's debug form, or "MissingF32" / "MissingI32".
std::string to_string(LaneValue v);

// The result kinds: float for `AddF` to `AbsMaxF`, the float reductions and
// every unary and ternary kind.
constexpr bool is_float_op(BinaryOp op) {
  return op >= BinaryOp::AddF && op <= BinaryOp::AbsMaxF;
}
constexpr bool is_float_op(LocalReduceOp op) {
  return op == LocalReduceOp::LocalReduceAddF || op == LocalReduceOp::LocalReduceMaxF ||
         op == LocalReduceOp::LocalReduceMinF;
}
constexpr bool is_float_op(GlobalReduceOp op) {
  return op == GlobalReduceOp::GlobalReduceMulF || op == GlobalReduceOp::GlobalReduceAddF ||
         op == GlobalReduceOp::GlobalReduceMaxF || op == GlobalReduceOp::GlobalReduceMinF;
}

// Binary operations. The typed forms fail with "not supported for i32" /
// "not supported for f32" for a kind of the other family.
[[nodiscard]] npu_utils::Result<std::int32_t> evaluate_binary_i32(BinaryOp op, std::int32_t x,
                                                                  std::int32_t y);
[[nodiscard]] npu_utils::Result<float> evaluate_binary_f32(BinaryOp op, float x, float y,
                                                           ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<float> evaluate_binary_f32(BinaryOp op, float x, float y);
// A missing operand gives the missing marker of the op's result kind; a
// float left with an integer right fails with "cannot convert PoI32 to f32",
// the reverse with "cannot convert PoF32 to i32".
[[nodiscard]] npu_utils::Result<LaneValue> evaluate_binary(BinaryOp op, LaneValue a, LaneValue b,
                                                           ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<LaneValue> evaluate_binary(BinaryOp op, LaneValue a, LaneValue b);

// The same on two present lanes of one kind without building a result: true
// with `out` set, false wherever `evaluate_binary` has a marker or an error
// to give. For the evaluators' per-lane loops.
bool try_evaluate_binary(BinaryOp op, LaneValue a, LaneValue b, ArchitectureKind kind,
                         LaneValue& out);

// Unary operations (all float); they never fail on a float.
float evaluate_unary_f32(UnaryOp op, float x, ArchitectureKind kind);
float evaluate_unary_f32(UnaryOp op, float x);
// A missing operand gives `MissingF32`; an integer fails with "cannot
// convert PoI32 to f32".
[[nodiscard]] npu_utils::Result<LaneValue> evaluate_unary(UnaryOp op, LaneValue a,
                                                          ArchitectureKind kind);

// canonicalise(a x b + c) with one rounding, operands canonicalised first.
float fma_f32(float a, float b, float c, ArchitectureKind kind);
float fma_f32(float a, float b, float c);
// Any operand missing gives `MissingF32`; all three must be floats, else
// "cannot convert PoI32 to f32".
[[nodiscard]] npu_utils::Result<LaneValue> evaluate_ternary(TernaryOp op, LaneValue a, LaneValue b,
                                                            LaneValue c, ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<LaneValue> evaluate_ternary(TernaryOp op, LaneValue a, LaneValue b,
                                                            LaneValue c);

// The identity a reduction starts from.
PassValue local_reduce_identity(LocalReduceOp op);
PassValue global_reduce_identity(GlobalReduceOp op);
std::uint32_t local_reduce_identity_word(LocalReduceOp op);

// One combining step. The typed float forms fail with "not supported for
// f32" for an integer kind; on two lanes a missing operand gives the marker
// of the op's kind, mixed kinds fail with "not f32" (float first) or "not
// i32", and integer pairs of a float kind fail with "not supported for i32".
[[nodiscard]] npu_utils::Result<float> local_reduce_step_f32(LocalReduceOp op, float x, float y,
                                                             ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<LaneValue> local_reduce_step(LocalReduceOp op, LaneValue a,
                                                             LaneValue b, ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<LaneValue> local_reduce_step(LocalReduceOp op, LaneValue a,
                                                             LaneValue b);
// The local step on two present lanes of the op's kind: true with `out`
// set, false wherever `local_reduce_step` has a marker or an error to give.
bool try_local_reduce_step(LocalReduceOp op, LaneValue a, LaneValue b, ArchitectureKind kind,
                           LaneValue& out);
[[nodiscard]] npu_utils::Result<float> global_reduce_step_f32(GlobalReduceOp op, float x, float y,
                                                              ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<LaneValue> global_reduce_step(GlobalReduceOp op, LaneValue a,
                                                              LaneValue b, ArchitectureKind kind);
[[nodiscard]] npu_utils::Result<LaneValue> global_reduce_step(GlobalReduceOp op, LaneValue a,
                                                              LaneValue b);
// The global step on raw lane words (f32 patterns when `is_float`).
[[nodiscard]] npu_utils::Result<std::uint32_t> global_reduce_step_word(GlobalReduceOp op,
                                                                       std::uint32_t x,
                                                                       std::uint32_t y,
                                                                       bool is_float);

// Integer fold in a 64-bit accumulator clamped to i32 once at the end, so a
// sum saturates on its total. An empty run gives `start`; a float kind over
// a non-empty run fails with "not supported for i64".
[[nodiscard]] npu_utils::Result<std::int32_t> fold_i32_wide(LocalReduceOp op, std::int32_t start,
                                                            std::span<const std::int32_t> values);
// Folds lane words from `start`: pairwise float steps when the start is a
// float, `fold_i32_wide` otherwise. The result has the start's kind.
[[nodiscard]] npu_utils::Result<PassValue> fold_lane_values(LocalReduceOp op, PassValue start,
                                                            std::span<const std::uint32_t> words);
[[nodiscard]] npu_utils::Result<std::uint32_t> fold_lane_words(LocalReduceOp op,
                                                               std::uint32_t start,
                                                               std::span<const std::uint32_t> words,
                                                               bool is_float);

// One access of lanes reduced in groups of `group` lanes, padded with the
// identity to the chip's half access width n: any missing lane gives n
// identities; `LocalReduceAddF` goes through the device's group adder (four
// lanes); the others fold each whole group from the identity. A group of 0
// or one that does not divide n fails with "invalid group size".
[[nodiscard]] npu_utils::Result<std::vector<PassValue>> local_reduce_lanes(
    LocalReduceOp op, std::span<const LaneValue> lanes, std::uint64_t group);
[[nodiscard]] npu_utils::Result<std::vector<std::uint32_t>> local_reduce_lane_words(
    LocalReduceOp op, std::span<const std::uint32_t> words, std::uint64_t group, bool is_float);

// Appends each lane's number to `out`; a missing lane fails with "cannot
// unwrap uncalculated value" (nothing is appended for it).
[[nodiscard]] npu_utils::Result<void> unwrap_lane_values(std::span<const LaneValue> lanes,
                                                         std::vector<PassValue>& out);
// The same over lane records, whose member `slot` is the lane.
template <typename Record>
[[nodiscard]] npu_utils::Result<void> unwrap_lane_values(std::span<const Record> lanes,
                                                         LaneValue Record::* slot,
                                                         std::vector<PassValue>& out) {
  for (const Record& r : lanes) out.push_back(TRY((r.*slot).value()));
  return {};
}

}  // namespace npu_ir::vector_ops
