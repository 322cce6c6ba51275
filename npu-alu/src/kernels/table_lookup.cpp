// The table lookup over the map frame, one instance per code and entry type.
#include "npu-alu/src/kernels/table_lookup.h"

#include "npu-utils/src/ndarray/map.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/numbers/bool8.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_alu {

namespace nd = npu_utils::nd;

template <typename I, typename T>
npu_utils::Result<nd::Array<T>> map_through_table(const nd::View<I>& input,
                                                  const nd::View<T>& table) {
  if (input.is_empty()) return nd::Array<T>::adopt(input.shape(), nd::Storage<T>());
  if (table.ndim() != 1)
    return npu_utils::fail("a lookup table must have one axis, not {}", table.ndim());
  const std::size_t len = table.shape()[0];
  if (len < 256) {
    // Codes are checked up front, so no entry outside the table is read.
    for (const I x : input) {
      const auto k = static_cast<std::uint8_t>(x);
      if (k >= len)
        return npu_utils::fail("index out of bounds: the len is {} but the index is {}", len, k);
    }
  }
  const T* first = table.storage_base() + table.offset();
  const std::ptrdiff_t step = table.strides()[0];
  return nd::map(input, [first, step](I x) {
    return first[static_cast<std::ptrdiff_t>(static_cast<std::uint8_t>(x)) * step];
  });
}

npu_utils::Result<nd::Array<std::int8_t>> map_through_nibble_table(
    const nd::View<std::uint8_t>& input, const nd::View<std::uint8_t>& table) {
  if (input.is_empty())
    return nd::Array<std::int8_t>::adopt(input.shape(), nd::Storage<std::int8_t>());
  if (table.ndim() != 1)
    return npu_utils::fail("a lookup table must have one axis, not {}", table.ndim());
  const std::size_t len = table.shape()[0];
  if (len < 128) {
    for (const std::uint8_t k : input)
      if (k / 2u >= len)
        return npu_utils::fail("index out of bounds: the len is {} but the index is {}", len,
                               k / 2u);
  }
  const std::uint8_t* first = table.storage_base() + table.offset();
  const std::ptrdiff_t step = table.strides()[0];
  return nd::map(input, [first, step](std::uint8_t k) {
    const auto byte = static_cast<std::int8_t>(first[static_cast<std::ptrdiff_t>(k / 2u) * step]);
    // Arithmetic shifts sign-extend the chosen nibble.
    return static_cast<std::int8_t>((k % 2u == 1 ? byte : static_cast<std::int8_t>(byte << 4)) >>
                                    4);
  });
}

#define NPU_TABLE_INSTANCES(T)                                                 \
  template npu_utils::Result<nd::Array<T>> map_through_table<std::uint8_t, T>( \
      const nd::View<std::uint8_t>&, const nd::View<T>&);                      \
  template npu_utils::Result<nd::Array<T>> map_through_table<std::int8_t, T>(  \
      const nd::View<std::int8_t>&, const nd::View<T>&);
NPU_TABLE_INSTANCES(float)
NPU_TABLE_INSTANCES(double)
NPU_TABLE_INSTANCES(std::uint8_t)
NPU_TABLE_INSTANCES(std::int8_t)
NPU_TABLE_INSTANCES(std::int16_t)
NPU_TABLE_INSTANCES(std::int32_t)
NPU_TABLE_INSTANCES(std::int64_t)
NPU_TABLE_INSTANCES(npu_utils::bf16)
NPU_TABLE_INSTANCES(npu_utils::f16)
NPU_TABLE_INSTANCES(npu_utils::f8_e4)
NPU_TABLE_INSTANCES(npu_utils::f8_e5)
NPU_TABLE_INSTANCES(npu_utils::i4)
NPU_TABLE_INSTANCES(npu_utils::di4)
NPU_TABLE_INSTANCES(npu_utils::bool8)
#undef NPU_TABLE_INSTANCES

}  // namespace npu_alu
