// `OperatorOption`: the kind of an operator with its parameters, a box that
// holds one of 139 kind records (kinds/*.h) by its kind number and the kind's
// table of functions (kind_ops.h). Callers that need one kind take it with a
// checked downcast; callers that need every kind use the per-kind table.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir_common {
struct Clipping;
}  // namespace npu_ir_common

namespace npu_ir {

inline constexpr std::size_t kOperatorKindCount = 139;

class OperatorOption;

namespace codec::detail {
struct FieldEntry;
}  // namespace codec::detail

namespace op {
struct KindOps;
// The functions of kind `kind` (below kOperatorKindCount).
const KindOps& kind_ops(std::uint32_t kind);

namespace detail {
// Reads the fields of kind `kind` that `field_count` covers into a new record
// of the kind through its field table `fields` (see
// decode_operator_kind_fields).
[[nodiscard]] codec::DecodeResult<OperatorOption> read_kind_fields(
    codec::Reader& r, std::uint32_t kind, std::size_t field_count,
    std::span<const codec::detail::FieldEntry> fields);
}  // namespace detail
}  // namespace op

// The 139 kind records: each names its kind number.
template <typename K>
concept OperatorKindRecord = requires {
  { K::kKind } -> std::convertible_to<std::uint32_t>;
};

// Copies are deep (a nested operator, graph or command is copied with its
// holder). Moving out of an option leaves it without a kind: it may then only
// be assigned or destroyed; any other use stops with "operator option without
// a kind".
//
// A record of plain data of at most kInlineBytes (the convolutions, pools,
// element-wise and layout kinds) is held inside the option; larger records and
// records that own storage (lists, nested operators, byte arrays) on the heap.
// A program holds thousands of the small ones, and a heap block apiece was a
// third of its decode's allocations.
class OperatorOption {
 public:
  static constexpr std::size_t kInlineBytes = 120;
  static constexpr std::size_t kInlineAlign = 8;
  template <typename K>
  static constexpr bool held_inline = std::is_trivially_copyable_v<K> && sizeof(K) <= kInlineBytes
                                      && alignof(K) <= kInlineAlign;

  // Kind 0 with zero-valued fields.
  OperatorOption();
  // Implicit, so that a kind record can be passed where an option is held.
  template <OperatorKindRecord K>
  OperatorOption(K record)  // NOLINT
      : ops_(&op::kind_ops(K::kKind)), kind_(K::kKind) {
    if constexpr (held_inline<K>) {
      record_ = new (storage_) K(std::move(record));
    } else {
      record_ = new K(std::move(record));
    }
  }

  OperatorOption(const OperatorOption& other);
  // Inline: options move through every decoded result and list, and a
  // moved-from option's end is a null check.
  OperatorOption(OperatorOption&& other) noexcept : ops_(other.ops_), kind_(other.kind_) {
    take_record(other);
  }
  OperatorOption& operator=(const OperatorOption& other);
  OperatorOption& operator=(OperatorOption&& other) noexcept {
    // Swap, so that the source keeps a record when this one had one.
    swap(*this, other);
    return *this;
  }
  ~OperatorOption() {
    if (record_ != nullptr && record_ != storage_) destroy_record();
  }

  // The kind number, 0 to 138.
  std::uint32_t kind() const {
    if (record_ == nullptr) without_kind();
    return kind_;
  }
  // The kind's name, e.g. "CorvantaCommand" for kind 124.
  std::string_view name() const;

  // The kind's output range, for the kinds that have one (the pooling,
  // convolution, requantisation, mean and fully-connected kinds); null for
  // every other kind.
  const npu_ir_common::Clipping* clipping() const;
  // Kind tests.
  bool is_alias() const { return kind() == 62; }
  bool is_coalesce() const { return kind() == 121; }
  bool is_corvanta_command() const { return kind() == 124; }

  template <OperatorKindRecord K>
  bool holds() const {
    return kind() == K::kKind;
  }
  // The record if the option holds kind K, else null.
  template <OperatorKindRecord K>
  const K* get_if() const {
    return holds<K>() ? static_cast<const K*>(record_) : nullptr;
  }
  template <OperatorKindRecord K>
  K* get_if() {
    return holds<K>() ? static_cast<K*>(record_) : nullptr;
  }
  // The record of kind K; another kind stops with "operator option holds
  // <name>, not <name of K>".
  template <OperatorKindRecord K>
  const K& as() const {
    if (!holds<K>()) wrong_kind(K::kKind);
    return *static_cast<const K*>(record_);
  }
  template <OperatorKindRecord K>
  K& as() {
    if (!holds<K>()) wrong_kind(K::kKind);
    return *static_cast<K*>(record_);
  }

  // The kind's functions and the record they take, for per-kind tables.
  const op::KindOps& ops() const {
    if (record_ == nullptr) without_kind();
    return *ops_;
  }
  const void* record() const {
    if (record_ == nullptr) without_kind();
    return record_;
  }

  friend void swap(OperatorOption& a, OperatorOption& b) noexcept {
    // Through a third option: an inline record moves with its bytes.
    OperatorOption held(std::move(a));
    a.adopt(b);
    b.adopt(held);
  }

 private:
  friend codec::DecodeResult<OperatorOption> op::detail::read_kind_fields(
      codec::Reader& r, std::uint32_t kind, std::size_t field_count,
      std::span<const codec::detail::FieldEntry> fields);

  // A new zero-valued record of kind `kind`, made by its table.
  OperatorOption(const op::KindOps* ops, std::uint32_t kind);
  // The record of `other` (inline: its bytes; on the heap: its block),
  // leaving `other` without one.
  void take_record(OperatorOption& other) noexcept {
    // Likely: else the compiler takes a pointer match for the rare case and
    // copies the bytes in its slowest form.
    if (other.record_ == other.storage_) [[likely]] {
      std::memcpy(storage_, other.storage_, kInlineBytes);
      record_ = storage_;
    } else {
      record_ = other.record_;
    }
    other.record_ = nullptr;
  }
  // Takes kind and record of `other`; this option holds no record.
  void adopt(OperatorOption& other) noexcept {
    ops_ = other.ops_;
    kind_ = other.kind_;
    take_record(other);
  }
  void destroy_record() noexcept;
  [[noreturn]] static void without_kind();
  [[noreturn]] void wrong_kind(std::uint32_t wanted) const;

  const op::KindOps* ops_;
  std::uint32_t kind_;
  // The record: `storage_` when held inline, else its heap block; null only
  // after a move.
  void* record_ = nullptr;
  alignas(kInlineAlign) unsigned char storage_[kInlineBytes];
};

// Field by field, floats as numbers, nested records by value.
bool operator==(const OperatorOption& a, const OperatorOption& b);

// The name of kind `kind` (below kOperatorKindCount).
std::string_view operator_kind_name(std::uint32_t kind);
// The number of fields of kind `kind` (below kOperatorKindCount).
std::size_t operator_kind_field_count(std::uint32_t kind);

// Decodes the fields of kind `kind` (below kOperatorKindCount) from the
// reader, expecting `field_count` of them. A count that does not cover every
// field of the kind fails, after reading the fields it covers, with the
// invalid-length error "struct variant OperatorOption::<Kind> with <n>
// elements". The whole-operator decoding always passes the kind's own count.
[[nodiscard]] codec::DecodeResult<OperatorOption> decode_operator_kind_fields(
    std::uint32_t kind, codec::Reader& r, std::size_t field_count);

}  // namespace npu_ir

// The kind number as a 4-byte index, then the kind's fields.
NPU_CODEC_DECLARE(npu_ir::OperatorOption);
