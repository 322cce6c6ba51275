// Small operations on the tensor record: byte sizes, the data test, the
// conversions between the 4-bit forms, and the data-less copy.
#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-utils/src/align.h"

namespace npu_ir_common {

std::uint64_t Tensor::byte_size() const {
  return shape_.size_in_bytes(element_type_);
}

npu_utils::Result<std::uint64_t> Tensor::dram_byte_size() const {
  const npu_config::Config& config = npu_config::global_config();
  const ShapeKind kind = shape_.kind();
  const bool per_bulk =
      kind == ShapeKind::Labeled || kind == ShapeKind::Tagged || kind == ShapeKind::Strided;
  const std::uint64_t granule = per_bulk ? config.size_dram_bulk : config.total_dram_bulk();
  // align_up stops on a granule of 0 and wraps past the top of the range;
  // a configuration or a size that would do either is an error here.
  if (granule == 0) return npu_utils::fail("the chip configuration gives a DRAM granule of 0");
  const std::uint64_t n = byte_size();
  const std::uint64_t rounded = npu_utils::align_up(n, granule);
  if (rounded < n) return npu_utils::fail("{} bytes cannot be rounded up to {} bytes", n, granule);
  return rounded;
}

npu_utils::Result<bool> Tensor::has_data() const {
  if (buffer_.is_empty()) return false;
  if (!shape_.is_dynamic() && buffer_.len() != byte_size()) {
    return npu_utils::fail("Invalid buffer length({} B) != ({} B) for {} of {}", buffer_.len(),
                           byte_size(), to_string(shape_), display_string(element_type_));
  }
  return true;
}

bool Tensor::is_local_buffer() const {
  if (!buffer_type_) return false;
  switch (*buffer_type_) {
    case BufferType::Dram:
    case BufferType::Sram:
      return false;
    default:
      return true;
  }
}

Tensor Tensor::empty_like() const {
  return without_buffer(shape_, element_type_);
}

namespace {

// One sign-extended value per nibble, low nibble first, at most `limit`.
Buffer unpacked_nibbles(const Buffer& packed, std::uint64_t limit) {
  std::vector<std::int8_t> values = packed.unpack_int4();
  if (values.size() > limit) values.resize(static_cast<std::size_t>(limit));
  return Buffer::from_vec(std::move(values));
}

npu_utils::Result<Tensor> checked(Tensor t) {
  TRY(t.validate());
  return t;
}

}  // namespace

npu_utils::Result<Tensor> Tensor::encode_int4(Tensor t) {
  if (t.element_type_.kind() != ElementKind::Int4Decoded) return t;
  TRY(t.validate());
  t.element_type_ = ElementType(ElementKind::Int4, *t.element_type_.quantization_info());
  if (!t.buffer_.is_empty()) {
    t.buffer_ = Buffer::from_iter(t.buffer_.as_typed_slice<std::int8_t>());
  }
  return checked(std::move(t));
}

npu_utils::Result<Tensor> Tensor::decode_int4(Tensor t) {
  if (t.element_type_.kind() != ElementKind::Int4) return t;
  TRY(t.validate());
  t.element_type_ = t.element_type_.to_decoded();
  // Exactly one value per element slot: the high nibble of an odd count's
  // last byte belongs to no element.
  if (!t.buffer_.is_empty()) t.buffer_ = unpacked_nibbles(t.buffer_, t.shape_.aligned_volume());
  return checked(std::move(t));
}

npu_utils::Result<Tensor> Tensor::decode_double_int4(Tensor t) {
  if (t.element_type_.kind() != ElementKind::DoubleInt4) return t;
  const auto* shape = std::get_if<BufferShape>(&t.shape_.inner());
  if (shape == nullptr) return npu_utils::fail(kNotImplemented);
  TRY(t.validate());
  std::vector<AxisTagSize> tail = shape->tail_shape();
  if (tail.empty()) {
    tail.push_back(AxisTagSize{AxisTag::label_stride(AxisTagLabel::fixed("last"), 1), 2});
  } else {
    tail.back().size *= 2;
  }
  t.shape_ = BufferShape(shape->partitioning_shape(), shape->in_slice_shape(), std::move(tail),
                         shape->tail_shape_alignment() * 2);
  t.element_type_ = ElementType(ElementKind::Int4Decoded, *t.element_type_.quantization_info());
  if (!t.buffer_.is_empty()) t.buffer_ = unpacked_nibbles(t.buffer_, t.buffer_.len() * 2);
  return checked(std::move(t));
}

}  // namespace npu_ir_common
