// Wire codecs of the tensor shape and of the shape kinds built on axis lists
// and bare sizes: unlabeled, dynamic, projection, buffer, tagged and strided
// shapes, and the projections of a projection shape.
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "npu-ir/src/common/wire/wire_define.h"

namespace common = npu_ir_common;

namespace npu_ir::codec {

template <>
struct Layout<common::UnlabeledShape> {
  static constexpr std::string_view name = "UnlabeledShape";
  static constexpr auto fields = std::tuple{field("sizes", &common::UnlabeledShape::sizes)};
};

template <>
struct Layout<common::BufferShape> {
  using S = common::BufferShape;
  static constexpr std::string_view name = "BufferShape";
  static constexpr auto fields =
      std::tuple{field("partitioning_shape", &S::partitioning_shape),
                 field("in_slice_shape", &S::in_slice_shape), field("tail_shape", &S::tail_shape),
                 field("tail_shape_alignment", &S::tail_shape_alignment)};
  static S make(std::vector<common::AxisTagSize> partitioning,
                std::vector<common::AxisTagSize> in_slice, std::vector<common::AxisTagSize> tail,
                std::uint64_t tail_shape_alignment) {
    return S(std::move(partitioning), std::move(in_slice), std::move(tail), tail_shape_alignment);
  }
};

// Its one field alone: the list of tagged sizes.
template <>
struct Layout<common::TaggedShape> {
  using S = common::TaggedShape;
  static constexpr std::string_view name = "TaggedShape";
  static constexpr auto fields = std::tuple{field("axes", &S::axes)};
  static S make(std::vector<common::AxisTagSize> axes) { return S(std::move(axes)); }
};

// The offset is signed in memory; its eight bytes are the same either way.
template <>
struct Layout<common::StridedShape> {
  using S = common::StridedShape;
  static constexpr std::string_view name = "StridedShape";
  static constexpr auto fields = std::tuple{field("axes", &S::axes), field("offset", &S::offset)};
  static S make(std::vector<common::AxisTagSizeStride> axes, std::int64_t offset) {
    return S(std::move(axes), offset);
  }
};

}  // namespace npu_ir::codec

NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::UnlabeledShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::BufferShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::TaggedShape)
NPU_WIRE_DEFINE_FROM_LAYOUT(npu_ir_common::StridedShape)

// DynamicShape: 0 Undetermined { ndim }, 1 Determined { sizes } (the C++
// variant holds them the other way round). An undetermined rank is a bare
// number that no input bytes back, and its printed form and every per-axis
// table grow with it; a rank beyond what an axis position can name (one
// byte) is refused.
namespace {
constexpr std::uint64_t kMaxUndeterminedRank = 256;
}  // namespace

npu_ir::codec::DecodeResult<common::DynamicShape> npu_ir::codec::Codec<common::DynamicShape>::read(
    Reader& r) {
  if (TRY(r.read_variant_index(2)) == 0) {
    const std::uint64_t ndim = TRY(r.read_fixed<std::uint64_t>());
    if (ndim > kMaxUndeterminedRank) {
      return std::unexpected(invalid_value_error(
          ndim, Expectation::text_and_number("a rank of at most", kMaxUndeterminedRank)));
    }
    return common::DynamicShape::undetermined(ndim);
  }
  return common::DynamicShape::determined(TRY(codec::read<std::vector<std::uint64_t>>(r)));
}
void npu_ir::codec::Codec<common::DynamicShape>::write(Writer& w, const common::DynamicShape& v) {
  if (const auto* sizes = v.sizes()) {
    w.put_variant_index(1);
    codec::write(w, *sizes);
  } else {
    w.put_variant_index(0);
    w.put_fixed(std::uint64_t{v.ndim()});
  }
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::DynamicShape)

// Projection: count, then per axis its size, stride and tag (the tag last,
// unlike AxisTagSizeStride), then the base, held as the strided offset.
npu_ir::codec::DecodeResult<npu_ir::Projection> npu_ir::codec::Codec<npu_ir::Projection>::read(
    Reader& r) {
  const std::uint64_t n = TRY(r.read_count());
  std::vector<common::AxisTagSizeStride> axes;
  axes.reserve(r.reservation(n, sizeof(common::AxisTagSizeStride), 8 + 8 + 4));
  for (std::uint64_t i = 0; i < n; ++i) {
    common::AxisTagSizeStride axis;
    axis.size = TRY(r.read_fixed<std::uint64_t>());
    axis.stride = TRY(r.read_fixed<std::int64_t>());
    axis.tag = TRY(codec::read<common::AxisTag>(r));
    axes.push_back(std::move(axis));
  }
  const std::int64_t base = TRY(r.read_fixed<std::int64_t>());
  return Projection(common::StridedShape(std::move(axes), base));
}
void npu_ir::codec::Codec<npu_ir::Projection>::write(Writer& w, const Projection& v) {
  w.put_count(v.axes().size());
  for (const auto& axis : v.axes()) {
    w.put_fixed(axis.size);
    w.put_fixed(axis.stride);
    codec::write(w, axis.tag);
  }
  w.put_fixed(v.base());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir::Projection)

void npu_ir::debug_fmt(npu_utils::Formatter& f, const Projection& p) {
  f.write(p.strided.compact_text());
}

// ProjectionShape: the partitioning, in-slice and tail projections, then the
// tail alignment.
npu_ir::codec::DecodeResult<common::ProjectionShape>
npu_ir::codec::Codec<common::ProjectionShape>::read(Reader& r) {
  Projection partitioning = TRY(codec::read<Projection>(r));
  Projection in_slice = TRY(codec::read<Projection>(r));
  Projection tail = TRY(codec::read<Projection>(r));
  const std::uint64_t alignment = TRY(r.read_fixed<std::uint64_t>());
  return common::ProjectionShape(std::move(partitioning.strided), std::move(in_slice.strided),
                                 std::move(tail.strided), alignment);
}
void npu_ir::codec::Codec<common::ProjectionShape>::write(Writer& w,
                                                          const common::ProjectionShape& v) {
  codec::write(w, Projection(v.partitioning_shape()));
  codec::write(w, Projection(v.in_slice_shape()));
  codec::write(w, Projection(v.tail_shape()));
  w.put_fixed(v.tail_shape_alignment());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::ProjectionShape)

// TensorShape: the kind index (the C++ variant's order), then that kind's
// record.
namespace {

using Kinds = common::TensorShape::Kinds;
constexpr std::size_t kShapeKinds = std::variant_size_v<Kinds>;
static_assert(kShapeKinds == 11);

template <std::size_t I>
npu_ir::codec::DecodeResult<common::TensorShape> read_kind(npu_ir::codec::Reader& r) {
  return common::TensorShape(TRY(npu_ir::codec::read<std::variant_alternative_t<I, Kinds>>(r)));
}

}  // namespace

npu_ir::codec::DecodeResult<common::TensorShape> npu_ir::codec::Codec<common::TensorShape>::read(
    Reader& r) {
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<DecodeResult<common::TensorShape> (*)(Reader&), kShapeKinds>{
        &read_kind<I>...};
  }(std::make_index_sequence<kShapeKinds>{});
  return readers[TRY(r.read_variant_index(kShapeKinds))](r);
}
void npu_ir::codec::Codec<common::TensorShape>::write(Writer& w, const common::TensorShape& v) {
  w.put_variant_index(static_cast<std::uint32_t>(v.inner().index()));
  std::visit([&](const auto& kind) { codec::write(w, kind); }, v.inner());
}
NPU_WIRE_DEFINE_DEBUG_AND_EQUAL(npu_ir_common::TensorShape)
