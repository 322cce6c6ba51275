// The second generation's commit stage: the valid bytes of every committed
// word (optionally narrowed from f32 to bf16) placed element by element
// into the destination's layout, which the unit's axis description gives:
// output axis order, axes merged from two others, padding around an axis.
#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "npu-alu/src/bf16_conversion.h"
#include "npu-config/src/global_config.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/corvanta/vector_stages.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/align.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

namespace nd = npu_utils::nd;
using npu_config::ArchitectureKind;
using npu_ir_common::AxisTagSize;
using npu_ir_common::StridedShape;

constexpr const char* kCorvantaOnly =
    "assertion failed: global_config().architecture_kind().is_corvanta()";

bool is_dual_channel(const ExecutionContext& c) {
  return c.is_main() && std::get<ExecutionContext::Main>(c).dual_channel;
}

// Elements of the input type in one word of the fetch network.
std::uint64_t elements_per_word(const CommitUnit& unit) {
  const auto& config = npu_config::global_config();
  const std::uint64_t e = unit.input_element_type.elements_in_bytes(config.fetch_network_width);
  // If e is 32, a word holds 32 elements on Corvanta, 64 there with dual channel, 8 on Id1000 and
  // 16 on the other kinds.
  switch (config.architecture_kind()) {
    case ArchitectureKind::Corvanta:
      return is_dual_channel(unit.execution_context) ? 2 * e : e;
    case ArchitectureKind::Id1000:
      return e / 4;
    default:
      return e / 2;
  }
}

// Counted in the output type, so a commit narrowed to bf16 fits twice as many elements as its f32
// input would. Zero is refused because callers align to this number and divide by the result.
npu_utils::Result<std::uint64_t> sram_elements(const CommitUnit& unit) {
  const std::uint64_t s =
      unit.output_element_type().elements_in_bytes(npu_config::global_config().sram_access_width);
  if (s == 0)
    return npu_utils::fail("commit: no {} element fits an SRAM word",
                           unit.output_element_type().name());
  return s;
}

// Both maps are read with the same index, so it has to lie inside the shorter one.
npu_utils::Result<void> check_index(const CommitUnit& unit, std::uint64_t index) {
  if (index >= unit.axis_info_map.size() || index >= unit.padding_info_map.size()) {
    return npu_utils::fail("commit: axis index {} out of range of {} axes", index,
                           std::min(unit.axis_info_map.size(), unit.padding_info_map.size()));
  }
  return {};
}

// A merged axis may name another merged axis, but never lead back to itself:
// the depth of the description bounds the recursion.
npu_utils::Result<std::uint64_t> axis_size_at(const CommitUnit& unit, std::uint64_t index,
                                              std::size_t depth) {
  TRY(check_index(unit, index));
  // Without a cycle a path visits each axis at most once and stays below this depth, so going past
  // it proves a repeat.
  if (depth > unit.axis_info_map.size()) {
    return npu_utils::fail("commit: merged axis {} contains itself", index);
  }
  const PaddingInfo& pad = unit.padding_info_map[index];
  const AxisInfo& info = unit.axis_info_map[index];
  if (const auto* leaf = std::get_if<AxisInfo::Leaf>(&info)) {
    return pad.left + pad.right + leaf->axis_tag_size.size;
  }
  const auto& merged = std::get<AxisInfo::Merged>(info);
  // Padding counts at each level. An outer leaf of 3 with 1 on its left and an inner leaf of 4,
  // merged with 2 on the right, give (1 + 3) * 4 + 2 = 18.
  return pad.left + pad.right +
         TRY(axis_size_at(unit, merged.outer, depth + 1)) *
             TRY(axis_size_at(unit, merged.inner, depth + 1));
}

// Both kinds of axis carry a tag. For a merged axis the real size comes from axis_size_at, so
// output_shape takes only the tag from here.
const AxisTagSize& tag_size(const AxisInfo& info) {
  return std::visit([](const auto& a) -> const AxisTagSize& { return a.axis_tag_size; }, info);
}

// Gives layout axes their output strides, from the innermost output axis
// outward, with the running stride.
struct StrideAssigner {
  // `layout` keeps the input's axis order and only its strides and base offset change, so source
  // and destination can later be walked axis by axis together. `running` is the stride the next
  // axis outward will get and carries over between calls to assign.
  const CommitUnit& unit;
  StridedShape& layout;
  std::uint64_t running = 1;

  npu_utils::Result<void> assign(std::uint64_t index, std::size_t depth) {
    TRY(check_index(unit, index));
    if (depth > unit.axis_info_map.size()) {
      return npu_utils::fail("commit: merged axis {} contains itself", index);
    }
    // Saved before the recursion moves `running`, because this axis's own padding is measured in
    // its starting stride, on the left as a base offset and on the right as extra room.
    const std::uint64_t s = running;
    const PaddingInfo& pad = unit.padding_info_map[index];
    if (pad.left != 0) layout.add_base_offset(static_cast<std::int64_t>(pad.left * s));
    const AxisInfo& info = unit.axis_info_map[index];
    if (const auto* merged = std::get_if<AxisInfo::Merged>(&info)) {
      // The inner axis goes first so that its full padded extent becomes the outer stride. For the
      // example of size 18 above: inner stride 1, running 4; the outer axis adds 4 to the base
      // offset, takes stride 4 and leaves 16; the merged padding of 2 brings running to 18, the
      // same as axis_size_at.
      TRY(assign(merged->inner, depth + 1));
      TRY(assign(merged->outer, depth + 1));
      running += (pad.left + pad.right) * s;
      return {};
    }
    const auto origin = std::get<AxisInfo::Leaf>(info).origin;
    // The origin selects which input axis receives the stride, so it must name an axis of the
    // layout.
    if (origin >= layout.ndim()) {
      return npu_utils::fail("commit: axis {} comes from input axis {} of {}", index, origin,
                             layout.ndim());
    }
    auto& axis = layout.axes_mut()[origin];
    axis.stride = static_cast<std::int64_t>(s);
    running = (pad.left + axis.size + pad.right) * s;
    return {};
  }
};

npu_utils::Result<StridedShape> slice_layout(const BufferShape& shape) {
  if (shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("commit: the committed layout's tail alignment is 0");
  }
  return shape.slice_strided_shape();
}

// Each slice of `bytes` cut into `parts` equal non-empty parts.
npu_utils::Result<std::uint64_t> part_length(std::uint64_t bytes, std::uint64_t parts,
                                             const char* what) {
  // Zero parts are tested first so that the remainder is never taken by 0. Empty data is refused
  // as well, since each part would be 0 bytes long.
  if (parts == 0 || bytes % parts != 0 || bytes / parts == 0) {
    return npu_utils::fail("commit: {} of {} bytes does not split into {} slices", what, bytes,
                           parts);
  }
  return bytes / parts;
}

// The committed stream of the valid-count path: per slice, the first valid
// bytes of every period.
npu_utils::Result<std::vector<std::byte>> valid_periods(const CommitUnit& unit,
                                                        std::span<const std::byte> input) {
  const auto& config = npu_config::global_config();
  if (!npu_config::is_corvanta(config.architecture_kind())) return npu_utils::fail(kCorvantaOnly);
  const npu_ir_common::ElementType out_type = unit.output_element_type();
  const BufferShape committed = TRY(unit.committed_input_shape());
  // With a width of 1, buffer_bytes returns the overflow-checked element count, which the type
  // then turns into bytes.
  const std::uint64_t size = out_type.bytes_for_elements(TRY(buffer_bytes(committed, 1)));
  const std::uint64_t v = unit.valid_count;
  // If the access width is 32 bytes, 5 one-byte elements have a period of 32: the first 5 bytes
  // are kept and the next 27 skipped.
  const std::uint64_t period =
      npu_utils::align_up(unit.input_element_type.bytes_for_elements(v), config.sram_access_width);
  const std::uint64_t valid = out_type.bytes_for_elements(v);
  const std::uint64_t in_part = TRY(part_length(input.size(), config.num_slices, "the input"));
  const std::uint64_t out_part = TRY(part_length(size, config.num_slices, "the committed data"));
  // A period of 0 would leave `at` on the same bytes forever.
  if (period == 0) return npu_utils::fail("commit: a valid-count period of 0 bytes");
  std::vector<std::byte> out(size);
  for (std::uint64_t s = 0; s < config.num_slices; ++s) {
    const std::byte* src = input.data() + s * in_part;
    std::byte* dst = out.data() + s * out_part;
    std::uint64_t written = 0;
    for (std::uint64_t at = 0; at < in_part && written < out_part; at += period) {
      // The last period may be cut short by the end of the slice's input, and the slice's output
      // may fill up first. Output that is not reached stays zero from the vector's construction.
      const std::uint64_t n = std::min({valid, in_part - at, out_part - written});
      std::memcpy(dst + written, src + at, n);
      written += n;
    }
  }
  return out;
}

}  // namespace

std::uint16_t commit_f32_to_bf16_relu(float x) {
  const auto b = std::bit_cast<std::uint32_t>(x);
  // NaN is tested before the sign, so a negative NaN also becomes 0x7FC0 rather than 0. The sign
  // test then sends negative numbers, -0.0 and negative infinity to 0.
  if ((b & 0x7FFFFFFFu) > 0x7F800000u) return 0x7FC0;
  if ((b & 0x80000000u) != 0) return 0;
  return npu_alu::f32_to_bf16_bits(x);
}

npu_utils::Result<std::vector<std::byte>> convert_commit_piece(CommitConversion conversion,
                                                               std::span<const std::byte> piece) {
  if (conversion == CommitConversion::NoCommitConversion) {
    return std::vector<std::byte>(piece.begin(), piece.end());
  }
  if (piece.size() % 4 != 0) {
    return npu_utils::fail("commit: {} bytes are no whole number of f32 words", piece.size());
  }
  std::vector<std::byte> out(piece.size() / 2);
  const bool relu = conversion == CommitConversion::CommitF32ToBf16Relu;
  for (std::size_t k = 0; k < piece.size() / 4; ++k) {
    float x = 0;
    // Copied through memcpy because the bytes need not be aligned for a float. The result is
    // stored low byte first: 1.0 becomes 0x3F80, written as 80 then 3F.
    std::memcpy(&x, piece.data() + 4 * k, 4);
    const std::uint16_t h = relu ? commit_f32_to_bf16_relu(x) : npu_alu::f32_to_bf16_bits(x);
    out[2 * k] = static_cast<std::byte>(h & 0xFF);
    out[2 * k + 1] = static_cast<std::byte>(h >> 8);
  }
  return out;
}

// `valid` counts input bytes, before any narrowing, so 8 valid bytes of f32 yield 4 bytes of bf16.
// A chunk shorter than `valid` is an error and is not padded.
npu_utils::Result<std::vector<std::byte>> commit_chunk(CommitConversion conversion,
                                                       std::uint64_t valid,
                                                       std::span<const std::byte> chunk) {
  if (valid > chunk.size()) {
    return npu_utils::fail("commit: {} valid bytes in a chunk of {}", valid, chunk.size());
  }
  return convert_commit_piece(conversion, chunk.first(valid));
}

ElementType CommitUnit::output_element_type() const {
  return conversion == CommitConversion::NoCommitConversion ? input_element_type
                                                            : ElementType::bfloat16();
}

npu_utils::Result<std::uint64_t> CommitUnit::committed_bytes_per_word() const {
  const auto& config = npu_config::global_config();
  std::uint64_t n = elements_per_word(*this);
  const std::uint64_t s = TRY(sram_elements(*this));
  const std::uint64_t aligned = npu_utils::align_up(input_shape.tail_volume(), s);
  // A tail that fills only part of one word is committed only up to the next SRAM word. With 32
  // elements per word, a tail of 5 aligned to 32 and 8 elements per SRAM word, 8 elements are
  // committed instead of 32.
  if (npu_config::is_corvanta(config.architecture_kind()) && valid_count == 0 &&
      !is_dual_channel(execution_context) && input_shape.tail_shape_alignment() == n &&
      input_shape.aligned_tail_volume() <= n && aligned < n) {
    n = aligned;
  }
  return input_element_type.bytes_for_elements(n);
}

// True when whole words are committed untrimmed. Conversion is not considered here, so execute
// tests it separately before it uses the input bytes as they are.
npu_utils::Result<bool> CommitUnit::is_direct() const {
  return valid_count == 0 && TRY(committed_bytes_per_word()) ==
                                 input_element_type.bytes_for_elements(elements_per_word(*this));
}

npu_utils::Result<BufferShape> CommitUnit::committed_input_shape() const {
  BufferShape shape = input_shape;
  if (TRY(is_direct())) return shape;
  if (valid_count == 0) {
    // The trimmed words are packed back to back, so the tail alignment shrinks to the committed
    // count; with the old one the strides would point past the packed data.
    shape.set_tail_shape_alignment(
        input_element_type.elements_in_bytes(TRY(committed_bytes_per_word())));
    return shape;
  }
  if (input_shape.tail_shape().empty()) {
    return npu_utils::fail("commit: a valid count needs a tail axis");
  }
  const std::uint64_t s = TRY(sram_elements(*this));
  const std::uint64_t r = npu_utils::align_up(valid_count, s);
  std::vector<AxisTagSize> tail = shape.tail_shape();
  // Only the valid elements of each period survive, and a partial last period keeps at most that
  // many. A size of 20 with a valid count of 5 and r = 8 gives 20 / 8 * 5 + min(4, 5) = 14.
  tail.front().size =
      tail.front().size / r * valid_count + std::min(tail.front().size % r, valid_count);
  return BufferShape(shape.partitioning_shape(), shape.in_slice_shape(), std::move(tail), s);
}

npu_utils::Result<std::uint64_t> CommitUnit::axis_size(std::uint64_t index) const {
  return axis_size_at(*this, index, 0);
}

npu_utils::Result<BufferShape> CommitUnit::output_shape() const {
  if (num_in_slice_axes > axis_order.size()) {
    return npu_utils::fail("commit: {} in-slice axes of {} output axes", num_in_slice_axes,
                           axis_order.size());
  }
  std::vector<AxisTagSize> in_slice;
  std::vector<AxisTagSize> tail;
  for (std::size_t k = 0; k < axis_order.size(); ++k) {
    const std::uint64_t i = axis_order[k];
    // This call also checks the index, so it has to come before axis_info_map is read below.
    const std::uint64_t size = TRY(axis_size(i));
    (k < num_in_slice_axes ? in_slice : tail)
        .push_back(AxisTagSize{tag_size(axis_info_map[i]).tag, size});
  }
  BufferShape out(input_shape.partitioning_shape(), std::move(in_slice), std::move(tail),
                  output_tail_shape_alignment);
  TRY(out.check_partitioning_volume());
  return out;
}

npu_utils::Result<StridedShape> CommitUnit::output_layout() const {
  StridedShape layout = TRY(slice_layout(TRY(committed_input_shape())));
  // Besides the aligned tail volume, this call establishes that num_in_slice_axes does not exceed
  // the length of axis_order, which both loops below rely on when they index it.
  const BufferShape out = TRY(output_shape());
  StrideAssigner assigner{*this, layout};
  for (std::size_t k = axis_order.size(); k-- > num_in_slice_axes;) {
    TRY(assigner.assign(axis_order[k], 0));
  }
  // In-slice axes start after the tail's alignment padding, not right after its last element: a
  // tail of 18 aligned to 32 makes the innermost in-slice axis start from stride 32.
  assigner.running = out.aligned_tail_volume();
  for (std::size_t k = num_in_slice_axes; k-- > 0;) TRY(assigner.assign(axis_order[k], 0));
  return layout;
}

// Works in two steps: the input is reduced to its committed bytes where needed, then these are
// placed slice by slice. `output` is written only by the final copy, so an error found before it
// leaves the destination as it was.
npu_utils::Result<void> CommitUnit::execute(const npu_ir_common::Buffer& input,
                                            npu_ir_common::Buffer& output) const {
  return guard_stops([&]() -> npu_utils::Result<void> {
    if (valid_count > 0 && conversion != CommitConversion::NoCommitConversion) {
      // The valid-count path moves bytes without converting them; bf16
      // placement would then read halves of f32 words.
      return npu_utils::fail(
          "commit: a valid count of {} with a bf16 conversion would place unconverted f32 bytes",
          valid_count);
    }
    const auto& config = npu_config::global_config();
    const ElementType out_type = output_element_type();
    // Declared outside the branches because `source` may point into it until the copy at the end.
    std::vector<std::byte> staged;
    std::span<const std::byte> source = input.as_slice();
    if (valid_count > 0) {
      staged = TRY(valid_periods(*this, source));
      source = staged;
    } else if (!TRY(is_direct()) || conversion != CommitConversion::NoCommitConversion) {
      const std::uint64_t word = input_element_type.bytes_for_elements(elements_per_word(*this));
      const std::uint64_t committed = TRY(committed_bytes_per_word());
      // Zero would divide the reserve below by 0 and keep the loop from advancing.
      if (word == 0) return npu_utils::fail("commit: a word of 0 bytes");
      staged.reserve(source.size() / word * committed);
      // With words of 32 bytes of which 8 are committed, bytes 0 to 7, 32 to 39 and so on are
      // kept. The last piece may be shorter than a word, but commit_chunk fails if it is shorter
      // than the committed part.
      for (std::size_t at = 0; at < source.size(); at += word) {
        const auto piece = source.subspan(at, std::min<std::size_t>(word, source.size() - at));
        const auto bytes = TRY(commit_chunk(conversion, committed, piece));
        staged.insert(staged.end(), bytes.begin(), bytes.end());
      }
      source = staged;
    }

    StridedShape src = TRY(slice_layout(TRY(committed_input_shape())));
    StridedShape dst = TRY(output_layout());
    // `source` already holds converted data, so both layouts are scaled by the output type, and
    // the walk below copies single bytes.
    src.to_byte_layout(out_type);
    dst.to_byte_layout(out_type);
    const std::uint64_t slices = config.num_slices;
    const std::uint64_t src_part = TRY(part_length(source.size(), slices, "the committed data"));
    const std::uint64_t dst_part = TRY(part_length(output.len(), slices, "the destination"));
    const nd::Layout src_slice = nd_layout(src);
    const nd::Layout dst_slice = nd_layout(dst);
    // Checked against one slice's part, not the whole buffer, because an overrun could stay inside
    // the buffer and still land in the neighbouring slice.
    if (!src_slice.check_fits(src_part) || !dst_slice.check_fits(dst_part)) {
      return npu_utils::fail(
          "commit: the placement leaves a slice (committed {} bytes, destination {} bytes)",
          src_part, dst_part);
    }
    // All slices in one walk: an outermost slice axis steps by one part.
    auto with_slices = [&](StridedShape s, std::uint64_t part) {
      // `s` is the lambda's own copy. Source and destination get the same leading axis, each
      // stepping by its own part, so slice k is copied to slice k even when the parts differ in
      // length.
      s.axes_mut().insert(s.axes_mut().begin(),
                          npu_ir_common::AxisTagSizeStride{npu_ir_common::AxisTag::none(), slices,
                                                           static_cast<std::int64_t>(part)});
      return nd_layout(s);
    };
    return copy_walk(WalkCopy{.width = 1}, output.as_mut_slice(), with_slices(dst, dst_part),
                     source, with_slices(src, src_part));
  });
}

// The buffer is sized from the same output_shape that execute lays its strides out by. Execute
// does not write padding, so those bytes keep the zeros of the new buffer.
npu_utils::Result<npu_ir_common::Tensor> CommitUnit::execute_to_tensor(
    const npu_ir_common::Buffer& input) const {
  BufferShape shape = TRY(output_shape());
  const ElementType type = output_element_type();
  const std::uint64_t bytes = type.bytes_for_elements(TRY(buffer_bytes(shape, 1)));
  auto output = TRY(npu_ir_common::Buffer::alloc(bytes));
  TRY(execute(input, output));
  return npu_ir_common::Tensor::create(std::move(shape), type, std::move(output));
}

}  // namespace npu_ir::tu_ops::corvanta
