// The host calculation of LowLevelTuContraction. Both operands are read in
// place through one stride per contraction axis (0 where an operand lacks
// the axis); each output element walks only its own terms.
#include "npu-executor-common/src/operator/calculate/device_command/tu_contraction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <ranges>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/kernels/accumulate.h"
#include "npu-alu/src/kernels/conversion_maps.h"
#include "npu-alu/src/kernels/requantize_maps.h"
#include "npu-alu/src/rescale.h"
#include "npu-alu/src/units/dot_product_unit.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-executor-common/src/operator/calculate/einsum/axis_labels.h"
#include "npu-ir-common/src/shape/projection_shape.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir-common/src/tensor/axis_requests.h"
#include "npu-ir/src/tu_ops/tu_contraction.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/numbers/bf16.h"
#include "npu-utils/src/parallel/parallel_for_each.h"
#include "npu-utils/src/permutation.h"

namespace npu_executor {

using npu_ir::OperatorOption;
using npu_ir::tu_ops::TuContraction;
using npu_ir::tu_ops::TuContractionAxis;
using npu_ir_common::AxisTag;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::ElementType;
using npu_ir_common::Tensor;
using npu_ir_common::TensorMap;
using npu_utils::Result;
namespace nd = npu_utils::nd;

namespace {

// The twelve levels in canonical order.
enum Level : std::size_t {
  // The enumerators double as indexes into TuContraction::levels(), both in level_volumes and in
  // contraction_axes, so their order must match that list. It also fixes the canonical axis order
  // on which the layouts of the sums rely.
  kSlice,
  kGat,
  kOuterAcc,
  kAcc,
  kShiftReuse,
  kShiftReuseAcc,
  kFeedReuse,
  kFeedReuseAcc,
  kMacRows,
  kRegTile,
  kElementwise,
  kLat,
};

// The single place that says which levels are summed away. contraction_axes holds every axis's
// `absent_in_output` to it, and kept_axes takes the complement as the output's axes.
constexpr bool summed_level(std::size_t level) {
  return level == kGat || level == kAcc || level == kShiftReuseAcc || level == kFeedReuseAcc ||
         level == kLat;
}

// One axis of the contraction with its level and each operand's stride.
struct ContractionAxis {
  // Points into the TuContraction, which must outlive every copy of this record.
  const TuContractionAxis* axis;
  std::size_t level;
  // Strides count elements, not bytes. A stride left at 0 makes the walk meet the same element
  // again as the axis advances, which is how an operand without the axis is broadcast along it.
  std::ptrdiff_t input_stride = 0;
  std::ptrdiff_t filter_stride = 0;
};

struct Operands {
  std::vector<ContractionAxis> axes;  // canonical order
};

// The tags in the order of the tensor's own axes; a shape that is not a projection is an error.
Result<std::vector<AxisTag>> projection_tags(const Tensor& t) {
  const npu_ir_common::ProjectionShape* p = TRY(t.shape().as_projection());
  std::vector<AxisTag> tags;
  for (const auto& a : p->axes()) tags.push_back(a.tag);
  return tags;
}

// For each wanted tag its position among `tags`; the two lists must name
// the same axes (the permutation's own errors otherwise).
Result<std::vector<std::size_t>> positions_between(const std::vector<AxisTag>& tags,
                                                   const std::vector<AxisTag>& wanted) {
  // For tags a, b, c and wanted c, a, b the positions are 2, 0, 1.
  const npu_utils::Permutation order = TRY(npu_utils::Permutation::apply(tags, wanted));
  return std::vector<std::size_t>(order.positions().begin(), order.positions().end());
}

// The operand's stride along every contraction axis it carries; its axes
// must be those axes, of the contraction's sizes.
template <typename T>
Result<void> read_strides(const nd::View<T>& view, const Tensor& t, const char* what,
                          bool TuContractionAxis::* absent,
                          std::ptrdiff_t ContractionAxis::* stride,
                          std::vector<ContractionAxis>& axes) {
  // One body serves both operands: `absent` picks the flag that says the operand lacks an axis,
  // and `stride` the field to fill.
  const std::vector<AxisTag> tags = TRY(projection_tags(t));
  std::vector<AxisTag> wanted;
  // `wanted` is collected in the order of `axes`, and the loop further down skips the same absent
  // axes, so pos[j] always belongs to the axis being visited.
  for (const ContractionAxis& a : axes)
    if (!(a.axis->*absent)) wanted.push_back(a.axis->tag);
  const std::vector<std::size_t> pos = TRY(positions_between(tags, wanted));
  // The positions index the view's shape and strides, so the view must have one dimension per tag.
  if (view.ndim() != tags.size())
    return npu_utils::fail("the {} has {} axes but a view of {}", what, tags.size(), view.ndim());
  std::size_t j = 0;
  for (ContractionAxis& a : axes) {
    if (a.axis->*absent) continue;
    const std::size_t p = pos[j++];
    // Tags alone do not settle the sizes. The walks step by the contraction's sizes, so a shorter
    // operand axis would lead them outside its storage.
    if (view.shape()[p] != a.axis->size)
      return npu_utils::fail("the {}'s axis {} has {} elements, the contraction's {}", what,
                             to_string(a.axis->tag), view.shape()[p], a.axis->size);
    a.*stride = view.strides()[p];
  }
  return {};
}

// The element counts of groups of levels; each group lists its levels in
// canonical order.
Result<std::vector<std::uint64_t>> level_volumes(
    const TuContraction& c, std::initializer_list<std::initializer_list<Level>> groups) {
  // Resolves each level name to its axis list and has all groups measured in one call; result i
  // belongs to group i. The spans refer to the contraction's own lists, nothing is copied.
  const auto levels = c.levels();
  std::vector<std::vector<std::span<const TuContractionAxis>>> lists;
  lists.reserve(groups.size());
  for (const auto& group : groups) {
    auto& lists_of_group = lists.emplace_back();
    for (const Level l : group) lists_of_group.emplace_back(*levels[l]);
  }
  return axis_group_volumes<TuContractionAxis>(lists);
}

// The one-group case of level_volumes.
Result<std::uint64_t> level_volume(const TuContraction& c, std::initializer_list<Level> levels) {
  const std::vector<std::uint64_t> volumes = TRY(level_volumes(c, {levels}));
  return volumes[0];
}

// The element offsets of every index of `axes` (row-major) in both
// operands.
struct Offsets {
  std::vector<std::ptrdiff_t> input;
  std::vector<std::ptrdiff_t> filter;
};

// `volume` must be the product of the axes' sizes, which callers get from level_volumes. A volume
// of 0 gives empty tables, and no axes with a volume of 1 give the single offset 0.
Offsets offsets_of(std::span<const ContractionAxis* const> axes, std::uint64_t volume) {
  Offsets o;
  o.input.reserve(volume);
  o.filter.reserve(volume);
  std::vector<std::uint64_t> index(axes.size(), 0);
  std::ptrdiff_t x = 0, w = 0;
  for (std::uint64_t i = 0; i < volume; ++i) {
    o.input.push_back(x);
    o.filter.push_back(w);
    // Counts like an odometer, last axis fastest. For sizes 2 and 3, input strides 3 and 1 give
    // offsets 0, 1, 2, 3, 4, 5, while filter strides 0 and 1 give 0, 1, 2, 0, 1, 2.
    for (std::size_t d = axes.size(); d-- > 0;) {
      x += axes[d]->input_stride;
      w += axes[d]->filter_stride;
      if (++index[d] < axes[d]->axis->size) break;
      // Here index[d] equals the axis's size, so this takes back all the steps made along the axis
      // before the carry moves to the next outer one.
      x -= static_cast<std::ptrdiff_t>(index[d]) * axes[d]->input_stride;
      w -= static_cast<std::ptrdiff_t>(index[d]) * axes[d]->filter_stride;
      index[d] = 0;
    }
  }
  return o;
}

// Walks the output axes (row-major) keeping both operands' offsets, from
// the element `start`.
class OutputWalk {
 public:
  // Splits `start` into one index per axis, innermost first. With sizes 2 and 3, a start of 4
  // gives 4 % 3 = 1 for the inner axis and 4 / 3 = 1 for the outer. The loop ends once `start` is
  // used up, leaving the outer indexes at 0.
  explicit OutputWalk(std::vector<const ContractionAxis*> axes, std::uint64_t start = 0)
      : axes_(std::move(axes)), index_(axes_.size(), 0) {
    for (std::size_t d = axes_.size(); d-- > 0 && start != 0;) {
      index_[d] = start % axes_[d]->axis->size;
      start /= axes_[d]->axis->size;
      x_ += static_cast<std::ptrdiff_t>(index_[d]) * axes_[d]->input_stride;
      w_ += static_cast<std::ptrdiff_t>(index_[d]) * axes_[d]->filter_stride;
    }
  }
  // Both offsets are relative to the operand's first element, so callers add them to the view's
  // base pointer.
  std::ptrdiff_t input() const { return x_; }
  std::ptrdiff_t filter() const { return w_; }
  // The same carry as in offsets_of. Past the last element every axis wraps and the offsets return
  // to 0, so the extra step a loop makes at its end does no harm.
  void next() {
    for (std::size_t d = axes_.size(); d-- > 0;) {
      x_ += axes_[d]->input_stride;
      w_ += axes_[d]->filter_stride;
      if (++index_[d] < axes_[d]->axis->size) return;
      x_ -= static_cast<std::ptrdiff_t>(index_[d]) * axes_[d]->input_stride;
      w_ -= static_cast<std::ptrdiff_t>(index_[d]) * axes_[d]->filter_stride;
      index_[d] = 0;
    }
  }

 private:
  // Declared before index_ because members are initialised in this order and index_ takes its
  // length from axes_; the constructor's parameter is already moved from by then.
  std::vector<const ContractionAxis*> axes_;
  std::vector<std::uint64_t> index_;
  std::ptrdiff_t x_ = 0, w_ = 0;
};

// Output elements in chunks of about 2^16 terms, on the data-parallel pool
// when there are 2^18 terms or more: each element is summed whole by one
// task, so the bytes do not depend on the thread count.
template <typename Chunk>
Result<void> for_output_chunks(std::uint64_t outputs, std::uint64_t terms_each, Chunk&& chunk) {
  // With 1000 terms per output a chunk holds 65536 / 1000 = 65 outputs. Above 65536 terms the
  // quotient is 0 and is raised to 1; the inner max keeps an output without terms from dividing by
  // zero.
  const std::uint64_t per_chunk =
      std::max<std::uint64_t>(1, (1u << 16) / std::max<std::uint64_t>(terms_each, 1));
  const std::uint64_t chunks = (outputs + per_chunk - 1) / per_chunk;
  const auto run = [&](std::uint64_t c) -> Result<void> {
    // The last chunk may be short: 200 outputs in chunks of 65 make 4 chunks, the last covering
    // 195 to 199.
    return chunk(c * per_chunk, std::min(outputs, (c + 1) * per_chunk));
  };
  std::uint64_t terms = 0;
  // A single chunk gains nothing from the pool. In the example, 200 * 1000 = 200000 terms stay
  // below 262144, so the four chunks run on the calling thread.
  if (chunks < 2 || __builtin_mul_overflow(outputs, terms_each, &terms) || terms < (1u << 18)) {
    for (std::uint64_t c = 0; c < chunks; ++c) TRY(run(c));
    return {};
  }
  // `chunk` is now called from several threads at once, so it may write only what belongs to its
  // own range of outputs.
  return npu_utils::parallel_try_for_each(std::views::iota(std::uint64_t{0}, chunks), run);
}

// The pointers refer into `axes`, which must neither be resized nor destroyed while they are in
// use. The order of `axes` is kept.
std::vector<const ContractionAxis*> axes_where(const std::vector<ContractionAxis>& axes,
                                               auto keep) {
  std::vector<const ContractionAxis*> out;
  for (const ContractionAxis& a : axes)
    if (keep(a)) out.push_back(&a);
  return out;
}

std::vector<std::size_t> sizes_of(std::span<const ContractionAxis* const> axes) {
  std::vector<std::size_t> s;
  for (const ContractionAxis* a : axes) s.push_back(a->axis->size);
  return s;
}

// The output axes (all but the summed levels) in canonical order.
std::vector<const ContractionAxis*> kept_axes(const std::vector<ContractionAxis>& axes) {
  return axes_where(axes, [](const ContractionAxis& a) { return !summed_level(a.level); });
}

// The array over the kept axes re-ordered into the output's axes.
template <typename T>
Result<nd::Array<T>> arrange_to_output(nd::Array<T> kept,
                                       std::span<const ContractionAxis* const> axes,
                                       const Tensor& output) {
  // `axes` must describe `kept` dimension by dimension; order[q] is then the kept dimension that
  // becomes output axis q.
  std::vector<AxisTag> kept_tags;
  for (const ContractionAxis* a : axes) kept_tags.push_back(a->axis->tag);
  const std::vector<AxisTag> out_tags = TRY(projection_tags(output));
  const std::vector<std::size_t> order = TRY(positions_between(kept_tags, out_tags));
  const std::vector<std::uint64_t> out_sizes = output.shape().sizes();
  // The permutation compared only tags, so the sizes are checked separately here.
  for (std::size_t q = 0; q < order.size(); ++q)
    if (out_sizes[q] != axes[order[q]]->axis->size)
      return npu_utils::fail("the output's axis {} has {} elements, the contraction's {}",
                             to_string(out_tags[q]), out_sizes[q], axes[order[q]]->axis->size);
  // The permuted view only reorders strides; to_owned copies the elements out into an array with
  // the output's axis order.
  return kept.view().permuted_axes(order).to_owned();
}

template <typename T>
Result<Buffer> write_output(const Tensor& output, const nd::Array<T>& values) {
  // `output` is const and serves as a template for shape and element type; the values go into the
  // copy, whose buffer is returned.
  Tensor out = output;
  TRY(out.assign_array(values));
  return out.buffer();
}

// The integer members: wrapping sums of (x - zx)(w - zw), rescaled into the
// output's quantisation.
Result<Buffer> integer_contraction(const Tensor& input, const Tensor& filter, const Tensor& output,
                                   const TuContraction& contraction,
                                   std::vector<ContractionAxis> axes) {
  // The sums below use one zero point and one scale per tensor, so a tensor with several scales
  // cannot be handled.
  for (const Tensor* t : {&input, &filter, &output})
    if (t->element_type().scales().size() != 1)
      return npu_utils::fail("an Int8 tensor contraction needs tensors quantised per tensor");
  const nd::View<std::int8_t> x = TRY(input.view<std::int8_t>());
  const nd::View<std::int8_t> w = TRY(filter.view<std::int8_t>());
  // `axes` is this function's own copy. Both read_strides calls must finish before the offset
  // tables are built or the inner strides are read, as those take the strides filled in here.
  TRY(read_strides(x, input, "input", &TuContractionAxis::absent_in_input,
                   &ContractionAxis::input_stride, axes));
  TRY(read_strides(w, filter, "filter", &TuContractionAxis::absent_in_filter,
                   &ContractionAxis::filter_stride, axes));

  const std::vector<const ContractionAxis*> kept = kept_axes(axes);
  std::vector<const ContractionAxis*> summed =
      axes_where(axes, [](const ContractionAxis& a) { return summed_level(a.level); });
  // The kept levels, then the summed ones.
  const std::vector<std::uint64_t> volumes = TRY(level_volumes(
      contraction, {{kSlice, kOuterAcc, kShiftReuse, kFeedReuse, kMacRows, kRegTile, kElementwise},
                    {kGat, kAcc, kShiftReuseAcc, kFeedReuseAcc, kLat}}));
  // The number of output elements, and below it the number of products summed into each.
  const std::uint64_t out_volume = volumes[0];
  const std::uint64_t terms = volumes[1];
  // The longest summed axis runs innermost; the rest come from a table.
  // Wrapping sums do not depend on the order.
  const ContractionAxis* inner = nullptr;
  // With zero terms some summed axis is empty. Leaving `inner` null then keeps inner_size at 1, so
  // the division below cannot be by zero, and the empty table makes every sum 0.
  if (!summed.empty() && terms != 0) {
    const auto longest = std::max_element(
        summed.begin(), summed.end(), [](auto a, auto b) { return a->axis->size < b->axis->size; });
    // The pointer is taken out before the erase, which invalidates the iterator.
    inner = *longest;
    summed.erase(longest);
  }
  // Without a summed axis the inner loop runs once with stride 0, giving the single product of the
  // element.
  const std::uint64_t inner_size = inner == nullptr ? 1 : inner->axis->size;
  const std::ptrdiff_t xs = inner == nullptr ? 0 : inner->input_stride;
  const std::ptrdiff_t ws = inner == nullptr ? 0 : inner->filter_stride;
  // The division is exact, as the inner size is one factor of `terms`: summed axes of 4 and 8 make
  // 32 terms, an inner loop of 8 and a table of 4 entries.
  const Offsets outer = offsets_of(summed, terms == 0 ? 0 : terms / inner_size);

  // Unsigned arithmetic wraps where signed overflow would be undefined. A negative zero point
  // still works modulo 2^32: 5 minus -128 comes out as 133.
  const auto zx = static_cast<std::uint32_t>(input.element_type().zero_point());
  const auto zw = static_cast<std::uint32_t>(filter.element_type().zero_point());
  // Address of the view's element at index zero; the walk's offsets are counted from here.
  const std::int8_t* xb = x.storage_base() + x.offset();
  const std::int8_t* wb = w.storage_base() + w.offset();
  // Indexed by output element in row-major order over the kept axes. Each task writes only
  // sums[begin..end), so no locking is needed.
  nd::Storage<std::int32_t> sums(out_volume);
  TRY(for_output_chunks(
      out_volume, terms, [&](std::uint64_t begin, std::uint64_t end) -> Result<void> {
        // Every chunk starts its own walk at its first output, so chunks can run in any order.
        OutputWalk walk(kept, begin);
        for (std::uint64_t o = begin; o < end; ++o, walk.next()) {
          std::uint32_t acc = 0;
          for (std::size_t t = 0; t < outer.input.size(); ++t) {
            const std::int8_t* xp = xb + walk.input() + outer.input[t];
            const std::int8_t* wp = wb + walk.filter() + outer.filter[t];
            // Both operands lie in adjacent bytes here, so the loop indexes them directly, a form
            // compilers can vectorise. It adds the same terms as the general branch.
            if (xs == 1 && ws == 1) {
              for (std::uint64_t i = 0; i < inner_size; ++i)
                acc += (static_cast<std::uint32_t>(xp[i]) - zx) *
                       (static_cast<std::uint32_t>(wp[i]) - zw);
            } else {
              // Covers every other stride, including 0, where one operand's element is reused for
              // the whole inner loop.
              for (std::uint64_t i = 0; i < inner_size; ++i)
                acc += (static_cast<std::uint32_t>(xp[static_cast<std::ptrdiff_t>(i) * xs]) - zx) *
                       (static_cast<std::uint32_t>(wp[static_cast<std::ptrdiff_t>(i) * ws]) - zw);
            }
          }
          sums[o] = static_cast<std::int32_t>(acc);
        }
        return {};
      }));

  const auto [zo, so] = output.element_type().zero_point_and_scale();
  // A product of two quantised values carries the scale input * filter, and dividing by the
  // output's scale gives output steps. With scales 0.5, 0.25 and 0.5 the factor is 0.25, so a sum
  // of 40 becomes 10, and an output zero point of 3 makes it 13.
  const double factor = input.element_type().scale() * filter.element_type().scale() / so;
  nd::Array<std::int32_t> scaled = TRY(npu_alu::rescale_fixed_point(
      nd::Array<std::int32_t>::adopt(sizes_of(kept), std::move(sums)), factor));
  // The zero point goes in after rescaling, so that it is not scaled itself, and before the
  // saturation, so that the clamp sees the final value. The addition wraps in unsigned arithmetic.
  for (std::int32_t& v : scaled.as_mut_span())
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(zo));
  nd::Array<std::int32_t> arranged = TRY(arrange_to_output(std::move(scaled), kept, output));
  // An Int32 output takes the values as they are; for Int8 they are clamped, 300 becoming 127.
  if (output.element_type().kind() == ElementKind::Int32) return write_output(output, arranged);
  return write_output(output, npu_alu::saturate_to_i8(arranged.view()));
}

// The float members: each row of lanes through the dot-product unit, the
// kept lane values summed over the summed rows in row-major order.
Result<Buffer> float_contraction(const Tensor& input, const Tensor& filter,
                                 const std::optional<Tensor>& bias, const Tensor& output,
                                 const TuContraction& contraction,
                                 std::vector<ContractionAxis> axes) {
  const nd::View<npu_utils::bf16> x = TRY(input.view<npu_utils::bf16>());
  const nd::View<npu_utils::bf16> w = TRY(filter.view<npu_utils::bf16>());
  TRY(read_strides(x, input, "input", &TuContractionAxis::absent_in_input,
                   &ContractionAxis::input_stride, axes));
  TRY(read_strides(w, filter, "filter", &TuContractionAxis::absent_in_filter,
                   &ContractionAxis::filter_stride, axes));

  // Selects by level but keeps the canonical order of `axes`, whatever order the list names the
  // levels in.
  const auto at_levels = [&](std::initializer_list<std::size_t> levels) {
    return axes_where(axes, [&](const ContractionAxis& a) {
      return std::find(levels.begin(), levels.end(), a.level) != levels.end();
    });
  };
  // The lat level comes last and so varies fastest, which puts the values to be added together in
  // neighbouring lanes of the unit.
  const auto lanes = at_levels({kRegTile, kElementwise, kLat});
  const std::uint64_t lane_count = TRY(level_volume(contraction, {kRegTile, kElementwise, kLat}));
  const std::uint64_t lane_bytes = input.element_type().bytes_for_elements(lane_count);
  // The row buffers below are fixed at 64 bytes, two for each lane, so the gathering loop depends
  // on exactly 32 lanes.
  if (lane_bytes != 64)
    return npu_utils::fail(
        "a lane of {} bytes: the dot-product unit reads 64 (dpe_reg_tile, dpe_elementwise and "
        "lat must hold 32 bf16 values)",
        lane_bytes);
  // The rows do not walk these two levels: more than one index value leaves
  // lane values without a place.
  if (TRY(level_volume(contraction, {kShiftReuseAcc, kFeedReuseAcc})) != 1)
    return nd::fail_shape(nd::ShapeErrorKind::IncompatibleShape);
  // The three lane levels multiply to 32, so `lat` is a power of two and counting its trailing
  // zeros gives its exact logarithm. A lat of 8 gives a shift of 3 and 32 >> 3 = 4 results per
  // row.
  const std::uint64_t lat = TRY(level_volume(contraction, {kLat}));
  const auto shift = static_cast<std::uint8_t>(std::countr_zero(lat));
  const std::uint64_t kept_lanes = TRY(level_volume(contraction, {kRegTile, kElementwise}));
  const std::uint64_t results = lane_count >> shift;
  const std::uint64_t keep = std::min(kept_lanes, results);
  if (keep != kept_lanes) return nd::fail_shape(nd::ShapeErrorKind::IncompatibleShape);

  // Where each lane's value lies relative to the start of its row, worked out once and reused for
  // every row.
  const Offsets lane = offsets_of(lanes, lane_count);
  // Summed outside the unit: for each output row the loop below runs the unit once per entry of
  // this table and accumulates the results.
  const auto summed_rows = at_levels({kGat, kAcc});
  const Offsets summed = offsets_of(summed_rows, TRY(level_volume(contraction, {kGat, kAcc})));
  // The kept levels other than the lanes. One index over these axes is one output row holding
  // `keep` values.
  const auto row_axes = at_levels({kSlice, kOuterAcc, kShiftReuse, kFeedReuse, kMacRows});
  const std::uint64_t rows =
      TRY(level_volume(contraction, {kSlice, kOuterAcc, kShiftReuse, kFeedReuse, kMacRows}));

  const npu_alu::ArchitectureKind arch = npu_alu::current_architecture_kind();
  // The unit's checks once, on a row of zeros; the rows then go to its model.
  const npu_alu::DotProductMode mode{npu_alu::kDotModeBf16, shift, 0};
  const std::array<std::uint8_t, 64> zeros{};
  TRY(npu_alu::hw_fp_dot_product(zeros, zeros, lane_count, mode));
  const npu_utils::bf16* xb = x.storage_base() + x.offset();
  const npu_utils::bf16* wb = w.storage_base() + w.offset();
  // Row r owns the `keep` floats from r * keep on, so tasks working on different rows never write
  // the same element.
  nd::Storage<float> sums(rows * keep);
  TRY(for_output_chunks(
      rows, summed.input.size() * lane_count,
      [&](std::uint64_t begin, std::uint64_t end) -> Result<void> {
        // Scratch rows belong to the chunk, so tasks running side by side do not share them.
        std::array<std::uint8_t, 64> xrow{}, wrow{};
        OutputWalk walk(row_axes, begin);
        for (std::uint64_t r = begin; r < end; ++r, walk.next()) {
          float* acc = sums.data() + r * keep;
          std::fill(acc, acc + keep, 0.0f);
          // Float addition depends on its order, so these terms are added one after another in
          // row-major order. Work is divided between rows and never within one, which keeps the
          // result independent of the thread count.
          for (std::size_t t = 0; t < summed.input.size(); ++t) {
            const npu_utils::bf16* xp = xb + walk.input() + summed.input[t];
            const npu_utils::bf16* wp = wb + walk.filter() + summed.filter[t];
            // Gathers values that may lie scattered in storage into the contiguous row the unit
            // reads, lane l at byte 2 * l. A lane axis the operand lacks has stride 0 and repeats
            // its value across the lanes.
            for (std::size_t l = 0; l < lane_count; ++l) {
              const std::uint16_t xv = xp[lane.input[l]].to_bits(),
                                  wv = wp[lane.filter[l]].to_bits();
              std::memcpy(xrow.data() + 2 * l, &xv, 2);
              std::memcpy(wrow.data() + 2 * l, &wv, 2);
            }
            // Each result word holds the bit pattern of a 32-bit float, hence the bit_cast; only
            // the first `keep` words are read.
            const std::array<std::uint32_t, 32> words =
                npu_alu::fp_dot_product_model(xrow, wrow, mode.mode, mode.flag, mode.lane_shift);
            for (std::uint64_t j = 0; j < keep; ++j)
              acc[j] = npu_alu::add_f32_normalized(acc[j], std::bit_cast<float>(words[j]), arch);
          }
        }
        return {};
      }));

  // The kept axes in canonical order: the row axes, then the lanes kept.
  const std::vector<const ContractionAxis*> kept = kept_axes(axes);
  nd::Array<float> arranged = TRY(
      arrange_to_output(nd::Array<float>::adopt(sizes_of(kept), std::move(sums)), kept, output));
  // Added once the values are in the output's axis order and before any conversion to bfloat16, so
  // the sum is formed in 32-bit floats and rounded to the narrower type only at the end.
  if (bias) {
    const nd::View<float> b = TRY(bias->view<float>());
    const std::vector<AxisTag> out_tags = TRY(projection_tags(output));
    const std::vector<AxisTag> bias_tags = TRY(projection_tags(*bias));
    // The bias's stride along each output axis (0 where it lacks the axis
    // or holds one element).
    std::vector<std::ptrdiff_t> strides(out_tags.size(), 0);
    for (std::size_t q = 0; q < bias_tags.size(); ++q) {
      const std::optional<std::size_t> found =
          npu_ir_common::axis_tag_position(out_tags, bias_tags[q]);
      // An axis the output lacks leaves the bias's axes no permutation.
      if (!found) return npu_utils::fail("invalid permutation");
      const std::size_t o = *found;
      // An axis of the bias must match the output's or hold a single element, which is then
      // repeated along it.
      if (b.shape()[q] != 1 && b.shape()[q] != arranged.shape()[o])
        return npu_utils::fail("cannot broadcast the bias's axis {} of {} to {}",
                               to_string(bias_tags[q]), b.shape()[q], arranged.shape()[o]);
      // For an output of 2 by 3 and a bias over the second axis alone, the strides are 0 and 1,
      // and the offsets run 0, 1, 2, 0, 1, 2.
      if (b.shape()[q] != 1) strides[o] = b.strides()[q];
    }
    std::vector<std::size_t> index(strides.size(), 0);
    const float* bb = b.storage_base() + b.offset();
    std::ptrdiff_t off = 0;
    // Steps `off` with the same carry as offsets_of, so the span has to deliver the elements in
    // row-major order of the output's axes.
    for (float& v : arranged.as_mut_span()) {
      v = v + bb[off];
      for (std::size_t d = index.size(); d-- > 0;) {
        off += strides[d];
        if (++index[d] < arranged.shape()[d]) break;
        off -= static_cast<std::ptrdiff_t>(index[d]) * strides[d];
        index[d] = 0;
      }
    }
  }
  if (output.element_type().kind() == ElementKind::Float32) return write_output(output, arranged);
  return write_output(output, npu_alu::f32_to_bf16_bits_map(arranged.view()));
}

// The contraction's axes in canonical order; the output must lack exactly
// the summed ones.
Result<std::vector<ContractionAxis>> contraction_axes(const TuContraction& c) {
  std::vector<ContractionAxis> axes;
  const auto levels = c.levels();
  for (std::size_t l = 0; l < levels.size(); ++l)
    for (const TuContractionAxis& a : *levels[l]) {
      // The calculations decide by level which axes to sum, so an axis whose flag disagrees with
      // its level is refused before any stride is read.
      if (a.absent_in_output != summed_level(l))
        return npu_utils::fail("the contraction's axis {} is {} the output, but its level {} it",
                               to_string(a.tag), a.absent_in_output ? "absent from" : "in",
                               summed_level(l) ? "sums" : "keeps");
      // Both strides start at 0 and are filled by read_strides later. The stored address refers
      // into `c`.
      axes.push_back({&a, l});
    }
  return axes;
}

// The axes of the contraction labelled `label` + suffix, sorted stably by
// the stride of their tags.
Result<std::vector<const TuContractionAxis*>> labelled(const std::vector<ContractionAxis>& axes,
                                                       const std::string& label) {
  std::vector<const TuContractionAxis*> out;
  for (const ContractionAxis& a : axes)
    if (a.axis->tag.label_text() == label) {
      // Checked while collecting, because the comparison below dereferences both strides.
      if (!a.axis->tag.stride())
        return npu_utils::fail("the contraction's axis {} has no stride to order it by",
                               to_string(a.axis->tag));
      out.push_back(a.axis);
    }
  // Smallest stride first, so the innermost part of a split axis leads the list. Axes of equal
  // stride keep their canonical order.
  std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) {
    return *a->tag.stride() < *b->tag.stride();
  });
  return out;
}

// One sliding: the window split off the axis, the window positions tiled
// by the step and split into the contraction's "/f" axes, the window into
// its "/w" axes.
Result<void> slide(Tensor& input, const AxisTag& tag, std::uint64_t window, std::uint64_t step,
                   const std::vector<ContractionAxis>& axes) {
  // The kind is checked first, since the label text read below serves to find the matching
  // contraction axes.
  if (tag.kind() != AxisTag::Kind::LabelStride)
    return npu_utils::fail("a sliding over tag({}), which carries no stride", to_string(tag));
  // The window must be split off before the tiling: what remains of the axis then counts window
  // positions, and the step applies to those.
  TRY(input.slide_projection_axis(tag, window));
  const std::string base(tag.label_text());
  const std::vector<const TuContractionAxis*> frames = TRY(labelled(axes, base + "/f"));
  if (frames.empty())
    return npu_utils::fail("the contraction has no axis {}/f for the sliding over tag({})", base,
                           to_string(tag));
  // The front of the list is the axis with the smallest stride, so the step thins out the
  // innermost positions.
  TRY(input.tile_projection_axis(frames.front()->tag, step));
  // Splits off one axis at a time from the innermost outward. The last needs no split, since it is
  // what remains; a single axis makes no split at all. Writing i + 1 < size() also avoids the wrap
  // that size() - 1 would give on an empty list.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i)
    TRY(input.split_projection_axis(frames[i]->tag, frames[i]->size));
  // Unlike the frames, the window may have no matching axes here; the loop then does nothing.
  const std::vector<const TuContractionAxis*> windows = TRY(labelled(axes, base + "/w"));
  for (std::size_t i = 0; i + 1 < windows.size(); ++i)
    TRY(input.split_projection_axis(windows[i]->tag, windows[i]->size));
  return {};
}

}  // namespace

Result<Buffer> calculate_low_level_tu_contraction(const OperatorOption& option,
                                                  const TensorMap& tensors) {
  const auto& op = kind_record<npu_ir::op::LowLevelTuContraction>(option);
  // Copied because padding and sliding reshape it, while the map is only read.
  Tensor input = *TRY(tensors.get(op.input));
  const Tensor filter = *TRY(tensors.get(op.filter));
  std::optional<Tensor> bias;
  if (op.bias_opt) bias = *TRY(tensors.get(*op.bias_opt));
  const Tensor output = *TRY(tensors.get(op.output));
  const TuContraction& inner = *op.inner;
  // Built before the input is reshaped, because slide() looks up its target axes in this list.
  const std::vector<ContractionAxis> axes = TRY(contraction_axes(inner));

  const std::size_t rank = input.shape().ndim();
  // Without this check rank - 1 would wrap when the padded axis is chosen.
  if (rank == 0) return npu_utils::fail("a tensor contraction over an input without axes");
  const auto [before, after] = op.tail_padding;
  // A larger count would turn negative in the signed conversion below.
  if (before > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      after > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return npu_utils::fail("tail padding ({}, {}) does not fit a signed 64-bit count", before,
                           after);
  const npu_ir_common::PadRequest pad{static_cast<std::int64_t>(before),
                                      TRY(npu_ir_common::AxisIndex::from_position(rank - 1)),
                                      static_cast<std::int64_t>(after)};
  // Padding comes before the slidings so that windows can reach into the added elements. It
  // applies to the input's last axis.
  TRY(input.pad(std::span(&pad, 1), npu_ir_common::PadValue::Zero));
  // Applied in the operator's order, each to the shape the previous one left. Afterwards the input
  // must carry exactly the contraction's axes, which read_strides verifies.
  for (const auto& [tag, params] : op.slidings) {
    const auto [window, step, unused] = params;
    (void)unused;
    TRY(slide(input, tag, window, step, axes));
  }

  const ElementKind in = input.element_type().kind(), w = filter.element_type().kind();
  const ElementKind out = output.element_type().kind();
  // Input and filter must have the same type; a mixed pair matches neither branch and ends in the
  // error below.
  if (in == ElementKind::Int8 && w == ElementKind::Int8 &&
      (out == ElementKind::Int32 || out == ElementKind::Int8))
    return integer_contraction(input, filter, output, inner, axes);
  if (in == ElementKind::Bfloat16 && w == ElementKind::Bfloat16 &&
      (out == ElementKind::Bfloat16 || out == ElementKind::Float32))
    return float_contraction(input, filter, bias, output, inner, axes);
  return npu_utils::fail(
      "not yet implemented: unsupported input & output element type for LowLevelTuContraction");
}

}  // namespace npu_executor
