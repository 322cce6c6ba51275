// The second generation's cast-and-compact stage: the vector path's 32-bit
// words cast to a narrower type and packed group by group into the device's
// output layout, each group padded with zeros to a fixed width.
#include <vector>

#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/strided_walk.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

using npu_ir_common::ElementKind;
using npu_utils::fail;
using npu_utils::Result;

// Gate for the whole stage. Both switches on the output type below lean on it:
// input_element_type() treats what is left after the integers as float, and compaction_ratio()
// divides by the bit width.
bool is_handled(ElementKind k) {
  switch (k) {
    case ElementKind::Int8:
    case ElementKind::Int4:
    case ElementKind::Int16:
    case ElementKind::Bfloat16:
    case ElementKind::Float16:
    case ElementKind::Float8e4m3:
    case ElementKind::Float8e5m2:
      return true;
    default:
      return false;
  }
}

Result<void> check_handled(const ElementType& t) {
  if (!is_handled(t.kind())) return fail("unsupported output element type {}", t);
  return {};
}

}  // namespace

// Integer outputs are cast from int32 and the float outputs from float32. The check runs first, so
// the default case sees float kinds alone.
Result<ElementType> CastCompaction::input_element_type() const {
  TRY(check_handled(output_element_type));
  switch (output_element_type.kind()) {
    case ElementKind::Int8:
    case ElementKind::Int4:
    case ElementKind::Int16:
      return ElementType::int32_from_scale(1.0);
    default:
      return ElementType::float32();
  }
}

// How many output elements fit in one 32-bit word: 2 for Int16, 4 for Int8, 8 for Int4. Unhandled
// kinds give 0, so callers check the type before using the result.
std::uint64_t CastCompaction::compaction_ratio() const {
  if (!is_handled(output_element_type.kind())) return 0;
  return 32 / output_element_type.bit_width();
}

// Finds where the slice axes divide into whole groups of f words. Axes outside that point stay
// in-slice, those inside become the tail, and the alignment grows to the padded group width.
Result<BufferShape> CastCompaction::output_shape() const {
  return guard_stops([&]() -> Result<BufferShape> {
    TRY(check_handled(output_element_type));
    const std::uint64_t ratio = compaction_ratio();
    const std::uint64_t access = npu_config::global_config().ve_max_access_width;
    const std::uint64_t a = input_shape.tail_shape_alignment();
    if (a == 0) return fail("cast compaction: zero tail shape alignment");
    // At this count a group fills its width without padding, so the layout stays as it is.
    // execute() still rejects a count above the ratio.
    if (compaction_count >= ratio) return input_shape;

    // f is the words read per group and alignment the elements written. With an access width of 8,
    // a count of 1 and Int8 output, 8 words become 32 elements, 24 of them padding.
    const std::uint64_t f = access * compaction_count;
    if (f == 0) return fail("cast compaction: zero group size");
    std::uint64_t alignment = access * ratio;
    const std::size_t n_in = input_shape.in_slice_shape().size();
    const std::uint64_t tv = input_shape.tail_volume();
    const std::uint64_t atv = input_shape.aligned_tail_volume();

    const auto strided = input_shape.slice_strided_shape();
    npu_ir_common::TaggedShape slice = input_shape.slice_tagged_shape();
    std::optional<std::size_t> t;
    for (std::size_t i = 0; i < strided.axes().size(); ++i) {
      const auto& e = strided.axes()[i];
      const auto extent = e.size * static_cast<std::uint64_t>(e.stride);
      // Later matches overwrite earlier ones, so t ends as the innermost axis whose extent is a
      // multiple of f. Sizes 4, 16 with strides 16, 1 and f = 8 have extents 64 and 16, so t is 1.
      if (extent % f == 0) t = i;
    }

    std::size_t s = 0;
    if (t) {
      const auto& e = strided.axes()[*t];
      // b is the number of groups the axis spans. In the example above it is 16 / 8 = 2: the 16 is
      // split into 2 and 8, the 2 joins the in-slice axes and the 8 becomes the tail.
      const std::uint64_t b = e.size * static_cast<std::uint64_t>(e.stride) / f;
      if (!input_shape.has_tail_padding()) {
        if (b <= 1) {
          s = *t;
        } else {
          if (e.size % b != 0) return fail("unable to split");
          TRY(slice.split_axis(*t, e.size / b));
          s = *t + 1;
        }
      } else if (n_in >= 1 && *t == n_in - 1 && atv % f == 0) {
        // The input tail is kept whole, and each of its atv / f groups gets a full output width.
        // An aligned tail of 16 with f = 8 doubles the alignment.
        alignment *= atv / f;
        s = n_in;
      } else if (b == 1 && *t == n_in && tv != 0 && atv % tv == 0) {
        // The first tail axis is exactly one group, so the alignment grows by the ratio of padded
        // to real tail volume.
        alignment *= atv / tv;
        s = n_in;
      } else {
        return fail("need to support multiple tail shape alignment in buffer shape");
      }
    } else {
      if (n_in != 0) {
        return fail(
            "cast compaction: no slice extent is a multiple of {} but there are {} "
            "in-slice axes",
            f, n_in);
      }
      // Without in-slice axes the whole slice is the tail. A tail of 5 aligned to 8 with f = 8
      // keeps the alignment at one group's width.
      alignment *= atv / f;
      s = 0;
    }
    const std::vector<npu_ir_common::AxisTagSize>& axes = slice.axes();
    std::vector<npu_ir_common::AxisTagSize> in_slice(axes.begin(),
                                                     axes.begin() + static_cast<std::ptrdiff_t>(s));
    std::vector<npu_ir_common::AxisTagSize> tail(axes.begin() + static_cast<std::ptrdiff_t>(s),
                                                 axes.end());
    BufferShape out(input_shape.partitioning_shape(), std::move(in_slice), std::move(tail),
                    alignment);
    TRY(out.check_partitioning_volume());
    return out;
  });
}

Result<npu_ir_common::Tensor> CastCompaction::execute(const npu_ir_common::Buffer& input) const {
  return guard_stops([&]() -> Result<npu_ir_common::Tensor> {
    TRY(check_handled(output_element_type));
    BufferShape shape = TRY(output_shape());
    // Both the length and the storage length must be whole words before the bytes are viewed as
    // 32-bit values.
    if (input.len() % 4 != 0 || input.storage_len() % 4 != 0) {
      return fail("cast compaction: input of {} bytes (storage {}) is no whole number of words",
                  input.len(), input.storage_len());
    }
    const auto words = input.as_typed_slice<std::uint32_t>();
    const std::uint64_t v = input_shape.slice_volume();
    const std::uint64_t g =
        std::uint64_t{npu_config::global_config().ve_max_access_width} * compaction_count;
    const std::uint64_t w =
        std::uint64_t{npu_config::global_config().ve_max_access_width} * compaction_ratio();
    if (v == 0) return fail("cast compaction: zero slice volume");
    if (g == 0) return fail("cast compaction: zero group size");
    // Keeps g at or below w, so the padding per group cannot go negative.
    if (compaction_count > compaction_ratio() || g > w) {
      return fail("cast compaction: groups of {} words do not fit {} elements", g, w);
    }
    std::vector<std::byte> bytes = TRY(cast_and_pad_chunks(output_element_type, words, v, g, w));
    // Int4 results sit one per byte at this point, so the tensor is created with the decoded type
    // and encode_int4 comes last.
    const ElementType type = output_element_type.kind() == ElementKind::Int4
                                 ? output_element_type.to_decoded()
                                 : output_element_type;
    auto tensor = TRY(npu_ir_common::Tensor::create(
        std::move(shape), type, npu_ir_common::Buffer::from_vec(std::move(bytes))));
    return npu_ir_common::Tensor::encode_int4(std::move(tensor));
  });
}

}  // namespace npu_ir::tu_ops::corvanta
