// How a family file defines the table of one operator kind from the kind's
// record, codec and two small functions: the tensors it lists and its summary
// form. Included by the family files under kinds/ only.
#pragma once

#include <concepts>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/operator/kind_ops.h"
#include "npu-ir/src/common/operator/operator_print_detail.h"

namespace npu_ir::op::detail {

// The summary of a kind without parameters: its name alone.
struct NameOnly {
  template <typename K>
  void operator()(std::string& out, std::string_view name, const K&) const {
    out += name;
  }
};

template <typename K>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(codec::Layout<K>::fields)>>;

// Reads the fields that `field_count` covers, in order; a count short of the
// kind's fields ends with the invalid-length error after those fields. Only
// a kind of plain fields reads itself here, in one step when its bytes and
// levels are all there; every other read walks the kind's field table in one
// function for all kinds (operator_option.cpp).
template <typename K>
codec::DecodeResult<void> read_kind(codec::Reader& r, std::size_t field_count,
                                    OperatorOption& into) {
  using C = codec::LayoutCodec<K>;
  if constexpr (C::plain) {
    if (field_count >= kFieldCount<K> && r.remaining() >= C::plain_size() &&
        r.depth() + C::plain_depth() <= r.max_depth()) {
      const std::uint8_t* bytes = r.take_checked(C::plain_size());
      if constexpr (OperatorOption::held_inline<K> && C::plain_fills_record) {
        into.hold_made<K>([bytes](void* storage) { C::load_plain_into(storage, bytes); });
      } else {
        into.hold_loaded<K>([bytes] { return C::load_plain(bytes); });
      }
      return {};
    }
  }
  return read_kind_fields(r, K::kKind, field_count, C::field_table(), into);
}

template <typename K>
const K& record(const void* p) {
  return *static_cast<const K*>(p);
}

template <typename K, typename Tensors>
npu_utils::Result<void> tensors_of(const void* p, TensorLists& lists) {
  if constexpr (std::is_void_v<std::invoke_result_t<Tensors, const K&, TensorLists&>>) {
    Tensors{}(record<K>(p), lists);
    return {};
  } else {
    return Tensors{}(record<K>(p), lists);
  }
}

template <typename K, typename Summary>
void summary_of(std::string& out, std::string_view name, const void* p) {
  Summary{}(out, name, record<K>(p));
}

template <typename K>
const npu_ir_common::Clipping* clipping_of(const void* p) {
  if constexpr (requires(const K& k) {
                  { k.clipping } -> std::same_as<const npu_ir_common::Clipping&>;
                }) {
    return &record<K>(p).clipping;
  } else {
    return nullptr;
  }
}

// Null when the bytes of an option move its record (see KindOps).
template <typename K>
constexpr void (*relocate_of())(void*, void*) noexcept {
  if constexpr (OperatorOption::held_inline<K> && !std::is_trivially_copyable_v<K>) {
    return [](void* from, void* to) noexcept {
      K* source = std::launder(static_cast<K*>(from));
      new (to) K(std::move(*source));
      source->~K();
    };
  } else {
    return nullptr;
  }
}

template <typename K>
constexpr void (*destroy_of())(void*) noexcept {
  if constexpr (!OperatorOption::held_inline<K>) {
    return [](void* storage) noexcept { delete *static_cast<K**>(storage); };
  } else if constexpr (!std::is_trivially_destructible_v<K>) {
    return [](void* storage) noexcept { std::launder(static_cast<K*>(storage))->~K(); };
  } else {
    return nullptr;
  }
}

// The table of kind K. `Tensors` and `Summary` are captureless lambdas:
// tensors(const K&, TensorLists&) returning void (or Result<void> for a kind
// that can refuse), summary(std::string& out, std::string_view name, const K&).
template <OperatorKindRecord K, typename Tensors, typename Summary = NameOnly>
constexpr KindOps define_kind(Tensors, Summary = {}) {
  return KindOps{
      .kind = K::kKind,
      .name = codec::Layout<K>::name,
      .field_count = kFieldCount<K>,
      .on_heap = !OperatorOption::held_inline<K>,
      .make =
          [](void* storage) {
            if constexpr (OperatorOption::held_inline<K>) {
              new (storage) K{};
            } else {
              *static_cast<void**>(storage) = new K{};
            }
          },
      .copy =
          [](const void* p, void* storage) {
            if constexpr (OperatorOption::held_inline<K>) {
              new (storage) K(record<K>(p));
            } else {
              *static_cast<void**>(storage) = new K(record<K>(p));
            }
          },
      .relocate = relocate_of<K>(),
      .destroy = destroy_of<K>(),
      .read = &read_kind<K>,
      .write = [](codec::Writer& w, const void* p) { codec::Codec<K>::write(w, record<K>(p)); },
      .debug = [](npu_utils::Formatter& f,
                  const void* p) { codec::Codec<K>::debug(f, record<K>(p)); },
      .equal = [](const void* a,
                  const void* b) { return codec::Codec<K>::equal(record<K>(a), record<K>(b)); },
      .summary = &summary_of<K, Summary>,
      .tensors = &tensors_of<K, Tensors>,
      .clipping = &clipping_of<K>,
  };
}

}  // namespace npu_ir::op::detail
