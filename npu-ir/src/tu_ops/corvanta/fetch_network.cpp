// The second-generation fetch network: its read layout (broadcast and
// transposition of the partitioning axes), the whole transfer, the windowed
// fetch over any read layout, and the debug form that prints the layout.
#include "npu-ir/src/tu_ops/corvanta/fetch_network.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "npu-ir-common/src/shape/buffer_shape.h"
#include "npu-ir-common/src/shape/strided_offsets.h"
#include "npu-ir-common/src/tensor/host_type.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/align.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::ProjectionShape;
using npu_ir_common::StridedShape;
using Axes = std::vector<AxisTagSizeStride>;
namespace bk = broadcast_kind;

// The size is kept while the stride becomes 0, so every position along the axis reads the same
// source element. The tag is cleared because the axis no longer selects anything. The argument is
// a copy, so the caller decides where the result goes.
AxisTagSizeStride broadcast(AxisTagSizeStride a) {
  a.stride = 0;
  a.tag = AxisTag::none();
  return a;
}

// Copies of p[first, last) join the end of `in_slice`; in p they stay
// broadcast.
void broadcast_range(Axes& p, Axes& in_slice, std::size_t first, std::size_t last) {
  // Each axis is copied with its real stride before its entry in p is overwritten; the other order
  // would append a stride of 0. With p = [A, B] and the range 1..2, B joins the end of in_slice
  // and p becomes [A, B at stride 0].
  for (std::size_t i = first; i < last; ++i) {
    in_slice.push_back(p[i]);
    p[i] = broadcast(p[i]);
  }
}

// Callers compute lp - n or end() - n right after this check, so a count above the axis count must
// be refused here or those positions would fall outside the list.
npu_utils::Result<void> check_count(std::uint64_t n, std::size_t available, const char* what) {
  if (n > available) {
    return npu_utils::fail("fetch network: {} {} axes of {} partitioning axes", n, what, available);
  }
  return {};
}

// The dim0 axes are the last d0 of P, the dim1 axes the d1 before them.
npu_utils::Result<void> check_dims(std::uint64_t d0, std::uint64_t d1, std::size_t lp) {
  // d0 is compared first so that lp - d0 cannot wrap, and comparing d1 with that difference avoids
  // forming d0 + d1, which could overflow. For 3 axes, d0 = 2 and d1 = 2 fails, since 2 > 1.
  if (d0 > lp || d1 > lp - d0) {
    return npu_utils::fail("fetch network: {} dim0 and {} dim1 axes of {} partitioning axes", d0,
                           d1, lp);
  }
  return {};
}

npu_utils::Result<void> check_chunks(std::uint64_t k, std::size_t ls) {
  // Keeps in_slice.size() - k from wrapping where the chunk axes are split off the inner end of
  // the in-slice list.
  if (k > ls) {
    return npu_utils::fail("fetch network: {} dim0 chunk axes of {} in-slice axes", k, ls);
  }
  return {};
}

// Swaps the dim1 axes with in-slice axes of the same volume. With P = [O, D1, D0] and in-slice =
// [A, M, K], where K holds the chunk axes and M multiplies to the volume of D1, the result is P =
// [O, M, D0] and in-slice = [A, K, D1]. Neither list changes its total volume, though P may change
// its number of axes.
npu_utils::Result<void> inter_transpose(Axes& p, Axes& in_slice, const bk::InterTranspose& t) {
  TRY(check_dims(t.num_dim0_axes, t.num_dim1_axes, p.size()));
  TRY(check_chunks(t.num_dim0_chunk_axes, in_slice.size()));
  const std::size_t d0 = t.num_dim0_axes;
  const std::size_t d1 = t.num_dim1_axes;
  const std::size_t k = t.num_dim0_chunk_axes;
  const std::size_t lp = p.size();
  const std::size_t ls = in_slice.size();
  // With no dim1 axes the product stays 1, which the search below matches with zero in-slice axes,
  // so nothing moves.
  std::uint64_t target = 1;
  for (std::size_t i = lp - d0 - d1; i < lp - d0; ++i) {
    if (__builtin_mul_overflow(target, p[i].size, &target)) {
      return npu_utils::fail("fetch network: dim1 volume overflows");
    }
  }
  // m in-slice axes just outside the chunk axes whose sizes multiply to T.
  std::optional<std::size_t> m;
  // Grows outwards from the axis next to the chunk axes. For a target of 8, in-slice sizes [5, 2,
  // 4, 3] and k = 1, running goes 1, 4, 8 and m becomes 2.
  std::uint64_t running = 1;
  for (std::size_t taken = 0;; ++taken) {
    // Tested before another axis is taken, so the shortest match wins and further axes of size 1
    // stay where they are.
    if (running == target) {
      m = taken;
      break;
    }
    // The bound is checked before the element is read, because ls - k - taken - 1 would wrap once
    // the axes run out. An overflow also ends the search, and m stays empty in both cases.
    if (k + taken >= ls ||
        __builtin_mul_overflow(running, in_slice[ls - k - taken - 1].size, &running)) {
      break;
    }
  }
  if (!m) {
    return npu_utils::fail("fetch network: no in-slice axes match the dim1 axes of InterTranspose");
  }
  // Index of the first matched axis: in the example with 4 in-slice axes, k = 1 and m = 2, it is
  // 1, which leaves one outer axis in place.
  const std::size_t out_end = ls - k - *m;
  // Both new lists draw on both old ones, so they are completed before either p or in_slice is
  // assigned.
  Axes new_p(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(lp - d0 - d1));
  new_p.insert(new_p.end(), in_slice.begin() + static_cast<std::ptrdiff_t>(out_end),
               in_slice.begin() + static_cast<std::ptrdiff_t>(ls - k));
  new_p.insert(new_p.end(), p.end() - static_cast<std::ptrdiff_t>(d0), p.end());
  Axes new_i(in_slice.begin(), in_slice.begin() + static_cast<std::ptrdiff_t>(out_end));
  new_i.insert(new_i.end(), in_slice.end() - static_cast<std::ptrdiff_t>(k), in_slice.end());
  new_i.insert(new_i.end(), p.begin() + static_cast<std::ptrdiff_t>(lp - d0 - d1),
               p.end() - static_cast<std::ptrdiff_t>(d0));
  p = std::move(new_p);
  in_slice = std::move(new_i);
  return {};
}

// Rewrites the two axis lists in place. The case numbers are positions in the FetchBroadcastKind
// variant, so reordering its alternatives means renumbering the cases and the std::get indices
// together. The counts are checked before a case does any iterator arithmetic with them.
npu_utils::Result<void> apply_broadcast(const FetchBroadcastKind& kind, Axes& p, Axes& in_slice) {
  const std::size_t lp = p.size();
  switch (kind.index()) {
    case 0:  // Direct
      return {};
    case 1: {  // InnerBroadcast: the last n partitioning axes
      const auto n = std::get<1>(kind).num_inner_axes;
      TRY(check_count(n, lp, "inner"));
      broadcast_range(p, in_slice, lp - n, lp);
      return {};
    }
    case 2: {  // OuterBroadcast: the first n
      const auto n = std::get<2>(kind).num_outer_axes;
      TRY(check_count(n, lp, "outer"));
      broadcast_range(p, in_slice, 0, n);
      return {};
    }
    case 3: {  // Transpose: the dim0 axes move in front of the dim1 axes
      const auto& t = std::get<3>(kind);
      TRY(check_dims(t.num_dim0_axes, t.num_dim1_axes, lp));
      // The middle iterator points at the first dim0 axis, which rotate moves to the front of the
      // range. [O, A, B, C] with d1 = 2 and d0 = 1 becomes [O, C, A, B]. Strides travel with their
      // axes, so what changes is which partition receives which data; the in-slice axes are
      // untouched.
      std::rotate(p.end() - static_cast<std::ptrdiff_t>(t.num_dim0_axes + t.num_dim1_axes),
                  p.end() - static_cast<std::ptrdiff_t>(t.num_dim0_axes), p.end());
      return {};
    }
    case 4: {  // Dim0Broadcast
      const auto& t = std::get<4>(kind);
      TRY(check_dims(t.num_dim0_axes, t.num_dim1_axes, lp));
      TRY(check_chunks(t.num_dim0_chunk_axes, in_slice.size()));
      const std::size_t d0 = t.num_dim0_axes;
      const std::size_t d1 = t.num_dim1_axes;
      const std::size_t k = t.num_dim0_chunk_axes;
      // The in-slice list becomes its outer axes, the dim1 axes, the chunk axes, then the dim0
      // axes. P = [O, X, Y] with one axis in each dimension and in-slice = [A, K] with k = 1 gives
      // [A, X, K, Y].
      Axes new_i(in_slice.begin(), in_slice.end() - static_cast<std::ptrdiff_t>(k));
      new_i.insert(new_i.end(), p.end() - static_cast<std::ptrdiff_t>(d0 + d1),
                   p.end() - static_cast<std::ptrdiff_t>(d0));
      new_i.insert(new_i.end(), in_slice.end() - static_cast<std::ptrdiff_t>(k), in_slice.end());
      new_i.insert(new_i.end(), p.end() - static_cast<std::ptrdiff_t>(d0), p.end());
      in_slice = std::move(new_i);
      // Done after new_i has copied these axes, which need their real strides inside the slice.
      for (std::size_t i = lp - d0 - d1; i < lp; ++i) p[i] = broadcast(p[i]);
      return {};
    }
    case 5:    // Dim1Broadcast
    case 8: {  // CustomDim1Broadcast: also rounds the broadcast sizes up
      const auto [d0, d1] =
          kind.index() == 5
              ? std::pair{std::get<5>(kind).num_dim0_axes, std::get<5>(kind).num_dim1_axes}
              : std::pair{std::get<8>(kind).num_dim0_axes, std::get<8>(kind).num_dim1_axes};
      TRY(check_dims(d0, d1, lp));
      broadcast_range(p, in_slice, lp - d0 - d1, lp - d0);
      if (kind.index() == 8) {
        // The sizes in p grow while the copies already placed in in_slice keep their real ones. An
        // axis of 3 becomes 4 partitions that each read the 3 real positions; with a stride of 0
        // the added partition reads the same data as the others.
        for (std::size_t i = lp - d0 - d1; i < lp - d0; ++i) {
          p[i].size = npu_utils::round_up_to_power_of_two(p[i].size);
        }
      }
      return {};
    }
    case 6:  // InterTranspose
      return inter_transpose(p, in_slice, std::get<6>(kind));
    case 7: {  // TransposedDim1Broadcast: rotate right by n, then OuterBroadcast
      const auto n = std::get<7>(kind).num_inner_axes;
      TRY(check_count(n, lp, "inner"));
      // [A, B, C] with n = 1 becomes [C, A, B], and then C is broadcast. InnerBroadcast copies the
      // same axis into the slice but leaves the repeated axis innermost, so the two differ in
      // which partition gets which data.
      std::rotate(p.begin(), p.end() - static_cast<std::ptrdiff_t>(n), p.end());
      broadcast_range(p, in_slice, 0, n);
      return {};
    }
    default:
      // A valueless variant reports std::variant_npos as its index, which lands here.
      return npu_utils::fail("fetch network broadcast kind is valueless");
  }
}

// "not implemented" for the kinds the data movers do not carry.
npu_utils::Result<std::size_t> element_width(const ElementType& t) {
  if (t.kind() == npu_ir_common::ElementKind::Bool) return npu_utils::fail("not implemented");
  return t.size();
}

}  // namespace

// Combines the input's own projection, after the broadcast kind has rearranged its axes, with the
// input's tail shape and a tail alignment of one flit counted in elements. execute, fetch_window
// and the debug form all obtain their layout here.
npu_utils::Result<ProjectionShape> FetchNetwork::read_layout() const {
  if (input_shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("fetch network input shape has a tail shape alignment of 0");
  }
  const std::uint64_t bits = element_type.bit_width();
  // The order of the tests matters: bits is known to be nonzero before the modulo, and flit_size *
  // 8 is known not to overflow before it is formed. A flit of 0 would pass the modulo, so it has
  // its own test. A 32-byte flit of 16-bit elements gives an alignment of 16.
  if (bits == 0 || flit_size > std::numeric_limits<std::uint64_t>::max() / 8 ||
      (flit_size * 8) % bits != 0 || flit_size == 0) {
    return npu_utils::fail("a flit of {} bytes holds no whole number of {} elements", flit_size,
                           element_type.name());
  }
  const ProjectionShape projection = input_shape.into_buffer_projection();
  // These are copies, so apply_broadcast can edit them while the stored input shape and the
  // projection stay as they are.
  auto p = projection.partitioning_shape().axes();
  auto in_slice = projection.in_slice_shape().axes();
  TRY(apply_broadcast(broadcast_kind, p, in_slice));
  return ProjectionShape(StridedShape(std::move(p)), StridedShape(std::move(in_slice)),
                         projection.tail_shape(), element_type.elements_in_bytes(flit_size));
}

npu_utils::Result<npu_ir_common::Tensor> FetchNetwork::execute(
    const npu_ir_common::Buffer& input) const {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const std::size_t width = TRY(element_width(element_type));
    const ProjectionShape layout = TRY(read_layout());
    BufferShape shape = layout.to_buffer_shape();
    // Each element lands at its slot of the output's own layout; the
    // alignment slots stay zero.
    const StridedShape slots = shape.into_buffer_projection().to_strided_shape();
    // Measured from the output shape, so alignment slots are included; an empty result means the
    // size does not fit.
    const auto bytes = npu_ir_common::TensorShape(shape).checked_size_in_bytes(element_type);
    if (!bytes) return npu_utils::fail("fetch network output size overflows");
    const StridedShape read = layout.to_strided_shape();
    // A network that delivers the input as it lies (Direct over a dense
    // layout) hands on the input's bytes: the buffer is shared, and copied
    // only if someone writes it.
    if (read.axes() == slots.axes() && read.offset() == slots.offset() && input.len() == *bytes) {
      return npu_ir_common::Tensor::create(std::move(shape), element_type, input);
    }
    // Every slot receives an element unless the tail or a partition size
    // leaves alignment slots, which start zero.
    const bool covered = !shape.has_tail_padding() &&
                         std::ranges::all_of(shape.partitioning_shape(), [](const auto& a) {
                           // A partitioning size such as 3 counts as not covered, so the output
                           // then starts from zeroed memory.
                           return std::has_single_bit(a.size);
                         });
    // alloc_for_overwrite is reserved for the covered case, since a slot the walk skips would
    // otherwise hold indeterminate bytes.
    auto buffer = TRY(covered ? npu_ir_common::Buffer::alloc_for_overwrite(*bytes)
                              : npu_ir_common::Buffer::alloc(*bytes));
    const auto src = nd_layout(read);
    // Both layouts are walked in step. A read outside the input is an error here, whereas the
    // windowed fetch leaves such elements at zero.
    auto copied = copy_walk(WalkCopy{width, OutsideSource::kFail}, buffer.as_mut_slice(),
                            nd_layout(slots), input.as_slice(), src);
    if (!copied) {
      return npu_utils::fail("fetch network: {} (input of {} bytes)", copied.error().message(),
                             input.len());
    }
    return npu_ir_common::Tensor::create(std::move(shape), element_type, std::move(buffer));
  });
}

npu_utils::Result<npu_ir_common::Tensor> FetchNetwork::fetch_window(
    const npu_ir_common::Buffer& input, std::uint64_t start, std::uint64_t count) const {
  const ProjectionShape layout = TRY(read_layout());
  // The qualification is required: inside the class the member of the same name hides the free
  // function.
  return tu_ops::fetch_window(layout, element_type, input, start, count);
}

}  // namespace npu_ir::tu_ops::corvanta

namespace npu_ir::tu_ops {

// One offset iterator serves all the rows, so each row must consume exactly one run: start offsets
// skipped, count copied, the rest skipped. With runs of 8, start = 2 and count = 4, each full run
// skips 2, copies 4 and skips 2.
template <typename T>
void copy_partition_windows(const npu_utils::nd::ViewMut<T>& rows,
                            const npu_ir_common::StridedShape& flat,
                            const npu_ir_common::Buffer& input, std::uint64_t run,
                            std::uint64_t start, std::uint64_t count) {
  const std::span<const T> source = input.as_typed_slice<T>();
  npu_ir_common::StridedOffsets offsets = npu_ir_common::strided_offsets_iter(flat);
  // Must precede the rounding division below, which divides by run.
  NPU_ENSURE(run != 0, "fetch window: runs of 0 elements");
  const std::uint64_t total = offsets.remaining();
  // Rounds up so that a short last run counts: 20 elements in runs of 8 give 3 runs, the last one
  // of 4.
  const std::uint64_t runs = (total + run - 1) / run;
  const std::uint64_t partitions = rows.ndim() == 0 ? 1 : rows.shape()[0];
  if (runs != partitions) {
    npu_utils::invariant_failed(fmt::format(
        "fetch window: {} elements fall into {} runs of {}, not {}", total, runs, run, partitions));
  }
  for (std::uint64_t r = 0; r < partitions; ++r) {
    // Only the last run may be shorter.
    const std::uint64_t length = std::min(run, offsets.remaining());
    // Written with a subtraction, because start + count could overflow. A run of 8 with start = 6
    // stops for count = 3, since 3 > 2. Rows before this one have already been filled when it
    // stops.
    if (start > length || count > length - start) {
      npu_utils::invariant_failed(fmt::format("fetch window: elements {} .. {} leave a run of {}",
                                              start, start + count, length));
    }
    const npu_utils::nd::ViewMut<T> row = rows.index_axis(0, r);
    // The copy loop advances the iterator once per row element, so a row of any other length would
    // shift every later run.
    NPU_ENSURE(row.len() == count,
               "itertools: .zip_eq() reached end of one iterator before the other");
    for (std::uint64_t i = 0; i < start; ++i) offsets.next();
    for (T& element : row) {
      // The dereference relies on the checks above, which leave at least count offsets in the run.
      // Offsets count elements of T, not bytes, because source is a typed span.
      const std::int64_t o = *offsets.next();
      // An element the layout places outside the input is absent: its
      // destination keeps what it holds.
      if (o >= 0 && static_cast<std::uint64_t>(o) < source.size()) {
        element = source[static_cast<std::size_t>(o)];
      }
    }
    // Drains the end of the run so that the next row starts at its own boundary and remaining() is
    // right for the next length.
    for (std::uint64_t i = start + count; i < length; ++i) offsets.next();
  }
}

npu_utils::Result<npu_ir_common::Tensor> fetch_window(
    const npu_ir_common::ProjectionShape& layout, const npu_ir_common::ElementType& element_type,
    const npu_ir_common::Buffer& input, std::uint64_t start, std::uint64_t count) {
  return guard_stops([&]() -> npu_utils::Result<npu_ir_common::Tensor> {
    const std::uint64_t partitions = layout.partitioning_shape().volume();
    // An alignment of 1 adds no padding, so the result is plain rows of count elements, one for
    // each partition of the layout.
    npu_ir_common::BufferShape shape =
        TRY(npu_ir_common::BufferShape::create({{npu_ir_common::AxisTag::none(), partitions}}, {},
                                               {{npu_ir_common::AxisTag::none(), count}}, 1));
    const auto bytes = npu_ir_common::TensorShape(shape).checked_size_in_bytes(element_type);
    if (!bytes) return npu_utils::fail("fetch window size overflows");
    // Cleared, so that elements the layout places outside the input read 0.
    auto buffer = TRY(npu_ir_common::Buffer::alloc(*bytes));
    // The tensor takes the zeroed buffer first and is filled through its mutable view afterwards.
    npu_ir_common::Tensor result =
        TRY(npu_ir_common::Tensor::create(std::move(shape), element_type, std::move(buffer)));

    if (layout.tail_shape_alignment() == 0) {
      return npu_utils::fail("fetch window: read layout of tail alignment 0");
    }
    // The flat walk, partitioning axes first, falls into runs of `run`.
    const npu_ir_common::StridedShape flat = layout.to_strided_shape();
    // Cutting the flat walk into slices works because the partitioning axes are outermost: each
    // partition's elements are consecutive in it.
    const std::uint64_t run = layout.slice_volume();
    // Turns the run-time element type into the compile-time T. The lambda returns a Result so that
    // a failing view_mut can leave through TRY.
    TRY(npu_ir_common::visit_host_type(
        element_type, [&]<typename T>(std::type_identity<T>) -> npu_utils::Result<void> {
          copy_partition_windows<T>(TRY(result.view_mut<T>()), flat, input, run, start, count);
          return {};
        }));
    return result;
  });
}

// The header only declares the template, so other translation units link against these
// instantiations. A host type handed to it from elsewhere needs its own line here.
#define NPU_COPY_PARTITION_WINDOWS(T)                                       \
  template void copy_partition_windows<T>(                                  \
      const npu_utils::nd::ViewMut<T>&, const npu_ir_common::StridedShape&, \
      const npu_ir_common::Buffer&, std::uint64_t, std::uint64_t, std::uint64_t);
NPU_COPY_PARTITION_WINDOWS(float)
NPU_COPY_PARTITION_WINDOWS(std::uint8_t)
NPU_COPY_PARTITION_WINDOWS(std::int8_t)
NPU_COPY_PARTITION_WINDOWS(std::int32_t)
NPU_COPY_PARTITION_WINDOWS(std::int64_t)
NPU_COPY_PARTITION_WINDOWS(npu_utils::bf16)
NPU_COPY_PARTITION_WINDOWS(npu_utils::i4)
NPU_COPY_PARTITION_WINDOWS(npu_utils::f8_e4)
NPU_COPY_PARTITION_WINDOWS(npu_utils::f8_e5)
NPU_COPY_PARTITION_WINDOWS(npu_utils::di4)
NPU_COPY_PARTITION_WINDOWS(std::int16_t)
NPU_COPY_PARTITION_WINDOWS(npu_utils::f16)
NPU_COPY_PARTITION_WINDOWS(double)
#undef NPU_COPY_PARTITION_WINDOWS

}  // namespace npu_ir::tu_ops

namespace npu_ir::codec {

namespace cv = npu_ir::tu_ops::corvanta;

namespace {

// The computed read layout in its buffer form, as the debug form prints it.
struct PrintedReadLayout {
  // Held by reference, so the wrapper must not outlive the network; debug creates it as a
  // temporary for a single field.
  const cv::FetchNetwork& network;
};

void debug_fmt(npu_utils::Formatter& f, const PrintedReadLayout& p) {
  // The layout is computed again at each print, and a network whose layout cannot be formed prints
  // Err with the message, so the rest of the record still appears.
  auto layout = p.network.read_layout();
  if (layout) {
    Codec<npu_ir_common::BufferShape>::debug(f, layout->to_buffer_shape());
  } else {
    npu_utils::DebugTuple(f, "Err").field(layout.error().message()).finish();
  }
}

}  // namespace

// `FetchNetwork { input_shape, output_shape, element_type, words_per_packet,
// broadcast_kind, flit_size, feed_to_dpe }`.
void Codec<cv::FetchNetwork>::debug(npu_utils::Formatter& f, const cv::FetchNetwork& v) {
  npu_utils::DebugStruct s(f, "FetchNetwork");
  s.field("input_shape", Debugged{v.input_shape});
  // Not a stored member: it is derived from the input shape, the broadcast kind, the flit size and
  // the element type.
  s.field("output_shape", PrintedReadLayout{v});
  s.field("element_type", Debugged{v.element_type});
  s.field("words_per_packet", v.words_per_packet);
  s.field("broadcast_kind", Debugged{v.broadcast_kind});
  s.field("flit_size", v.flit_size);
  s.field("feed_to_dpe", v.feed_to_dpe);
  s.finish();
}

}  // namespace npu_ir::codec
