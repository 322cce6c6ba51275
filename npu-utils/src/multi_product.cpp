// MultiProduct: the odometer walk over the per-axis cursors.
#include "npu-utils/src/multi_product.h"

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/printed.h"

namespace npu_utils {

// Walks the product by keeping, per axis, a remaining range that shrinks from the front and a full
// one to refill it from. The factories turn sizes or bounds into ranges for the constructor, which
// copies them, so the spans need not outlive the call. From then on next() runs a state machine:
// the first tuple takes the front value of the axes in order, and later ones are made by editing
// the stored tuple from the last axis backwards.
MultiProduct::MultiProduct(std::span<const IndexRange> ranges) {
  cursors_.reserve(ranges.size());
  for (const IndexRange& r : ranges) cursors_.push_back(Cursor{r, r});
}

MultiProduct MultiProduct::from_sizes(std::span<const std::size_t> sizes) {
  std::vector<IndexRange> ranges;
  ranges.reserve(sizes.size());
  for (std::size_t s : sizes) ranges.push_back(IndexRange{0, s});
  return MultiProduct(ranges);
}

MultiProduct MultiProduct::from_bounds(std::span<const std::size_t> starts,
                                       std::span<const std::size_t> ends) {
  if (starts.size() != ends.size()) equality_failed(debug(starts.size()), debug(ends.size()));
  std::vector<IndexRange> ranges;
  ranges.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) ranges.push_back(IndexRange{starts[i], ends[i]});
  return MultiProduct(ranges);
}

std::vector<std::size_t> MultiProduct::first_product_tuple(std::span<Cursor> cursors,
                                                           bool& exhausted) {
  std::vector<std::size_t> first;
  first.reserve(cursors.size());
  for (Cursor& c : cursors) {
    if (c.remaining.empty()) {
      exhausted = true;
      break;
    }
    first.push_back(c.remaining.start++);
  }
  return first;
}

std::optional<std::vector<std::size_t>> MultiProduct::next() {
  switch (state_) {
    case State::Init: {
      bool exhausted = false;
      std::vector<std::size_t> first = first_product_tuple(cursors_, exhausted);
      // The state stays Init, so a product with an empty axis gives nothing on later calls too.
      if (exhausted) return std::nullopt;
      tuple_ = std::move(first);
      state_ = State::Running;
      return tuple_;
    }
    case State::Running: {
      for (std::size_t i = cursors_.size(); i-- > 0;) {
        Cursor& c = cursors_[i];
        if (!c.remaining.empty()) {
          // Axes to the right were already reset to their starts: for sizes {2, 3}, (0, 2) is
          // followed by (1, 0).
          tuple_.at(i) = c.remaining.start++;
          return tuple_;
        }
        c.remaining = c.full;
        if (c.remaining.empty()) {
          tuple_.clear();
          state_ = State::Init;
          return std::nullopt;
        }
        tuple_.at(i) = c.remaining.start++;
      }
      // Every axis wrapped around: the tuple holds all the starts again.
      state_ = State::Pending;
      // The cursors already stand past those starts, so the next call must return the tuple
      // without advancing.
      return std::nullopt;
    }
    case State::Pending:
      state_ = State::Running;
      return tuple_;
  }
  return std::nullopt;
}

}  // namespace npu_utils
