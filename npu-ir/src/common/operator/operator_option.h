// `OperatorOption`: the kind of an operator with its parameters, a box that
// holds one of 139 kind records (kinds/*.h) by its kind number and the kind's
// table of functions (KindOps). Callers that need one kind take it with a
// checked downcast; callers that need every kind use the per-kind table.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-ir/src/codec/codec.h"

namespace npu_ir_common {
struct Clipping;
struct TensorIndex;
}  // namespace npu_ir_common

namespace npu_ir {

inline constexpr std::size_t kOperatorKindCount = 139;

class OperatorOption;

namespace codec::detail {
struct FieldEntry;
}  // namespace codec::detail

namespace op {
class TensorLists;

// The table of functions of one operator kind: how its record is made,
// copied, moved, ended, read, written, printed, compared and which tensors it
// lists. Every function takes the kind's own record (as `const void*`, a
// record of this kind only); the storage functions take the option's bytes
// (the record, or the pointer to its heap block, see OperatorOption).
struct KindOps {
  std::uint32_t kind;
  std::string_view name;
  std::size_t field_count;
  // Whether the record is on the heap, the option holding its pointer.
  bool on_heap;
  // A new record (zero-valued fields, or a copy of `record`) in `storage`.
  void (*make)(void* storage);
  void (*copy)(const void* record, void* storage);
  // Moves the record from one option's bytes to another's (ending the
  // source); null when copying the bytes moves it (plain data, and the
  // pointer of a heap record).
  void (*relocate)(void* from, void* to) noexcept;
  // Ends the record in `storage` (its destructor, or its heap block); null
  // for plain data held inline.
  void (*destroy)(void* storage) noexcept;
  // Reads the fields that `field_count` covers (see decode_operator_kind_fields)
  // into `into`, an option without a kind, which then holds the record (after
  // a failure: nothing, or the record as far as it was read).
  codec::DecodeResult<void> (*read)(codec::Reader& r, std::size_t field_count,
                                    OperatorOption& into);
  void (*write)(codec::Writer& w, const void* record);
  void (*debug)(npu_utils::Formatter& f, const void* record);
  bool (*equal)(const void* a, const void* b);
  // The summary form (see operator_print.h); `name` is the kind's name.
  void (*summary)(std::string& out, std::string_view name, const void* record);
  npu_utils::Result<void> (*tensors)(const void* record, TensorLists& lists);
  const npu_ir_common::Clipping* (*clipping)(const void* record);
};

// The functions of kind `kind` (below kOperatorKindCount).
const KindOps& kind_ops(std::uint32_t kind);
// Every kind's functions, by kind number.
const KindOps* const* kind_table();
// kind_ops for a kind number already checked against kOperatorKindCount, a
// load where kind_ops is a call: a program's step list looks up one per
// operator.
inline const KindOps& checked_kind_ops(std::uint32_t kind) {
  static const KindOps* const* const table = kind_table();
  return *table[kind];
}

namespace detail {
// Reads the fields of kind `kind` that `field_count` covers into a new record
// of the kind in `into` through its field table `fields` (see KindOps::read).
[[nodiscard]] codec::DecodeResult<void> read_kind_fields(
    codec::Reader& r, std::uint32_t kind, std::size_t field_count,
    std::span<const codec::detail::FieldEntry> fields, OperatorOption& into);
// The read of kind K (kind_define.h).
template <typename K>
codec::DecodeResult<void> read_kind(codec::Reader& r, std::size_t field_count,
                                    OperatorOption& into);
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
// A record of at most kInlineBytes whose move cannot throw (the convolutions,
// pools, element-wise and layout kinds, instruction words, most commands) is
// held inside the option; larger records on the heap, the option holding the
// pointer in the same bytes. A program holds thousands of operators, and a
// heap block apiece was a third of its decode's allocations; the option's
// size is its list's bytes to write at decode and to read back at release.
// The kind comes from the kind's table, which also says where the record is.
class OperatorOption {
 public:
  static constexpr std::size_t kInlineBytes = 120;
  static constexpr std::size_t kInlineAlign = 8;
  template <typename K>
  static constexpr bool held_inline = sizeof(K) <= kInlineBytes && alignof(K) <= kInlineAlign &&
                                      std::is_nothrow_move_constructible_v<K>;

  // Kind 0 with zero-valued fields.
  OperatorOption();
  // An option without a kind, as a moved-from one: the place a decoder reads
  // a record into where the option is to live (read_operator_option).
  struct WithoutKind {};
  OperatorOption(WithoutKind) noexcept {}  // NOLINT: a tag
  // Implicit, so that a kind record can be passed where an option is held.
  template <OperatorKindRecord K>
  OperatorOption(K record)  // NOLINT
      : ops_(&op::kind_ops(K::kKind)) {
    if constexpr (held_inline<K>) {
      new (storage_) K(std::move(record));
    } else {
      heap_record() = new K(std::move(record));
    }
  }

  OperatorOption(const OperatorOption& other);
  // Inline: options move through every decoded result and list, and a
  // moved-from option's end is a null check.
  OperatorOption(OperatorOption&& other) noexcept { take(other); }
  OperatorOption& operator=(const OperatorOption& other);
  OperatorOption& operator=(OperatorOption&& other) noexcept {
    // Swap, so that the source keeps a record when this one had one.
    swap(*this, other);
    return *this;
  }
  ~OperatorOption() {
    if (ops_ != nullptr) release();
  }

  // The kind number, 0 to 138.
  std::uint32_t kind() const { return ops().kind; }
  // The kind's name, e.g. "CorvantaCommand" for kind 124.
  std::string_view name() const;

  // The tensors the operator reads, in its fields' order (an Einsum's
  // present bias after its inputs: its calculation reads it), and the ones
  // it writes; defined with the graph tables (dfg/operator_tensors.cpp).
  std::vector<npu_ir_common::TensorIndex> input_tensors() const;
  std::vector<npu_ir_common::TensorIndex> output_tensors() const;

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
    return holds<K>() ? record_of<K>() : nullptr;
  }
  template <OperatorKindRecord K>
  K* get_if() {
    return holds<K>() ? const_cast<K*>(record_of<K>()) : nullptr;
  }
  // The record of kind K; another kind stops with "operator option holds
  // <name>, not <name of K>".
  template <OperatorKindRecord K>
  const K& as() const {
    if (!holds<K>()) wrong_kind(K::kKind);
    return *record_of<K>();
  }
  template <OperatorKindRecord K>
  K& as() {
    if (!holds<K>()) wrong_kind(K::kKind);
    return *const_cast<K*>(record_of<K>());
  }

  // The kind's functions and the record they take, for per-kind tables.
  const op::KindOps& ops() const {
    if (ops_ == nullptr) without_kind();
    return *ops_;
  }
  const void* record() const;

  friend void swap(OperatorOption& a, OperatorOption& b) noexcept {
    if (&a == &b) return;
    // Through a third option: an inline record moves with its bytes.
    OperatorOption held(std::move(a));
    a.take(b);
    b.take(held);
  }

 private:
  friend codec::DecodeResult<void> op::detail::read_kind_fields(
      codec::Reader& r, std::uint32_t kind, std::size_t field_count,
      std::span<const codec::detail::FieldEntry> fields, OperatorOption& into);
  template <typename K>
  friend codec::DecodeResult<void> op::detail::read_kind(codec::Reader& r, std::size_t field_count,
                                                         OperatorOption& into);

  // A new zero-valued record of the kind of `ops`, made by its table.
  explicit OperatorOption(const op::KindOps* ops);
  // The same into an option without a kind.
  void start(const op::KindOps* ops);
  // Holds the record of kind K that `load()` returns, made in its place;
  // this option holds no record.
  template <typename K, typename Load>
  void hold_loaded(Load load) {
    if constexpr (held_inline<K>) {
      new (storage_) K(load());
    } else {
      heap_record() = new K(load());
    }
    set_ops<K>();
  }
  // Holds the record of kind K that `make(void* storage)` makes in the
  // option's bytes; this option holds no record.
  template <typename K, typename Make>
    requires held_inline<K>
  void hold_made(Make make) {
    make(static_cast<void*>(storage_));
    set_ops<K>();
  }
  template <typename K>
  void set_ops() {
    // Looked up once: this is made for every plain operator of a program.
    static const op::KindOps* const ops = &op::kind_ops(K::kKind);
    ops_ = ops;
  }

  template <typename K>
  const K* record_of() const {
    if constexpr (held_inline<K>) {
      return std::launder(reinterpret_cast<const K*>(storage_));
    } else {
      return static_cast<const K*>(heap_record());
    }
  }
  void*& heap_record() { return *std::launder(reinterpret_cast<void**>(storage_)); }
  void* heap_record() const { return *std::launder(reinterpret_cast<void* const*>(storage_)); }
  void* mutable_record() { return const_cast<void*>(record()); }

  // Takes the kind and record of `other`, leaving it without them; this
  // option holds no record.
  void take(OperatorOption& other) noexcept;
  // Ends the record (its destructor, or its heap block).
  void release() noexcept;
  [[noreturn]] static void without_kind();
  [[noreturn]] void wrong_kind(std::uint32_t wanted) const;

  // The record, or the pointer to its heap block.
  alignas(kInlineAlign) unsigned char storage_[kInlineBytes];
  // Null only after a move. Last: next to the step index of a program's
  // list, the two words its release reads.
  const op::KindOps* ops_ = nullptr;
};

inline const void* OperatorOption::record() const {
  return ops().on_heap ? heap_record() : storage_;
}

inline void OperatorOption::take(OperatorOption& other) noexcept {
  ops_ = std::exchange(other.ops_, nullptr);
  // Likely: else the compiler takes the relocation for the common case and
  // copies the bytes in its slowest form.
  if (ops_ == nullptr || ops_->relocate == nullptr) [[likely]] {
    std::memcpy(storage_, other.storage_, kInlineBytes);
  } else {
    ops_->relocate(other.storage_, storage_);
  }
}

inline void OperatorOption::release() noexcept {
  if (ops_->destroy != nullptr) ops_->destroy(storage_);
}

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

namespace codec {
// Reads an option as its codec does (a level of nesting, the kind number as
// a 4-byte index, the kind's fields) into `into`, an option without a kind,
// which then holds it (after a failure: nothing, or the record as far as it
// was read): a program's list builds each operator in its place, not from a
// decoded result moved in.
// Inline: the step list of a program reads one per operator.
[[nodiscard]] inline DecodeResult<void> read_operator_option(Reader& r, OperatorOption& into) {
  // A kind may hold another operator (CorvantaCommandSpec): each level takes
  // one step of the reader's depth budget.
  if (!r.try_enter()) [[unlikely]]
    return r.enter();
  Nested nested(r);
  const std::uint32_t kind = TRY(r.read_variant_index(kOperatorKindCount));
  const auto& ops = op::checked_kind_ops(kind);
  return ops.read(r, ops.field_count, into);
}
}  // namespace codec

}  // namespace npu_ir

// The kind number as a 4-byte index, then the kind's fields.
NPU_CODEC_DECLARE(npu_ir::OperatorOption);
