// The pass calculator's view of a tensor of 32-bit words laid out by a
// buffer shape: element k of the logical order (the layout's axes, the last
// fastest, alignment slots skipped) and the word of the buffer that holds it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/error.h"

namespace npu_ir::tu_ops::corvanta::ve_pass {

struct StreamLayout {
  npu_ir_common::BufferShape shape;
  std::uint64_t tail = 1;          // valid words per aligned tail row
  std::uint64_t aligned_tail = 1;  // words per aligned tail row
  std::uint64_t count = 0;         // logical elements
  std::uint64_t words = 0;         // buffer words of the aligned extent

  // The layout of a buffer shape (a zero alignment is an error).
  [[nodiscard]] static npu_utils::Result<StreamLayout> of(npu_ir_common::BufferShape shape) {
    if (shape.tail_shape_alignment() == 0) {
      return npu_utils::fail("buffer shape {} has a zero tail alignment",
                             npu_ir_common::to_string(shape));
    }
    StreamLayout l;
    l.tail = shape.tail_volume();
    l.aligned_tail = shape.aligned_tail_volume();
    l.count = shape.volume();
    l.words = shape.aligned_volume();
    l.shape = std::move(shape);
    return l;
  }
  // The layout of a tensor whose shape is a buffer shape and whose elements
  // are 32 bits wide.
  [[nodiscard]] static npu_utils::Result<StreamLayout> of(const npu_ir_common::Tensor& t) {
    const npu_ir_common::BufferShape* shape = TRY(t.shape().as_buffer());
    if (t.element_type().bit_width() != 32) {
      return npu_utils::fail("the pass stream holds {} elements, not 32-bit words",
                             t.element_type());
    }
    auto l = TRY(of(*shape));
    if (t.buffer().len() < l.words * 4) {
      return npu_utils::fail("the pass stream's buffer of {} bytes is shorter than its shape's {}",
                             t.buffer().len(), l.words * 4);
    }
    return l;
  }

  // The buffer word of logical element k.
  std::uint64_t offset(std::uint64_t k) const {
    return tail == 0 ? 0 : (k / tail) * aligned_tail + k % tail;
  }
};

// The words of a buffer (its leading whole words).
inline std::span<const std::uint32_t> words_of(const npu_ir_common::Buffer& b) {
  return {reinterpret_cast<const std::uint32_t*>(b.data()), static_cast<std::size_t>(b.len() / 4)};
}

// The logical elements of `layout` over `buffer`, in order, into `out`.
inline void logical_words_into(const StreamLayout& layout, const npu_ir_common::Buffer& buffer,
                               std::vector<std::uint32_t>& out) {
  const auto w = words_of(buffer);
  out.resize(layout.count);
  for (std::uint64_t k = 0; k < layout.count; ++k) out[k] = w[layout.offset(k)];
}
inline std::vector<std::uint32_t> logical_words(const StreamLayout& layout,
                                                const npu_ir_common::Buffer& buffer) {
  std::vector<std::uint32_t> out;
  logical_words_into(layout, buffer, out);
  return out;
}

// A tensor of `shape` whose logical elements are `values` (alignment slots
// zero); a count that does not match the shape is an error.
inline npu_utils::Result<npu_ir_common::Tensor> tensor_of_logical_words(
    npu_ir_common::BufferShape shape, npu_ir_common::ElementType type,
    std::span<const std::uint32_t> values) {
  const StreamLayout layout = TRY(StreamLayout::of(shape));
  if (values.size() != layout.count) {
    return npu_utils::fail("{} values do not fill the shape {} of {} elements", values.size(),
                           npu_ir_common::to_string(layout.shape), layout.count);
  }
  std::vector<std::uint32_t> words(layout.words, 0);
  if (layout.tail == layout.aligned_tail) {
    std::memcpy(words.data(), values.data(), values.size_bytes());
  } else {
    for (std::uint64_t k = 0; k < layout.count; ++k) words[layout.offset(k)] = values[k];
  }
  return npu_ir_common::Tensor::create(std::move(shape), std::move(type),
                                       npu_ir_common::Buffer::from_vec(std::move(words)));
}

}  // namespace npu_ir::tu_ops::corvanta::ve_pass
