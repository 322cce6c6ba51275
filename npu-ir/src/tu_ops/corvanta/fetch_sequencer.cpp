// The second-generation fetch sequencer: its constructors and builders, its
// verification, its fetch and output layouts, and the fetch itself (the walk
// over one or two SRAM inputs, gather, last-axis padding in nibbles, table
// lookup and the element conversions).
#include "npu-ir/src/tu_ops/corvanta/fetch_sequencer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "npu-alu/src/bf16_conversion.h"
#include "npu-config/src/architecture_kind.h"
#include "npu-config/src/config.h"
#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/tensor.h"
#include "npu-ir/src/common/wire/ir_common_codecs.h"
#include "npu-ir/src/tu_ops/corvanta/fetch.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/numbers/f16.h"
#include "npu-utils/src/numbers/f8.h"
#include "npu-utils/src/numbers/i4.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

using npu_ir_common::AxisSelector;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::AxisTagSizeStride;
using npu_ir_common::ElementKind;
using npu_ir_common::StridedShape;
using npu_utils::Result;
namespace nd = npu_utils::nd;

// fetch_shape inserts an axis under this label and fetch_bytes looks it up again to find its
// stride, so both have to use the same string.
constexpr std::string_view kInterleave = "interleave";

// Gates what differs by architecture here: whether a fetch can be marked contiguous, the stricter
// size checks in verify, and the refusal of lookup, gather and conversion.
bool is_tamrel(const npu_config::Config& c) {
  return npu_config::is_tamrel_like(c.architecture_kind());
}

// Elements of `t` in `bytes` bytes; nothing when they do not fill them.
std::optional<std::uint64_t> elements_in(const ElementType& t, std::uint64_t bytes) {
  // The overflow test comes before bytes * 8 is formed. One byte of 4-bit elements gives 2, while
  // one byte of 16-bit elements gives nothing. Zero bytes yield 0 rather than nothing, which is
  // why callers that divide by the result also test for 0.
  const std::uint64_t bits = t.bit_width();
  if (bits == 0 || bytes > std::numeric_limits<std::uint64_t>::max() / 8 ||
      (bytes * 8) % bits != 0) {
    return std::nullopt;
  }
  return bytes * 8 / bits;
}

// Bytes of the fetch: `target_tail_shape_alignment` elements.
std::uint64_t fetch_size(const FetchSequencer& f) {
  // The fetch size is stored as an element count, so the bytes are derived back from it: an
  // alignment of 16 elements of 16 bits is a 32-byte fetch.
  return f.sequencer.element_type.bytes_for_elements(f.sequencer.target_tail_shape_alignment);
}

// Goes through memcpy because the byte buffers promise no alignment for T; the bytes are in host
// order.
template <typename T>
void put(std::byte* out, T value) {
  std::memcpy(out, &value, sizeof(T));
}
template <typename T>
T get(const std::byte* in) {
  T value;
  std::memcpy(&value, in, sizeof(T));
  return value;
}

// Size and stride of an axis in the slice layout of the fetch shape.
struct AxisPlace {
  // Both members count elements, not bytes; the padding code multiplies them up to nibbles.
  std::uint64_t size;
  std::uint64_t stride;
};

// Looks the axis up in the strided form of one slice, so the stride is the distance between
// neighbouring positions inside a slice. A selector that matches no axis is an error, not a null
// result.
Result<AxisPlace> axis_position(const BufferShape& fetch_shape, const AxisSelector& selector) {
  if (fetch_shape.tail_shape_alignment() == 0) {
    return npu_utils::fail("fetch shape has a tail shape alignment of 0");
  }
  const StridedShape slice = fetch_shape.slice_strided_shape();
  const auto* a = slice.axis_entry(selector);
  if (a == nullptr) return npu_utils::fail("invalid axis");
  return AxisPlace{a->size, static_cast<std::uint64_t>(a->stride)};
}

// The axes the fetch keeps addressable at the aligned tail.
std::vector<AxisSelector> preserved_axes(const FetchSequencer& f) {
  // Collects each axis named by the gather, the padding, the per-axis dequantization and the
  // interleave. verify passes the list to the alignment check and to the SRAM layout.
  std::vector<AxisSelector> out;
  auto add = [&](AxisSelector s) {
    // Several features can name the same axis, for instance padding and dequantization, so
    // duplicates are dropped while the first-seen order is kept.
    if (std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
  };
  const auto& axes = f.sequencer.projection.axes();
  auto unit_stride = [&](const AxisTag& tag) {
    // The stride is taken from the projection, not from the fetch shape. An axis with unit stride
    // there also asks for the last axis to be preserved.
    const auto p = tag.position_in(std::span<const AxisTagSizeStride>(axes));
    return p && axes[*p].stride == 1;
  };
  if (const auto* g = std::get_if<FetchMode::IndirectLoop>(&f.fetch_mode)) {
    add(AxisSelector::tag(g->indirect_axis));
    if (unit_stride(g->indirect_axis)) add(AxisSelector::last());
  }
  if (const auto* pad = std::get_if<FetchPadding::LastAxisPad>(&f.padding)) {
    add(AxisSelector::tag(pad->last_axis));
    if (const auto* r = std::get_if<RightPadding::ValidCountPerAxis>(&pad->right_padding)) {
      add(AxisSelector::tag(r->valid_count_axis));
    }
    add(AxisSelector::last());
  }
  if (const auto* d = std::get_if<FetchConversion::DequantizePerAxis>(&f.conversion)) {
    add(AxisSelector::tag(d->axis));
    if (unit_stride(d->axis)) add(AxisSelector::last());
  }
  if (f.interleave_axis) add(AxisSelector::tag(*f.interleave_axis));
  return out;
}

// The selectors without those of the "interleave" label, which names an
// axis the projection does not have.
std::vector<AxisSelector> without_interleave(std::vector<AxisSelector> selectors) {
  // The parameter is taken by value, so the removal edits this function's own list.
  remove_interleave_tags(selectors);
  return selectors;
}

// The projection is aligned to SRAM words, or its unaligned axes form one
// dense block ending in a unit stride.
Result<void> check_projection(const FetchSequencer& f, const npu_config::Config& config) {
  // Strides are in elements, so the SRAM word is converted to elements first and all the
  // comparisons below use that unit.
  const auto& proj = f.sequencer.projection;
  auto invalid = [&] {
    return npu_utils::fail("invalid projection:\n{}", proj.strided.fmt_table());
  };
  const auto words = elements_in(f.sequencer.element_type, config.sram_access_width);
  if (!words || *words == 0) return invalid();
  const auto e = static_cast<std::int64_t>(*words);
  // The base must fall on a word boundary even when the strides qualify. With 32 elements to a
  // word, a base of 64 passes and 48 does not.
  if (proj.base() % e != 0) return invalid();
  const auto& axes = proj.axes();
  // An empty axis list also returns here, so axes.back() below has an element to read.
  if (std::ranges::all_of(axes, [&](const auto& a) { return a.stride % e == 0; })) return {};
  if (axes.back().stride != 1) return invalid();
  for (const auto [outer, inner] : unaligned_axis_pairs(axes, *words)) {
    std::int64_t product = 0;
    // Inside the dense block each outer stride must equal the extent of its inner neighbour. An
    // inner axis of size 8 and stride 1 needs an outer stride of 8; 16 would leave a gap. An
    // overflowing product counts as invalid.
    if (__builtin_mul_overflow(inner.stride, static_cast<std::int64_t>(inner.size), &product) ||
        product != outer.stride) {
      return invalid();
    }
  }
  return {};
}

}  // namespace

// This table decides what set_conversion accepts and what execute runs. Equal input and output
// types have no entry, so a conversion that keeps the type is refused as well.
std::optional<FetchConversionKind> fetch_conversion_kind(const ElementType& input,
                                                         const ElementType& output) {
  using K = FetchConversionKind;
  const ElementKind i = input.kind();
  const ElementKind o = output.kind();
  if (o == ElementKind::Int32) {
    if (i == ElementKind::DoubleInt4) return K::kDoubleInt4ToInt32;
    if (i == ElementKind::Int8) return K::kInt8ToInt32;
    if (i == ElementKind::Int16) return K::kInt16ToInt32;
  }
  if (o == ElementKind::Float32) {
    if (i == ElementKind::Float8e4m3) return K::kFloat8e4m3ToFloat32;
    if (i == ElementKind::Float8e5m2) return K::kFloat8e5m2ToFloat32;
    if (i == ElementKind::Bfloat16) return K::kBfloat16ToFloat32;
    if (i == ElementKind::Float16) return K::kFloat16ToFloat32;
  }
  if (i == ElementKind::Float32 && o == ElementKind::Bfloat16) return K::kFloat32ToBfloat16;
  return std::nullopt;
}

// Builds a new byte vector because most kinds change the element width. The integer kinds subtract
// a zero point and return early; the float kinds go through the switch and use neither zero_points
// nor block_length.
Result<std::vector<std::byte>> convert_fetched_elements(FetchConversionKind kind,
                                                        std::span<const std::byte> input,
                                                        std::span<const std::int32_t> zero_points,
                                                        std::uint64_t block_length) {
  using K = FetchConversionKind;
  // A packed pair of 4-bit values counts as one 1-byte element here; values accounts for the two
  // numbers inside it.
  const std::size_t in_width =
      kind == K::kInt16ToInt32 || kind == K::kBfloat16ToFloat32 || kind == K::kFloat16ToFloat32 ? 2
      : kind == K::kFloat32ToBfloat16                                                           ? 4
                                                                                                : 1;
  if (input.size() % in_width != 0) {
    return npu_utils::fail("{} fetched bytes are no whole number of {}-byte elements", input.size(),
                           in_width);
  }
  const std::size_t n = input.size() / in_width;
  const bool integer =
      kind == K::kDoubleInt4ToInt32 || kind == K::kInt8ToInt32 || kind == K::kInt16ToInt32;
  const std::size_t values = kind == K::kDoubleInt4ToInt32 ? 2 * n : n;
  if (integer) {
    // block_length counts input elements, whereas the loop counts single values, so it doubles for
    // packed pairs. A block of 0 is rejected because the zero-point index divides by it.
    const std::uint64_t block = kind == K::kDoubleInt4ToInt32 ? 2 * block_length : block_length;
    if (block == 0) return npu_utils::fail("dequantization block of 0 elements");
    // Empty input needs no zero point, one block needs the first, and anything longer needs two,
    // since the index alternates between them.
    const std::size_t needed = values == 0 ? 0 : values > block ? 2 : 1;
    if (zero_points.size() < needed) {
      return npu_utils::fail("dequantization needs {} zero points, the input type has {}", needed,
                             zero_points.size());
    }
    std::vector<std::byte> out(values * 4);
    const auto zero = [&](std::size_t i) {
      // With a block of 4, values 0 to 3 use the first zero point, 4 to 7 the second, and 8 to 11
      // the first again. Entries beyond the second are not read.
      return static_cast<std::uint32_t>(zero_points[(i / block) % 2]);
    };
    std::byte* o = out.data();
    for (std::size_t i = 0; i < values; ++i) {
      std::int32_t v = 0;
      if (kind == K::kDoubleInt4ToInt32) {
        const auto pair = npu_utils::di4::from_bits(static_cast<std::uint8_t>(input[i / 2]));
        // The low nibble is the first value of the pair, so byte 0x21 yields 1 and then 2.
        v = (i % 2 == 0 ? pair.low() : pair.high()).to_i32();
      } else if (kind == K::kInt8ToInt32) {
        v = static_cast<std::int8_t>(input[i]);
      } else {
        v = get<std::int16_t>(input.data() + 2 * i);
      }
      // Subtracting as unsigned wraps on overflow, where signed subtraction would be undefined. A
      // value of 5 with zero point -3 still gives 8.
      put(o + 4 * i, static_cast<std::uint32_t>(v) - zero(i));
    }
    return out;
  }
  // The one narrowing kind halves the byte count of its input; the others write 4 bytes for each
  // element.
  std::vector<std::byte> out(kind == K::kFloat32ToBfloat16 ? n * 2 : n * 4);
  std::byte* o = out.data();
  const std::byte* in = input.data();
  switch (kind) {
    case K::kFloat8e4m3ToFloat32: {
      const std::vector<float> values = f8_e4_bytes_to_f32(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in), n));
      for (std::size_t i = 0; i < n; ++i) put(o + 4 * i, values[i]);
      break;
    }
    case K::kFloat8e5m2ToFloat32:
      for (std::size_t i = 0; i < n; ++i) {
        put(o + 4 * i, npu_utils::f8_e5::from_bits(static_cast<std::uint8_t>(in[i])).to_f32());
      }
      break;
    case K::kBfloat16ToFloat32:
      for (std::size_t i = 0; i < n; ++i) {
        put(o + 4 * i, npu_alu::bf16_to_f32_normalized(get<std::uint16_t>(in + 2 * i)));
      }
      break;
    case K::kFloat16ToFloat32:
      for (std::size_t i = 0; i < n; ++i) {
        // The mask removes the sign, so 0x7C01 and 0xFE00 both count as NaN and give the same
        // positive pattern, while infinity, exactly 0x7C00, takes the ordinary conversion.
        const auto h = get<std::uint16_t>(in + 2 * i);
        // Every NaN becomes the canonical one; subnormals widen exactly.
        const float v = (h & 0x7FFFu) > 0x7C00u ? std::bit_cast<float>(0x7FC00000u)
                                                : npu_utils::f16::from_bits(h).to_f32();
        put(o + 4 * i, v);
      }
      break;
    case K::kFloat32ToBfloat16:
      for (std::size_t i = 0; i < n; ++i) {
        put(o + 2 * i, npu_alu::f32_to_bf16_bits(get<float>(in + 4 * i)));
      }
      break;
    // The integer kinds have already returned above, so none of them reaches this switch.
    default:
      break;
  }
  return out;
}

// ---- the record ----

Result<FetchSequencer> FetchSequencer::create_unverified(BufferShape source_shape,
                                                         ElementType element_type,
                                                         std::optional<std::uint64_t> fetch_size,
                                                         std::optional<StridedShape> projection) {
  // Derives the stored record from the arguments without checking whether the hardware accepts it.
  // The result carries unverified = true, and execute refuses it in that state.
  return guard_stops([&]() -> Result<FetchSequencer> {
    const auto& config = npu_config::global_config();
    // Without an explicit size the fetch covers one SRAM access.
    const std::uint64_t size = fetch_size.value_or(config.sram_access_width);
    const auto alignment = elements_in(element_type, size);
    if (!alignment) {
      return npu_utils::fail("a fetch of {} bytes holds no whole number of {} elements", size,
                             element_type.name());
    }
    if (!projection) {
      if (source_shape.tail_shape_alignment() == 0) {
        return npu_utils::fail("source shape has a tail shape alignment of 0");
      }
      // The default projection walks the whole source slice. It has to be taken before
      // source_shape is moved into the record below.
      projection = source_shape.slice_strided_shape();
    }
    FetchSequencer f;
    f.sequencer.source_shape = std::move(source_shape);
    f.sequencer.element_type = std::move(element_type);
    f.sequencer.projection = npu_ir::Projection(std::move(*projection));
    f.sequencer.target_tail_shape_alignment = *alignment;
    // Set only when the caller gives a fetch size and the architecture is not tamrel-like. verify
    // skips check_projection when it is set, so passing a size equal to the default is not the
    // same as passing none.
    f.sequencer.contiguous_tail = fetch_size.has_value() && !is_tamrel(config);
    f.unverified = true;
    return f;
  });
}

Result<FetchSequencer> FetchSequencer::create(BufferShape source_shape, ElementType element_type,
                                              std::optional<std::uint64_t> fetch_size,
                                              std::optional<StridedShape> projection) {
  FetchSequencer f = TRY(create_unverified(std::move(source_shape), std::move(element_type),
                                           fetch_size, std::move(projection)));
  // verify does not look at this flag, so it can be cleared first; if verification fails, the
  // local record is dropped and no caller receives it.
  f.unverified = false;
  TRY(f.verify());
  return f;
}

Result<void> FetchSequencer::table_lookup(std::vector<std::uint8_t> table, ElementType value_type,
                                          std::uint64_t table_dup_count) {
  // Index 0 is the plain tensor loop, so any other index means that a lookup or a gather was
  // already installed.
  if (fetch_mode.index() != 0) {
    return npu_utils::fail(
        "FetchSequencer::gather or FetchSequencer::table_lookup should be called once");
  }
  // The lookup replaces the type a conversion starts from, so a conversion checked against the old
  // type would no longer match.
  if (conversion.index() != 0) {
    return npu_utils::fail(
        "FetchSequencer::table_lookup should be called before FetchSequencer::set_conversion");
  }
  // The sequencer's own element type is the key type, and keys index the table directly as one or
  // two bytes.
  const auto key_bits = sequencer.element_type.bit_width();
  if (key_bits != 8 && key_bits != 16) return npu_utils::fail("key_size should be 1 or 2 byte");
  const auto value_bits = value_type.bit_width();
  if (value_bits != 8 && value_bits != 16 && value_bits != 32) {
    return npu_utils::fail("value_size should be 1, 2 or 4 byte");
  }
  if (table_dup_count >= 16) return npu_utils::fail("table_dup_count must be smaller than 16");
  // The mode is stored before verify runs, because the output shape computed there depends on the
  // value type.
  fetch_mode = FetchMode::TableLookUp{std::move(table), std::move(value_type), table_dup_count};
  return verify();
}

Result<void> FetchSequencer::gather(AxisTag indirect_axis,
                                    std::vector<std::uint16_t> indirect_indices) {
  if (fetch_mode.index() != 0) {
    return npu_utils::fail(
        "FetchSequencer::gather or FetchSequencer::table_lookup should be called once");
  }
  if (conversion.index() != 0) {
    return npu_utils::fail(
        "FetchSequencer::gather should be called before FetchSequencer::set_conversion");
  }
  const auto& axes = sequencer.projection.axes();
  const auto p = indirect_axis.position_in(std::span<const AxisTagSizeStride>(axes));
  if (!p) return npu_utils::fail("invalid indirect axis {}", npu_utils::debug(indirect_axis));
  // One index is needed for each position of the axis in the projection. The index values are not
  // compared with the axis size here; fetch_bytes decides whether each one stays inside the slice.
  if (indirect_indices.size() != axes[*p].size) {
    return npu_utils::fail("{} indirect indices for an axis of {} positions",
                           indirect_indices.size(), axes[*p].size);
  }
  fetch_mode = FetchMode::IndirectLoop{std::move(indirect_axis), std::move(indirect_indices)};
  return verify();
}

Result<void> FetchSequencer::set_conversion(FetchConversion new_conversion) {
  if (conversion.index() != 0) {
    return npu_utils::fail("FetchSequencer::set_conversion should be called once");
  }
  // Passing the empty conversion changes nothing and leaves the single permitted call unused.
  if (new_conversion.index() == 0) return {};
  // Stored before the check because output_element_type reads the target type from this member. If
  // the pair of types is unsupported, the member is put back to empty before the error returns.
  conversion = std::move(new_conversion);
  if (!fetch_conversion_kind(input_element_type(), output_element_type())) {
    conversion = FetchConversion();
    return npu_utils::fail("unsupported fetch type conversion");
  }
  return verify();
}

const ElementType& FetchSequencer::input_element_type() const {
  // After a lookup the values have replaced the keys, so later stages see the value type.
  // sequencer.element_type keeps describing what is read from SRAM.
  if (const auto* t = std::get_if<FetchMode::TableLookUp>(&fetch_mode)) return t->value_type;
  return sequencer.element_type;
}

const ElementType& FetchSequencer::output_element_type() const {
  if (const auto* c = std::get_if<FetchConversion::DequantizePerTensor>(&conversion)) {
    return c->element_type;
  }
  if (const auto* c = std::get_if<FetchConversion::DequantizePerAxis>(&conversion)) {
    return c->element_type;
  }
  return input_element_type();
}

Result<BufferShape> FetchSequencer::fetch_shape() const {
  return guard_stops([&]() -> Result<BufferShape> {
    // This shape is still in elements of the SRAM type; lookup and conversion do not affect it.
    // output_shape continues from here.
    BufferShape shape = TRY(sequencer.target_shape(npu_config::global_config()));
    if (!interleaving) return shape;
    std::vector<AxisTagSize> in_slice = shape.in_slice_shape();
    std::size_t at = in_slice.size();
    if (interleave_axis) {
      const auto p = interleave_axis->position_in(std::span<const AxisTagSize>(in_slice));
      if (!p) {
        return npu_utils::fail("interleave axis {} is no in-slice axis of the fetch",
                               npu_utils::debug(*interleave_axis));
      }
      at = *p;
    }
    // The axis of size 2 goes directly outside the interleave axis, or at the inner end of the
    // in-slice axes when none is named. In-slice [A 4, B 8] interleaved at B becomes [A 4,
    // interleave 2, B 8], which doubles the slice volume and leaves the tail as it was.
    in_slice.insert(in_slice.begin() + static_cast<std::ptrdiff_t>(at),
                    AxisTagSize{AxisTag::label(kInterleave), 2});
    return BufferShape(shape.partitioning_shape(), std::move(in_slice), shape.tail_shape(),
                       shape.tail_shape_alignment());
  });
}

Result<BufferShape> FetchSequencer::output_shape() const {
  return guard_stops([&]() -> Result<BufferShape> {
    const auto& config = npu_config::global_config();
    BufferShape shape = TRY(fetch_shape());
    if (shape.tail_shape_alignment() == 0) {
      return npu_utils::fail("fetch shape has a tail shape alignment of 0");
    }
    const auto in_values = input_element_type().values_per_element();
    const auto out_values = output_element_type().values_per_element();
    // Adjusts the tail when elements pack different numbers of values. Going from two values per
    // element to one doubles the tail: it is scaled up by 2 and then down by 1.
    if (in_values != out_values) {
      shape.scale_up_tail(in_values);
      TRY(shape.scale_down_tail(out_values, false));
    }
    // Computed for the output type, since a converted element may be wider than the one fetched.
    const auto words = elements_in(output_element_type(), config.sram_access_width);
    if (!words || *words == 0) {
      return npu_utils::fail("an SRAM word holds no whole number of {} elements",
                             output_element_type().name());
    }
    // Makes the aligned tail end on an SRAM word. With 8 elements to a word, an aligned tail of 16
    // returns unchanged, a tail of 4 in a slice of 24 is realigned, and a tail of 4 in a slice of
    // 20 fails.
    if (shape.aligned_tail_volume() % *words == 0) return shape;
    if (shape.slice_volume() % *words != 0) {
      return npu_utils::fail("slice volume of output shape should be multiple of word size");
    }
    // Padding is folded into the shape before the realignment, so that the slots already laid out
    // keep their positions.
    if (shape.has_tail_padding()) shape.flatten_tail();
    shape.realign_slice(*words);
    return shape;
  });
}

// Run by create and again after each change of mode or conversion. It computes the shapes and the
// SRAM layout mainly to surface their errors and stores nothing, so it can be repeated at will.
Result<void> FetchSequencer::verify() const {
  return guard_stops([&]() -> Result<void> {
    const auto& config = npu_config::global_config();
    const auto bits = sequencer.element_type.bit_width();
    if (bits != 8 && bits != 16 && bits != 32) return npu_utils::fail("invalid element type");
    const std::uint64_t size = fetch_size(*this);
    if (std::ranges::find(config.supported_sizes(), size) == config.supported_sizes().end()) {
      return npu_utils::fail("invalid fetch size");
    }
    const bool tamrel = is_tamrel(config);
    if (tamrel) {
      const auto tail_bytes =
          sequencer.element_type.bytes_for_elements(sequencer.source_shape.tail_shape_alignment());
      // The width is tested for 0 before it serves as a divisor. On this architecture the source
      // tail must fill whole SRAM words, and the fetch must be exactly one word.
      if (config.sram_access_width == 0 || tail_bytes % config.sram_access_width != 0) {
        return npu_utils::fail("invalid tail shape alignment for tamrel");
      }
      if (size != config.sram_access_width) {
        return npu_utils::fail("invalid target tail shape alignment for tamrel");
      }
    }
    // The shape itself is discarded; the call is here for its failures, such as a slice that does
    // not fill whole words.
    TRY(output_shape());
    const BufferShape shape = TRY(fetch_shape());
    if (size < config.sram_access_width && shape.has_tail_padding()) {
      return npu_utils::fail(
          "When fetch size is [1,2,4], aligned_tail_shape_volume and tail_volume should be "
          "equal. It means no bubble at tail(aligned_tail_shape_volume: {}, tail_volume: {})",
          shape.aligned_tail_volume(), shape.tail_volume());
    }
    const std::uint64_t a = sequencer.target_tail_shape_alignment;
    for (const auto& selector : without_interleave(preserved_axes(*this))) {
      const AxisPlace place = TRY(axis_position(shape, selector));
      // A preserved axis must advance by whole fetches, or be the unit-stride axis with a size of
      // whole fetches. For an alignment of 8, a stride of 16 passes and so does stride 1 with size
      // 24, while a stride of 4 fails.
      if (place.stride % a != 0 && !(place.stride == 1 && place.size % a == 0)) {
        return npu_utils::fail("preserved axes should be aligned to target_tail_shape_alignment");
      }
    }
    if (tamrel && fetch_mode.index() != 0) {
      return npu_utils::fail("the tamrel only support FetchMode::TensorLoop.");
    }
    // A contiguous tail waives the word-alignment rule for the projection; without it the walk
    // must be aligned or densely packed.
    if (!sequencer.contiguous_tail) TRY(check_projection(*this, config));
    // The SRAM read layout must form for the address the projection starts
    // from: the start of the slice's address space, or its end when the
    // base offset is negative.
    if (sequencer.projection.base() < 0) {
      if (config.sram_access_width == 0 ||
          config.size_sram_slice_address_space % config.sram_access_width != 0) {
        return npu_utils::fail("the SRAM slice address space is no whole number of words");
      }
    }
    // As with the output shape, only the success of the layout matters here.
    TRY(sequencer.fetch_layout(config, without_interleave(preserved_axes(*this))));
    return {};
  });
}

// ---- the fetch ----

namespace {

// The bytes of every slice of the fetched operand, before lookup and
// conversion: the walk of the projection over each SRAM input.
Result<npu_ir_common::Buffer> fetch_bytes(const FetchSequencer& f, const BufferShape& shape,
                                          std::span<const npu_ir_common::Buffer> inputs,
                                          std::uint64_t slices) {
  const ElementType& e = f.sequencer.element_type;
  const std::size_t width = e.size();
  // Source bytes in one slice, alignment slots included, since the volume comes from the slice of
  // the source shape.
  const std::uint64_t in_slice_bytes = f.sequencer.source_shape.slice_volume() * width;
  for (const auto& input : inputs) {
    // The remainder is tested as well as the quotient: 100 bytes over 3 slices divide down to 33
    // and would otherwise pass for slices of 33.
    if (input.len() % slices != 0 || input.len() / slices != in_slice_bytes) {
      return npu_utils::fail(
          "an SRAM input of {} bytes holds no {} slices of {} bytes of the source shape",
          input.len(), slices, in_slice_bytes);
    }
  }
  const std::uint64_t out_slice_bytes = shape.slice_volume() * width;
  // The walk writes every byte unless the tail leaves alignment slots, which
  // start zero.
  const bool covered = !shape.has_tail_padding();
  auto buffer = TRY(covered ? npu_ir_common::Buffer::alloc_for_overwrite(out_slice_bytes * slices)
                            : npu_ir_common::Buffer::alloc(out_slice_bytes * slices));
  auto out = buffer.as_mut_slice();

  // The source walk has no interleave axis, so that axis is taken out of the destination walk to
  // pair the two. Its stride is read before the erase and returns below as an offset for each
  // input.
  StridedShape dst_shape = shape.slice_strided_shape();
  std::ptrdiff_t interleave_stride = 0;
  if (f.interleaving) {
    const auto p = dst_shape.position_of_tag(AxisTag::label(kInterleave));
    if (!p) return npu_utils::fail("the fetch shape lacks its interleave axis");
    interleave_stride = dst_shape.axes()[*p].stride;
    dst_shape.axes_mut().erase(dst_shape.axes_mut().begin() + static_cast<std::ptrdiff_t>(*p));
  }
  const nd::Layout dst = nd_layout(dst_shape);
  const StridedShape& projection = f.sequencer.projection.strided;
  const auto* gather = std::get_if<FetchMode::IndirectLoop>(&f.fetch_mode);

  // With a gather the indexed axis walks the listed positions: the walk is
  // staged densely, one position of that axis at a time.
  std::optional<std::size_t> indexed;
  if (gather) {
    indexed =
        gather->indirect_axis.position_in(std::span<const AxisTagSizeStride>(projection.axes()));
    if (!indexed) {
      return npu_utils::fail("invalid indirect axis {}", npu_utils::debug(gather->indirect_axis));
    }
    const std::uint64_t size = projection.axes()[*indexed].size;
    // The copy loop reads one index per position of the axis, so a shorter list would be read past
    // its end.
    if (gather->indirect_indices.size() < size) {
      return npu_utils::fail("{} indirect indices for an axis of {} positions",
                             gather->indirect_indices.size(), size);
    }
  }
  const nd::Layout src = nd_layout(projection);
  std::vector<std::byte> staged;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const auto source = inputs[k].as_slice();
    for (std::uint64_t s = 0; s < slices; ++s) {
      // Each slice is copied through its own window, so the bounds checks inside copy_walk apply
      // to that slice and not to the whole input.
      const auto from = source.subspan(s * in_slice_bytes, in_slice_bytes);
      auto to = out.subspan(s * out_slice_bytes, out_slice_bytes);
      nd::Layout target = dst;
      if (k != 0) {
        // Shifts the second input by one interleave step. With a stride of 8, the first input
        // starts at element 0 of the slice and the second at element 8, and both then follow the
        // same strides.
        target =
            nd::Layout::strided(dst.shape(), dst.strides(),
                                dst.offset() + interleave_stride * static_cast<std::ptrdiff_t>(k));
      }
      if (!gather) {
        // Past the slice the device reads 0xFF.
        TRY(copy_walk(WalkCopy{width, OutsideSource::kFill, std::byte{0xFF}}, to, target, from,
                      src));
        continue;
      }
      // Cleared again for each slice and input, because the same staging vector is reused.
      staged.assign(src.len() * width, std::byte{0});
      // The staging area has the projection's shape in row-major order without gaps, so the final
      // copy can read it with no regard to the source strides.
      const nd::Layout dense = nd::Layout::row_major(src.shape());
      for (std::size_t j = 0; j < src.shape()[*indexed]; ++j) {
        nd::Layout one = src;
        nd::Layout into = dense;
        const auto index = static_cast<std::ptrdiff_t>(gather->indirect_indices[j]);
        // Cuts the indexed axis down to one position and keeps its place among the axes. The
        // position itself comes from the offset given to the copy: index 3 on an axis of stride 16
        // starts 48 elements after the projection's offset.
        one.slice_axis(*indexed, npu_utils::nd::SliceRange::range(0, 1));
        into.slice_axis(*indexed,
                        npu_utils::nd::SliceRange::range(static_cast<std::int64_t>(j),
                                                         static_cast<std::int64_t>(j) + 1));
        // An index past the axis is still read, as long as it stays inside
        // the slice.
        auto copied =
            copy_walk(WalkCopy{width, OutsideSource::kFail}, staged, into, from,
                      nd::Layout::strided(one.shape(), one.strides(),
                                          src.offset() + index * src.strides()[*indexed]));
        if (!copied) {
          return npu_utils::fail("indirect index {} leaves the SRAM slice: {}", index,
                                 copied.error().message());
        }
      }
      // Moves the gathered elements to their output slots. The staged walk lies entirely inside
      // its vector, so no fill value is needed.
      TRY(copy_walk(WalkCopy{width, OutsideSource::kFail}, to, target, staged, dense));
    }
  }
  return buffer;
}

// The last-axis padding, over the whole output in nibbles.
Result<void> pad_last_axis(const FetchSequencer& f, const FetchPadding::LastAxisPad& pad,
                           const BufferShape& shape, std::span<std::byte> out) {
  const ElementType& e = f.sequencer.element_type;
  // Everything below counts in nibbles so that 4-bit values can be padded singly. An 8-bit element
  // is 2 nibbles; if it packs two values, per_value is 1.
  const std::uint64_t per_element = e.bit_width() / 4;
  const std::uint64_t per_value = per_element / e.values_per_element();
  const std::uint64_t size = fetch_size(f);
  const auto raw = static_cast<std::uint32_t>(pad.pad_value);
  // Repeats the pad value to fill 32 bits according to the fetch size, not the element width: 0xAB
  // with a 1-byte fetch becomes 0xABABABAB, and 0x1234 with a 2-byte fetch becomes 0x12341234.
  const std::uint32_t word = size == 1   ? (raw & 0xFFu) * 0x01010101u
                             : size == 2 ? (raw & 0xFFFFu) * 0x00010001u
                                         : raw;

  const auto last = axis_position(shape, AxisSelector::tag(pad.last_axis));
  if (!last) return npu_utils::fail("invalid last axis {}", npu_utils::debug(pad.last_axis));
  const std::uint64_t a_size = last->size;
  // Nibbles between two neighbouring positions of the padded axis.
  const std::uint64_t m = last->stride * per_element;
  const auto& axes = f.sequencer.projection.axes();
  // Length of the projection's innermost axis in nibbles; the thresholds below are compared with a
  // position inside this span.
  const std::uint64_t r = axes.empty() ? 0 : axes.back().size * per_element;
  std::uint64_t left = 0;
  if (const auto* l = std::get_if<PaddingSize::Padding>(&pad.left_padding)) {
    left = l->pad_count * per_value;
  }
  // Starting at r means no right padding, because a position within the span is below r.
  std::vector<std::uint64_t> valid{r};
  std::uint64_t second = r;
  std::uint64_t n_size = 1;
  std::uint64_t q = 1;
  if (const auto* fixed = std::get_if<RightPadding::FixedValidCount>(&pad.right_padding)) {
    if (fixed->valid_counts.empty()) return npu_utils::fail("too few valid counts");
    valid = {fixed->valid_counts[0] * per_value};
    if (fixed->valid_counts.size() > 1) {
      // A threshold below 0 pads the whole position.
      const std::uint64_t reach = fixed->valid_counts[1] * per_value + r;
      // Threshold for the next-to-last position. For 8-bit elements with an alignment of 8, an
      // innermost axis of 8 and a second count of 4, reach is 8 + 16 = 24, rounding is 16 and the
      // threshold is 8. With an innermost axis of 4 and a count of 2, reach is 12, so the result
      // is held at 0 instead of wrapping.
      const std::uint64_t rounding = per_element * f.sequencer.target_tail_shape_alignment;
      second = reach > rounding ? reach - rounding : 0;
    }
  } else if (const auto* per_axis =
                 std::get_if<RightPadding::ValidCountPerAxis>(&pad.right_padding)) {
    valid.clear();
    for (auto v : per_axis->valid_counts) valid.push_back(v * per_value);
    const auto axis = axis_position(shape, AxisSelector::tag(per_axis->valid_count_axis));
    if (!axis) {
      return npu_utils::fail("invalid valid count axis {}",
                             npu_utils::debug(per_axis->valid_count_axis));
    }
    // The count then varies along a second axis: n_size is its number of positions and q its
    // stride in nibbles.
    n_size = axis->size;
    q = axis->stride * per_element;
  }
  // m, a_size, r, q and n_size all act as divisors in the loop below.
  if (a_size == 0 || m == 0 || r == 0 || n_size == 0 || q == 0) {
    return npu_utils::fail("last-axis padding over an axis of size or stride 0");
  }
  if (valid.size() < n_size) {
    return npu_utils::fail("too few valid counts: {} for {} positions", valid.size(), n_size);
  }
  const std::uint64_t nibbles = out.size() * 2;
  for (std::uint64_t i = 0; i < nibbles; ++i) {
    const std::uint64_t a = (i / m) % a_size;
    // Only the first, the next-to-last and the last positions can hold padding. For an axis of 5,
    // positions 1 and 2 are skipped. With a single position, 0 is both first and last, so left and
    // right padding can both apply to it.
    if (a != 0 && a + 2 < a_size) continue;
    const std::uint64_t c = i % r;
    const bool padded = (left > 0 && a == 0 && c < left) ||
                        (a_size >= 2 && a == a_size - 2 && c >= second) ||
                        (a == a_size - 1 && c >= valid[(i / q) % n_size]);
    if (!padded) continue;
    // The pattern repeats every 8 nibbles from the lowest up, so 0x12345678 lands in memory as 78
    // 56 34 12.
    const auto value =
        npu_utils::i4::from_low_nibble(static_cast<std::uint8_t>(word >> (4 * (i % 8))));
    auto& byte = reinterpret_cast<std::uint8_t&>(out[i / 2]);
    const auto pair = npu_utils::di4::from_bits(byte);
    // Only the chosen half of the byte is replaced; its neighbour may be real data.
    byte = (i % 2 == 0 ? pair.with_low(value) : pair.with_high(value)).to_bits();
  }
  return {};
}

Result<npu_ir_common::Buffer> look_up(const FetchMode::TableLookUp& lookup,
                                      const ElementType& key_type,
                                      std::span<const std::byte> keys) {
  const std::size_t key_size = key_type.size();
  const std::size_t value_size = lookup.value_type.size();
  if (key_size != 1 && key_size != 2) return npu_utils::fail("key_size should be 1 or 2 byte");
  // Each key becomes one value, so the output has as many elements as the input and its size
  // follows the value width.
  const std::size_t n = keys.size() / key_size;
  // A value size of 0 counts as an empty table, which avoids the division and makes any key fail
  // the range check below.
  const std::size_t entries = value_size == 0 ? 0 : lookup.table.size() / value_size;
  auto buffer = TRY(npu_ir_common::Buffer::alloc(n * value_size));
  std::byte* out = buffer.as_mut_slice().data();
  const auto* table = reinterpret_cast<const std::byte*>(lookup.table.data());
  for (std::size_t i = 0; i < n; ++i) {
    // Keys are read as unsigned: byte 0xFF selects entry 255. With 4-byte values, key 3 copies
    // table bytes 12 to 15.
    const std::size_t key = key_size == 1 ? static_cast<std::uint8_t>(keys[i])
                                          : get<std::uint16_t>(keys.data() + 2 * i);
    if (key >= entries) {
      return npu_utils::fail("table key {} is past the {} entries of the table", key, entries);
    }
    std::memcpy(out + i * value_size, table + key * value_size, value_size);
  }
  return buffer;
}

// The block of elements that share a zero point.
Result<std::uint64_t> dequantization_block(const FetchSequencer& f, const BufferShape& fetch,
                                           const BufferShape& output) {
  if (std::holds_alternative<FetchConversion::DequantizePerTensor>(f.conversion)) {
    std::uint64_t partitions = 1;
    for (const auto& a : f.sequencer.source_shape.partitioning_shape()) partitions *= a.size;
    // One block as large as the output across all source partitions, so the zero-point index stays
    // at the first entry for data of up to that size.
    return output.slice_volume() * partitions;
  }
  const auto& per_axis = std::get<FetchConversion::DequantizePerAxis>(f.conversion);
  const auto place = axis_position(fetch, AxisSelector::tag(per_axis.axis));
  if (!place) {
    return npu_utils::fail("invalid quantization axis {}", npu_utils::debug(per_axis.axis));
  }
  // Elements between neighbouring positions of the axis. With a stride of 16, elements 0 to 15 use
  // the first zero point and 16 to 31 the second, after which convert_fetched_elements alternates.
  return place->stride;
}

}  // namespace

Result<npu_ir_common::Tensor> FetchSequencer::execute(
    std::span<const npu_ir_common::Buffer> inputs) const {
  // The stages run in a fixed order: walk, padding, lookup, conversion. Padding writes into the
  // fetched elements, so with a lookup the pad value is itself used as a key, and the conversion
  // then sees table values.
  return guard_stops([&]() -> Result<npu_ir_common::Tensor> {
    if (unverified) return npu_utils::fail("FetchSequencer is not verifed");
    if (interleaving) {
      if (inputs.size() != 2) {
        return npu_utils::fail("input_buffers.len() ({}) != 2 ({})", inputs.size(), 2);
      }
      // Both inputs are walked with the same projection and the same slice size, so their lengths
      // must agree.
      if (inputs[0].len() != inputs[1].len()) {
        return npu_utils::fail("input_buffers[0].len() ({}) != input_buffers[1].len() ({})",
                               inputs[0].len(), inputs[1].len());
      }
    } else if (inputs.size() != 1) {
      return npu_utils::fail("input_buffers.len() ({}) != 1 ({})", inputs.size(), 1);
    }
    const auto& config = npu_config::global_config();
    if (sequencer.element_type.kind() == ElementKind::Bool) {
      return npu_utils::fail("not implemented");
    }
    const std::uint64_t slices = config.num_slices;
    // The input length is divided by the slice count in fetch_bytes.
    if (slices == 0) return npu_utils::fail("the chip has no slices");
    // Two shapes are needed: fetch places the raw elements and locates the padding and
    // quantization axes, while output describes the finished tensor.
    const BufferShape fetch = TRY(fetch_shape());
    const BufferShape output = TRY(output_shape());
    auto buffer = TRY(fetch_bytes(*this, fetch, inputs, slices));

    if (const auto* pad = std::get_if<FetchPadding::LastAxisPad>(&padding)) {
      TRY(pad_last_axis(*this, *pad, fetch, buffer.as_mut_slice()));
    }
    if (const auto* lookup = std::get_if<FetchMode::TableLookUp>(&fetch_mode)) {
      // Reads the whole old buffer into a new one before the assignment replaces it.
      buffer = TRY(look_up(*lookup, sequencer.element_type, buffer.as_slice()));
    }
    if (conversion.index() != 0) {
      if (is_tamrel(config)) return npu_utils::fail("fetch conversion not supported in tamrel");
      const auto kind = fetch_conversion_kind(input_element_type(), output_element_type());
      if (!kind) return npu_utils::fail("unsupported fetch type conversion");
      const std::uint64_t block = TRY(dequantization_block(*this, fetch, output));
      // An unquantized type passes an empty list. The float kinds ignore it, while an integer kind
      // with data to convert fails for lack of zero points.
      const std::vector<std::int32_t> zero_points = input_element_type().is_quantized()
                                                        ? input_element_type().zero_points()
                                                        : std::vector<std::int32_t>{};
      auto converted = TRY(convert_fetched_elements(*kind, buffer.as_slice(), zero_points, block));
      buffer = npu_ir_common::Buffer::from_vec(std::move(converted));
    }
    // Uses the converted element type together with the output shape, whose tail was already
    // rescaled for it.
    return npu_ir_common::Tensor::create(output, output_element_type(), std::move(buffer));
  });
}

}  // namespace npu_ir::tu_ops::corvanta

namespace npu_ir::codec {

namespace cv = npu_ir::tu_ops::corvanta;

namespace {

// The computed output layout as the debug form prints it.
struct PrintedOutputShape {
  // A reference wrapper for one debug field; the sequencer must outlive the print.
  const cv::FetchSequencer& fetch;
};

void debug_fmt(npu_utils::Formatter& f, const PrintedOutputShape& p) {
  // A record that has no valid output shape, which an unverified one may be, prints Err with the
  // reason so that its other fields can still be inspected.
  auto shape = p.fetch.output_shape();
  if (shape) {
    Codec<npu_ir_common::BufferShape>::debug(f, *shape);
  } else {
    npu_utils::DebugTuple(f, "Err").field(shape.error().message()).finish();
  }
}

}  // namespace

// `FetchSequencer { fetch_mode, output_shape, output_element_type, sequencer,
// padding, conversion }`.
void Codec<cv::FetchSequencer>::debug(npu_utils::Formatter& f, const cv::FetchSequencer& v) {
  npu_utils::DebugStruct s(f, "FetchSequencer");
  s.field("fetch_mode", Debugged{v.fetch_mode});
  // Computed while printing from the sequencer, the mode and the conversion, and not stored in the
  // record.
  s.field("output_shape", PrintedOutputShape{v});
  s.field("output_element_type", Debugged{v.output_element_type()});
  s.field("sequencer", Debugged{v.sequencer});
  s.field("padding", Debugged{v.padding});
  s.field("conversion", Debugged{v.conversion});
  s.finish();
}

}  // namespace npu_ir::codec
