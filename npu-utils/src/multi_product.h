// MultiProduct: the cartesian product of one index range per axis, walked in
// row-major order (the last axis fastest, like an odometer). Each call to
// next() yields a fresh index tuple until the product is exhausted.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace npu_utils {

// A half-open index range [start, end); empty when start >= end.
struct IndexRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool empty() const { return start >= end; }
  friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

class MultiProduct {
 public:
  // One range per axis, in axis order.
  explicit MultiProduct(std::span<const IndexRange> ranges);
  // The index space of a shape: the range 0..size for every axis.
  static MultiProduct from_sizes(std::span<const std::size_t> sizes);
  // Ranges [starts[i], ends[i]); lists of different lengths stop the operation.
  static MultiProduct from_bounds(std::span<const std::size_t> starts,
                                  std::span<const std::size_t> ends);

  // The next index tuple, or nothing once every tuple was yielded. A call
  // after that first empty answer starts the product again from the first
  // tuple.
  std::optional<std::vector<std::size_t>> next();

 private:
  struct Cursor {
    IndexRange remaining;  // the part of the axis still to be visited
    IndexRange full;       // the whole axis, to restart from
  };
  // Init: nothing yielded yet. Running: `tuple` is the last tuple yielded.
  // Pending: `tuple` is yielded by the next call without advancing.
  enum class State { Init, Running, Pending };

  // The next value of each cursor in order, each advanced past it; at the
  // first empty cursor `exhausted` is set and the later ones stay untouched.
  static std::vector<std::size_t> first_product_tuple(std::span<Cursor> cursors, bool& exhausted);

  std::vector<Cursor> cursors_;
  State state_ = State::Init;
  std::vector<std::size_t> tuple_;
};

}  // namespace npu_utils
