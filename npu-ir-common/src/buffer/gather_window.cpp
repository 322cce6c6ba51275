// Windowed gather, instantiated once per host element type.
#include "npu-ir-common/src/buffer/gather_window.h"

#include "npu-ir-common/src/shape/strided_offsets.h"
#include "npu-ir-common/src/shape/strided_shape.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_ir_common {

// Copies one window of a source tensor into a destination view by narrowing the source layout and
// walking the offsets that remain. One axis is cut to index k and the last axis to window_length
// columns from column_base + shift; offsets and destination elements are then paired in iteration
// order. An offset outside the source writes nothing, so the caller's earlier value stays in that
// element.
template <typename T>
void gather_window(const GatherWindow& env, std::uint64_t k, std::int64_t shift,
                   const npu_utils::nd::ViewMut<T>& destination) {
  // Slicing works on a copy, so the same env serves further calls with other k and shift.
  StridedShape layout = env.source_layout;
  NPU_ASSERT(env.axis_position < layout.ndim());
  layout.slice_axis(AxisSelector::index(env.axis_position), {static_cast<std::int64_t>(k), k + 1});
  const std::int64_t first = env.column_base + shift;
  // With column_base 4, shift -1 and window_length 3, the range given is 3 to 6.
  layout.slice_axis(AxisSelector::last(),
                    {first, static_cast<std::uint64_t>(first) + env.window_length});

  const std::span<const T> source = env.source.as_typed_slice<T>();
  StridedOffsets offsets = strided_offsets_iter(layout);
  auto it = destination.begin();
  const auto end = destination.end();
  constexpr const char* kZip = "itertools: .zip_eq() reached end of one iterator before the other";
  // Comparing the counts up front stops a mismatch before anything is written.
  if (offsets.remaining() != destination.len()) npu_utils::invariant_failed(kZip);
  while (auto offset = offsets.next()) {
    if (it == end) npu_utils::invariant_failed(kZip);
    if (*offset >= 0 && static_cast<std::uint64_t>(*offset) < source.size()) {
      *it = source[static_cast<std::size_t>(*offset)];
    }
    // Advances for skipped offsets too, or each later value would land one element early.
    ++it;
  }
}

#define NPU_GATHER_WINDOW_INSTANCE(T)                                              \
  template void gather_window<T>(const GatherWindow&, std::uint64_t, std::int64_t, \
                                 const npu_utils::nd::ViewMut<T>&);

NPU_GATHER_WINDOW_INSTANCE(float)
NPU_GATHER_WINDOW_INSTANCE(double)
NPU_GATHER_WINDOW_INSTANCE(std::uint8_t)
NPU_GATHER_WINDOW_INSTANCE(std::int8_t)
NPU_GATHER_WINDOW_INSTANCE(std::int16_t)
NPU_GATHER_WINDOW_INSTANCE(std::int32_t)
NPU_GATHER_WINDOW_INSTANCE(std::int64_t)
NPU_GATHER_WINDOW_INSTANCE(npu_utils::bf16)
NPU_GATHER_WINDOW_INSTANCE(npu_utils::f16)
NPU_GATHER_WINDOW_INSTANCE(npu_utils::f8_e4)
NPU_GATHER_WINDOW_INSTANCE(npu_utils::f8_e5)
NPU_GATHER_WINDOW_INSTANCE(npu_utils::i4)
NPU_GATHER_WINDOW_INSTANCE(npu_utils::di4)

#undef NPU_GATHER_WINDOW_INSTANCE

}  // namespace npu_ir_common
