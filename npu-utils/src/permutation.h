// Permutation: the validated axis permutation computed from two orderings of
// the same axis tags. positions[i] is the index in `from` of the element that
// stands at index i of `to`; callers pass it to a permuted-axes operation.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "npu-utils/src/error.h"

namespace npu_utils {

namespace permutation_detail {

// Sequences may hold the elements themselves, pointers to them or
// reference wrappers; elements match by equality of what they refer to.
template <typename T>
inline constexpr bool is_reference_wrapper = false;
template <typename T>
inline constexpr bool is_reference_wrapper<std::reference_wrapper<T>> = true;

template <typename T>
const auto& pointee(const T& v) {
  if constexpr (std::is_pointer_v<T>) {
    return *v;
  } else if constexpr (is_reference_wrapper<T>) {
    return v.get();
  } else {
    return v;
  }
}

// True when the positions are a rearrangement of 0 .. len - 1.
bool is_permutation(std::span<const std::size_t> positions);

Error incompatible_sequences();
Error invalid_permutation();
Error different_length(std::size_t from_count, std::size_t permutation_len);

}  // namespace permutation_detail

// The index of the first element of `from` equal to `t`, searched from the
// front: the lookup of both position lists. The elements are axis tags in
// the system's use (structural equality); any comparable element, also
// through pointers and references, works the same.
template <std::ranges::forward_range From, typename T>
std::optional<std::size_t> find_axis_tag_position(const From& from, const T& t) {
  std::size_t i = 0;
  for (const auto& e : from) {
    if (permutation_detail::pointee(e) == permutation_detail::pointee(t)) return i;
    ++i;
  }
  return std::nullopt;
}

// For each element of `to`, in order, the position of the first equal
// element of `from`; an element that `from` lacks adds nothing. The list is
// not checked to be a permutation.
template <std::ranges::forward_range From, std::ranges::input_range To>
std::vector<std::size_t> sequence_positions(const From& from, To&& to) {
  std::vector<std::size_t> positions;
  for (auto&& t : to) {
    if (auto p = find_axis_tag_position(from, t)) positions.push_back(*p);
  }
  return positions;
}

// As sequence_positions, but an element of `to` that `from` lacks is the
// error "incompatible sequences".
template <std::ranges::forward_range From, std::ranges::input_range To>
Result<std::vector<std::size_t>> positions_in_sequence_or_error(const From& from, To&& to) {
  std::vector<std::size_t> positions;
  for (auto&& t : to) {
    auto p = find_axis_tag_position(from, t);
    if (!p) return std::unexpected(permutation_detail::incompatible_sequences());
    positions.push_back(*p);
  }
  return positions;
}

class Permutation {
 public:
  Permutation() = default;

  // Strict: every element of `to` must occur in `from`, and `from` must hold
  // no element that `to` lacks. `from` must be re-readable (forward range).
  template <std::ranges::forward_range From, std::ranges::input_range To>
  [[nodiscard]] static Result<Permutation> apply(const From& from, To&& to) {
    std::vector<std::size_t> positions =
        TRY(positions_in_sequence_or_error(from, std::forward<To>(to)));
    if (!permutation_detail::is_permutation(positions))
      return std::unexpected(permutation_detail::invalid_permutation());
    const auto count = static_cast<std::size_t>(std::ranges::distance(from));
    if (count != positions.size())
      return std::unexpected(permutation_detail::different_length(count, positions.size()));
    return Permutation(std::move(positions));
  }

  // Lenient: elements of `to` that `from` lacks are skipped (the caller
  // inserts a unit axis for each); the positions found must be 0 .. k - 1.
  template <std::ranges::forward_range From, std::ranges::input_range To>
  [[nodiscard]] static Result<Permutation> from_sequences(const From& from, To&& to) {
    std::vector<std::size_t> positions = sequence_positions(from, std::forward<To>(to));
    if (!positions.empty() && !permutation_detail::is_permutation(positions))
      return std::unexpected(permutation_detail::invalid_permutation());
    return Permutation(std::move(positions));
  }

  std::span<const std::size_t> positions() const { return positions_; }
  std::size_t size() const { return positions_.size(); }
  bool empty() const { return positions_.empty(); }
  std::size_t operator[](std::size_t i) const { return positions_.at(i); }
  auto begin() const { return positions_.begin(); }
  auto end() const { return positions_.end(); }

  friend bool operator==(const Permutation&, const Permutation&) = default;

 private:
  explicit Permutation(std::vector<std::size_t> positions) : positions_(std::move(positions)) {}

  std::vector<std::size_t> positions_;
};

// The identity order of n axes: 0, 1, ..., n - 1 (the start of an axis
// swap or a permutation built in place).
inline std::vector<std::size_t> axis_range(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  return order;
}

}  // namespace npu_utils
