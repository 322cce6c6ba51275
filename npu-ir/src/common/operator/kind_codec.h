// The per-kind entries of the operator codec: how one kind's record is read
// (with the caller's field count), written, printed and compared when it is
// held in an `OperatorOption`. Included only by the kind codec .cpp files and
// the operator codec itself.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "npu-ir/src/codec/layout.h"
#include "npu-ir/src/common/operator/operator_option.h"

namespace npu_ir::op::detail {

struct KindCodec {
  std::string_view name;
  std::size_t field_count;
  codec::DecodeResult<OperatorOption> (*read)(codec::Reader&, std::size_t field_count);
  void (*write)(codec::Writer&, const OperatorOption&);
  void (*debug)(npu_utils::Formatter&, const OperatorOption&);
  bool (*equal)(const OperatorOption&, const OperatorOption&);
};

template <typename K>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(codec::Layout<K>::fields)>>;

// Reads the fields that `field_count` covers, in order; a count short of the
// kind's fields ends with the invalid-length error after those fields.
template <typename K, std::size_t I>
codec::DecodeResult<OperatorOption> read_kind(codec::Reader& r, std::size_t field_count) {
  if (field_count >= kFieldCount<K>) {
    auto value = codec::Codec<K>::read(r);
    if (!value) return std::unexpected(std::move(value).error());
    return OperatorOption(std::in_place_index<I>, std::move(*value));
  }
  K scratch{};
  std::optional<codec::DecodeError> error;
  std::size_t read = 0;
  auto one = [&](const auto& f) {
    if (read >= field_count || error) return false;
    auto x = codec::Codec<typename std::remove_cvref_t<decltype(f)>::member_type>::read(r);
    if (!x) {
      error = std::move(x).error();
      return false;
    }
    scratch.*(f.access) = std::move(*x);
    ++read;
    return true;
  };
  std::apply([&](const auto&... f) { (one(f) && ...); }, codec::Layout<K>::fields);
  if (error) return std::unexpected(std::move(*error));
  return std::unexpected(codec::DecodeError::invalid_length(
      field_count,
      codec::struct_variant_expectation("OperatorOption", codec::Layout<K>::name, kFieldCount<K>)));
}

template <typename K, std::size_t I>
void write_kind(codec::Writer& w, const OperatorOption& v) {
  codec::Codec<K>::write(w, std::get<I>(v.as_variant()));
}

template <typename K, std::size_t I>
void debug_kind(npu_utils::Formatter& f, const OperatorOption& v) {
  codec::Codec<K>::debug(f, std::get<I>(v.as_variant()));
}

template <typename K, std::size_t I>
bool equal_kind(const OperatorOption& a, const OperatorOption& b) {
  return codec::Codec<K>::equal(std::get<I>(a.as_variant()), std::get<I>(b.as_variant()));
}

template <typename K, std::size_t I>
constexpr KindCodec kind_codec() {
  static_assert(std::is_same_v<std::variant_alternative_t<I, OperatorOptionVariant>, K>,
                "kind table entry out of kind order");
  return {codec::Layout<K>::name, kFieldCount<K>,    &read_kind<K, I>,
          &write_kind<K, I>,      &debug_kind<K, I>, &equal_kind<K, I>};
}

// One table per kind codec file, in kind order.
extern const std::array<KindCodec, 24> kKindCodecs000;
extern const std::array<KindCodec, 23> kKindCodecs024;
extern const std::array<KindCodec, 23> kKindCodecs047;
extern const std::array<KindCodec, 23> kKindCodecs070;
extern const std::array<KindCodec, 23> kKindCodecs093;
extern const std::array<KindCodec, 23> kKindCodecs116;

}  // namespace npu_ir::op::detail
