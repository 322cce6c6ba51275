// The multiply-add tiles of the proven-safe convolution path: a filter packed
// once per call into 16-bit pairs, and tiles of output positions by channels
// summed from 16-bit operands (AVX2 where the host has it, else scalar).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace npu_alu::conv_detail {

// A tile is up to kTilePositions output positions by kTileChannels channels.
inline constexpr std::size_t kTilePositions = 6;
inline constexpr std::size_t kTileChannels = 16;

// The filter of one convolution, offsets removed, as the tiles read it. A
// position's terms are `taps` runs of `depth` values; within each run, values
// are taken two at a time (a missing second value of an odd run is 0). Per
// group, output channels come in blocks of kTileChannels (the last block
// padded with zero channels); a block holds, per tap and pair,
// kTileChannels x 2 values.
class PackedFilter {
 public:
  // `weights` is [groups x group_outputs, taps x depth] row-major.
  PackedFilter(std::span<const std::int16_t> weights, std::size_t groups, std::size_t group_outputs,
               std::size_t taps, std::size_t depth);

  std::size_t pairs() const { return pairs_; }
  std::size_t blocks_per_group() const { return blocks_; }
  const std::int16_t* block(std::size_t group, std::size_t b) const {
    return data_.data() + (group * blocks_ + b) * block_size_;
  }

 private:
  std::size_t pairs_ = 0, blocks_ = 0, block_size_ = 0;
  std::vector<std::int16_t> data_;
};

// tile[m][j] = the dot product of position m's terms with channel j of the
// block, for m < positions <= kTilePositions. Position m's run for tap t
// starts at rows[m] + tap_offsets[t] and holds 2 x pairs readable values.
// Sums are plain i32 additions: callers have shown none can leave i32 and
// that no operand is -32768.
void multiply_tile(std::size_t positions, const std::int16_t* const* rows,
                   std::span<const std::size_t> tap_offsets, std::size_t pairs,
                   const std::int16_t* block, std::int32_t* tile);

}  // namespace npu_alu::conv_detail
