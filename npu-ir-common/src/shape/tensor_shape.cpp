// Queries that treat every shape kind through one interface.
#include "npu-ir-common/src/shape/tensor_shape.h"

#include "npu-ir-common/src/axis/tag_lists.h"

#include <type_traits>

#include <fmt/format.h>

#include "npu-ir-common/src/shape/static_tables.h"
#include "npu-utils/src/checked.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/overloaded.h"

namespace npu_ir_common {

// Holds one shape of any supported kind in a variant and answers questions about sizes, volumes,
// strides and axes by branching on the kind held. Five kinds keep their sizes in an AxisSizeMap,
// which map_or_null finds and edit_map changes; the others are read from their own lists. A
// lowered activation has two sets of sizes: sizes() and what builds on it give the aligned ones,
// while volume(), index() and size_at() read the plain map. A question the held kind cannot answer
// either stops or comes back as an error or as nothing, depending on the method.
TensorShape::TensorShape() : inner_(LabeledShape{}) {}
TensorShape::TensorShape(LabeledShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(LoweredActivationShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(LoweredFilterShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(LoweredBiasShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(LoweredTableShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(UnlabeledShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(DynamicShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(ProjectionShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(BufferShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(TaggedShape s) : inner_(std::move(s)) {}
TensorShape::TensorShape(StridedShape s) : inner_(std::move(s)) {}
// The moves are declared noexcept in the header; they are so for every kind.
static_assert(std::is_nothrow_move_constructible_v<TensorShape::Kinds> &&
              std::is_nothrow_move_assignable_v<TensorShape::Kinds>);
TensorShape::TensorShape(const TensorShape&) = default;
TensorShape::TensorShape(TensorShape&&) noexcept = default;
TensorShape& TensorShape::operator=(const TensorShape&) = default;
TensorShape& TensorShape::operator=(TensorShape&&) noexcept = default;
TensorShape::~TensorShape() = default;
// Shapes of different kinds are unequal even when their sizes agree, because the variant compares
// which alternative it holds before the contents.
bool operator==(const TensorShape&, const TensorShape&) = default;

namespace {

constexpr const char* kNoAxisSizeMap = "AxisSizeMap cannot be retreived";
constexpr const char* kUndetermined = "Undetermined DynamicShape does not have sizes.";

std::optional<std::uint64_t> product_or_none(const std::vector<std::uint64_t>& v) {
  return npu_utils::product_or_none<std::uint64_t>(v);
}

std::uint64_t product(const std::vector<std::uint64_t>& v) {
  return npu_utils::product_or_stop(product_or_none(v));
}

// product_or_none over a map's sizes where they are: every buffer check of
// a run asks for a volume.
std::optional<std::uint64_t> map_volume_or_none(const AxisSizeMap& m) {
  std::uint64_t r = 1;
  bool overflow = false;
  for (const auto& [axis, size] : m) {
    if (size == 0) return 0;  // zero whatever came before
    // After the first overflow the short circuit skips further multiplication, but the loop goes
    // on because a later zero still makes the product 0.
    overflow = overflow || __builtin_mul_overflow(r, size, &r);
  }
  if (overflow) return std::nullopt;
  return r;
}

// The same over a tagged shape's axes where they are (a sub-model's
// operands are tagged: each run checks their volumes).
std::optional<std::uint64_t> tagged_volume_or_none(const TaggedShape& t) {
  std::uint64_t r = 1;
  bool overflow = false;
  for (const auto& a : t) {
    if (a.size == 0) return 0;  // zero whatever came before
    // Sizes 2^40, 2^40, 0 give 0, although the first two alone overflow; without the 0 the result
    // is nothing.
    overflow = overflow || __builtin_mul_overflow(r, a.size, &r);
  }
  if (overflow) return std::nullopt;
  return r;
}

std::vector<std::uint64_t> row_major(const std::vector<std::uint64_t>& sizes) {
  return row_major_strides(sizes);
}

// The reference points into `d`, so it must not outlive the shape. A dynamic shape whose sizes are
// not determined stops here.
const std::vector<std::uint64_t>& determined_sizes(const DynamicShape& d) {
  const auto* sizes = d.sizes();
  if (sizes == nullptr) npu_utils::invariant_failed(kUndetermined);
  return *sizes;
}

[[noreturn]] void position_out_of_range(std::size_t position, std::size_t ndim) {
  npu_utils::invariant_failed(
      fmt::format("index out of bounds: the len is {} but the index is {}", ndim, position));
}

}  // namespace

std::string_view shape_kind_name(ShapeKind kind) {
  // Indexed by the enum value without a range check, so the order and number of names must follow
  // ShapeKind. A new kind needs its name at the matching place.
  static constexpr std::string_view kNames[] = {"LabeledShape",       "LoweredActivationShape",
                                                "LoweredFilterShape", "LoweredBiasShape",
                                                "LoweredTableShape",  "UnlabeledShape",
                                                "DynamicShape",       "ProjectionShape",
                                                "BufferShape",        "TaggedShape",
                                                "StridedShape"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Only this form can fail, and it hands on the error of LabeledShape; the array forms below have
// their length fixed by the type and return a plain shape.
npu_utils::Result<TensorShape> TensorShape::from_nhwc_sizes(std::span<const std::uint64_t> sizes) {
  return TensorShape(TRY(LabeledShape::from_nhwc_sizes(sizes)));
}
TensorShape TensorShape::from_nhwc_array(std::array<std::uint64_t, 4> sizes) {
  return LabeledShape::from_nhwc_array(sizes);
}
TensorShape TensorShape::from_nhcw_array(std::array<std::uint64_t, 4> sizes) {
  return LabeledShape::from_nhcw_array(sizes);
}
TensorShape TensorShape::from_nhgcw_array(std::array<std::uint64_t, 5> sizes) {
  return LabeledShape::from_nhgcw_array(sizes);
}

namespace {
// The pointer leads into the variant inside `s`: it holds only while that shape lives and keeps
// its kind. On a mismatch the error prints the shape as it is, with `what` naming the kind that
// was asked for.
template <typename T>
npu_utils::Result<const T*> kind_view(const TensorShape& s, const char* what) {
  if (const auto* v = std::get_if<T>(&s.inner())) return v;
  return npu_utils::fail("tensor shape({}) should be {}.", to_string(s), what);
}
}  // namespace

npu_utils::Result<const LabeledShape*> TensorShape::as_labeled() const {
  return kind_view<LabeledShape>(*this, "a labeled shape");
}
npu_utils::Result<const LoweredActivationShape*> TensorShape::as_lowered_activation() const {
  return kind_view<LoweredActivationShape>(*this, "a lowered activation");
}
npu_utils::Result<const LoweredFilterShape*> TensorShape::as_lowered_filter() const {
  return kind_view<LoweredFilterShape>(*this, "a lowered filter");
}
npu_utils::Result<const LoweredBiasShape*> TensorShape::as_lowered_bias() const {
  return kind_view<LoweredBiasShape>(*this, "a lowered bias");
}
npu_utils::Result<const LoweredTableShape*> TensorShape::as_lowered_table() const {
  return kind_view<LoweredTableShape>(*this, "a lowered table");
}
npu_utils::Result<const ProjectionShape*> TensorShape::as_projection() const {
  return kind_view<ProjectionShape>(*this, "a projection");
}
npu_utils::Result<const BufferShape*> TensorShape::as_buffer() const {
  return kind_view<BufferShape>(*this, "a buffer shape");
}
npu_utils::Result<const TaggedShape*> TensorShape::as_tagged() const {
  return kind_view<TaggedShape>(*this, "a tagged shape");
}

// The last, generic lambda dereferences map_or_null() untested. That holds because the kinds
// without a map each have a lambda of their own above it; a new kind without a map needs one too,
// here and in sizes().
std::size_t TensorShape::ndim() const {
  return std::visit(npu_utils::Overloaded{
                        [](const UnlabeledShape& s) { return s.sizes.size(); },
                        [](const DynamicShape& s) { return static_cast<std::size_t>(s.ndim()); },
                        [](const ProjectionShape& s) { return s.ndim(); },
                        [](const BufferShape& s) { return s.ndim(); },
                        [](const TaggedShape& s) { return s.ndim(); },
                        [](const StridedShape& s) { return s.ndim(); },
                        [&](const auto&) { return map_or_null()->len(); },
                    },
                    inner_);
}

// For a lowered activation these are the aligned sizes, which can exceed those in its map;
// unaligned_sizes() gives the map's. An undetermined dynamic shape stops.
std::vector<std::uint64_t> TensorShape::sizes() const {
  return std::visit(npu_utils::Overloaded{
                        [](const LoweredActivationShape& s) {
                          std::vector<std::uint64_t> out;
                          // The axes come from the shape's own set, so the size of each is taken
                          // as present and dereferenced without a test.
                          for (Axis a : s.axes()) out.push_back(*s.aligned_axis_size(a));
                          return out;
                        },
                        [](const UnlabeledShape& s) { return s.sizes; },
                        [](const DynamicShape& s) { return determined_sizes(s); },
                        [](const ProjectionShape& s) { return s.sizes(); },
                        [](const BufferShape& s) { return s.sizes(); },
                        [](const TaggedShape& s) {
                          std::vector<std::uint64_t> out;
                          out.reserve(s.ndim());
                          for (const auto& a : s) out.push_back(a.size);
                          return out;
                        },
                        [](const StridedShape& s) { return s.strided_layout().sizes; },
                        [&](const auto&) { return map_or_null()->sizes(); },
                    },
                    inner_);
}

// Differs from sizes() for a lowered activation alone; the other kinds have a single set of sizes.
std::vector<std::uint64_t> TensorShape::unaligned_sizes() const {
  if (const auto* a = std::get_if<LoweredActivationShape>(&inner_)) {
    return a->axis_size_map().sizes();
  }
  return sizes();
}

// Counts elements without alignment padding. Map kinds are multiplied in place, which avoids
// building a vector. For projection, buffer and strided shapes this is the product of the sizes,
// not the extent in storage that aligned_volume() asks those shapes for. A product beyond 64 bits
// stops.
std::uint64_t TensorShape::volume() const {
  if (const AxisSizeMap* m = map_or_null())
    return npu_utils::product_or_stop(map_volume_or_none(*m));
  return product(unaligned_sizes());
}

// Gives nothing instead of stopping when a product overflows. An undetermined dynamic shape still
// stops, since determined_sizes runs before any multiplication.
std::optional<std::uint64_t> TensorShape::checked_aligned_volume() const {
  // Projection, buffer and strided shapes come first because their extent is not simply the
  // product of their sizes: a strided shape, for one, counts its offset and the gaps its strides
  // leave.
  if (const auto* p = std::get_if<ProjectionShape>(&inner_)) {
    return p->to_buffer_shape().checked_aligned_volume();
  }
  if (const auto* b = std::get_if<BufferShape>(&inner_)) return b->checked_aligned_volume();
  if (const auto* s = std::get_if<StridedShape>(&inner_)) return s->checked_aligned_volume();
  // The bare sizes are multiplied where they are: every buffer check of a
  // run asks for them.
  if (const auto* u = std::get_if<UnlabeledShape>(&inner_)) return product_or_none(u->sizes);
  if (const auto* d = std::get_if<DynamicShape>(&inner_))
    return product_or_none(determined_sizes(*d));
  if (const auto* t = std::get_if<TaggedShape>(&inner_)) return tagged_volume_or_none(*t);
  // A lowered activation's aligned sizes are not its map's.
  if (!std::holds_alternative<LoweredActivationShape>(inner_))
    if (const AxisSizeMap* m = map_or_null()) return map_volume_or_none(*m);
  // Only a lowered activation gets this far, and sizes() supplies its aligned sizes.
  return product_or_none(sizes());
}

std::uint64_t TensorShape::aligned_volume() const {
  return npu_utils::product_or_stop(checked_aligned_volume());
}

// A buffer shape works out its bytes itself from the element type. For the others the aligned
// element count is converted, and nothing is returned when the count is already missing.
std::optional<std::uint64_t> TensorShape::checked_size_in_bytes(
    const ElementType& element_type) const {
  if (const auto* b = std::get_if<BufferShape>(&inner_))
    return b->checked_size_in_bytes(element_type);
  const auto n = checked_aligned_volume();
  if (!n) return std::nullopt;
  return element_type.checked_bytes_for_elements(*n);
}

std::uint64_t TensorShape::size_in_bytes(const ElementType& element_type) const {
  return npu_utils::product_or_stop(checked_size_in_bytes(element_type));
}

// The volume within one slice, for the three kinds that describe slices; nothing for the rest. For
// a lowered activation the product of the in-slice sizes stops on overflow, although the return
// type is optional.
std::optional<std::uint64_t> TensorShape::storage_volume() const {
  if (const auto* a = std::get_if<LoweredActivationShape>(&inner_)) {
    return product(a->in_slice_sizes());
  }
  if (const auto* p = std::get_if<ProjectionShape>(&inner_)) return p->slice_volume();
  if (const auto* b = std::get_if<BufferShape>(&inner_)) return b->slice_volume();
  return std::nullopt;
}

std::optional<std::uint64_t> TensorShape::tail_alignment() const {
  if (const auto* a = std::get_if<LoweredActivationShape>(&inner_)) return a->last_dim_alignment();
  if (const auto* p = std::get_if<ProjectionShape>(&inner_)) return p->tail_shape_alignment();
  if (const auto* b = std::get_if<BufferShape>(&inner_)) return b->tail_shape_alignment();
  return std::nullopt;
}

// Strided and projection shapes report strides they carry. The remaining kinds get row-major
// strides over sizes(), so a lowered activation steps over its padding: sizes [2, 3, 4] give [12,
// 4, 1].
std::vector<std::uint64_t> TensorShape::strides() const {
  if (const auto* s = std::get_if<StridedShape>(&inner_)) {
    std::vector<std::int64_t> signed_strides;
    signed_strides.reserve(s->axes().size());
    for (const auto& a : s->axes()) signed_strides.push_back(a.stride);
    auto out = to_unsigned_strides(signed_strides);
    // The result is unsigned while a strided shape's strides are signed, so a list that cannot be
    // converted stops with the converter's error text.
    if (!out) npu_utils::invariant_failed(out.error().to_string());
    return *std::move(out);
  }
  if (const auto* p = std::get_if<ProjectionShape>(&inner_)) {
    std::vector<std::uint64_t> out;
    for (const auto& a : p->to_buffer_shape().into_buffer_projection().axes()) {
      out.push_back(static_cast<std::uint64_t>(a.stride));
    }
    return out;
  }
  // Buffer shapes take this path as well, whereas to_strided_layout() asks the buffer shape for
  // its own layout.
  return row_major(sizes());
}

// Pads with axes of size 1 up to `ndim`; a longer list is returned as it is, never cut. Sizes [5,
// 7] expanded to 4 give [1, 1, 5, 7] at the front, and otherwise [5, 1, 1, 7], which keeps the
// first axis first.
std::vector<std::uint64_t> TensorShape::sizes_expanded_to(std::size_t ndim, bool at_front) const {
  std::vector<std::uint64_t> out = sizes();
  while (out.size() < ndim) {
    // Without at_front the ones go behind the first axis, so an empty list has no place for them.
    // Stopping here also keeps begin() + 1 from running past the end.
    if (!at_front && out.empty()) position_out_of_range(1, 0);
    out.insert(out.begin() + (at_front ? 0 : 1), 1);
  }
  return out;
}

// Goes through index(), so a lowered activation yields its map sizes rather than the aligned ones
// of sizes(), and a dynamic shape with at least one axis stops.
std::vector<std::uint64_t> TensorShape::iter_dims() const {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < ndim(); ++i) out.push_back(index(i));
  return out;
}

// The size at a position, unaligned for a lowered activation. A position past the end stops;
// size_at() is the form that returns nothing there for most kinds.
std::uint64_t TensorShape::index(std::size_t position) const {
  if (std::holds_alternative<DynamicShape>(inner_)) {
    npu_utils::invariant_failed("DynamicShape does not support index");
  }
  const std::size_t n = ndim();
  // Must come before the accesses below, since operator[] on the vectors does no range check.
  if (position >= n) position_out_of_range(position, n);
  if (const AxisSizeMap* m = map_or_null()) return m->size_at(position);
  // Map kinds have returned and dynamic shapes have stopped by now. The generic lambda is there
  // because visit must accept every alternative, and it declares its return type since its body
  // returns no value.
  return std::visit(npu_utils::Overloaded{
                        [&](const UnlabeledShape& s) { return s.sizes[position]; },
                        [&](const ProjectionShape& s) { return s.axis_required(position).size; },
                        [&](const BufferShape& s) { return s.axis(position).size; },
                        [&](const TaggedShape& s) { return s.axes()[position].size; },
                        [&](const StridedShape& s) { return s.axes()[position].size; },
                        [&](const auto&) -> std::uint64_t { position_out_of_range(position, n); },
                    },
                    inner_);
}

// Changes the size alone: the strides and offset of a strided shape stay as they were, so a caller
// that wants a packed layout has to build it anew.
void TensorShape::index_mut(std::size_t position, std::uint64_t size) {
  if (std::holds_alternative<DynamicShape>(inner_)) {
    npu_utils::invariant_failed("DynamicShape does not support index_mut");
  }
  const std::size_t n = ndim();
  if (position >= n) position_out_of_range(position, n);
  // The map is keyed by axis, so the position is first turned into the axis found there. edit_map
  // returns false for kinds without a map, which then go on to the visit below; its empty lambda
  // covers the kinds already dealt with.
  if (edit_map([&](AxisSizeMap& m) { m.insert(m.axis_at(position), size); })) return;
  std::visit(npu_utils::Overloaded{
                 [&](UnlabeledShape& s) { s.sizes[position] = size; },
                 [&](ProjectionShape& s) { s.axis_mut(position).size = size; },
                 [&](BufferShape& s) { s.axis_mut(position).size = size; },
                 [&](TaggedShape& s) { s.axes_mut()[position].size = size; },
                 [&](StridedShape& s) { s.axes_mut()[position].size = size; },
                 [&](auto&) {},
             },
             inner_);
}

// Past the last axis this gives nothing, except for a lowered activation, which stops with a text
// that lists its axes. Dynamic shapes stop at any position.
std::optional<std::uint64_t> TensorShape::size_at(std::size_t position) const {
  if (std::holds_alternative<DynamicShape>(inner_)) {
    npu_utils::invariant_failed("DynamicShape does not support index");
  }
  if (const auto* a = std::get_if<LoweredActivationShape>(&inner_)) {
    const AxisSet axes = a->axes();
    if (position >= axes.size()) {
      npu_utils::invariant_failed(
          fmt::format("{} cannot access index {}.", npu_utils::debug(axes), position));
    }
    // Reads the map, so the size is the unaligned one, in agreement with index().
    return a->axis_size_map()[axes.at(position)];
  }
  if (position >= ndim()) return std::nullopt;
  return index(position);
}

// Counts from the innermost axis: with sizes [2, 3, 4], k = 0 gives 4 and k = 2 gives 2. It works
// on sizes(), so a lowered activation answers with aligned sizes, unlike index(). In the stop text
// the index is k itself.
std::uint64_t TensorShape::size_from_last(std::size_t k) const {
  const std::vector<std::uint64_t> s = sizes();
  if (k >= s.size()) position_out_of_range(k, s.size());
  return s[s.size() - 1 - k];
}

// Null means that the kind has no map, and callers use that as their test. The pointer leads into
// the held shape, so it must not be kept across an assignment to this object.
const AxisSizeMap* TensorShape::map_or_null() const {
  return std::visit(npu_utils::Overloaded{
                        [](const LabeledShape& s) { return &s.axis_size_map; },
                        [](const LoweredActivationShape& s) { return &s.axis_size_map(); },
                        [](const LoweredFilterShape& s) { return &s.axis_size_map; },
                        [](const LoweredBiasShape& s) { return &s.axis_size_map; },
                        [](const LoweredTableShape& s) { return &s.axis_size_map; },
                        [](const auto&) -> const AxisSizeMap* { return nullptr; },
                    },
                    inner_);
}

// Returns whether there was a map to edit; `edit` does not run otherwise. The comma expressions
// run the edit and then yield true.
bool TensorShape::edit_map(const std::function<void(AxisSizeMap&)>& edit) {
  return std::visit(npu_utils::Overloaded{
                        [&](LabeledShape& s) { return edit(s.axis_size_map), true; },
                        [&](LoweredActivationShape& s) {
                          // The record has no writable map: rebuild it.
                          AxisSizeMap m = s.axis_size_map();
                          edit(m);
                          // The partition count and the last-dimension alignment are read from the
                          // old record before the assignment replaces it, so an edit of the map
                          // leaves both as they were.
                          s = LoweredActivationShape::from_fields(std::move(m), s.partition_ndim(),
                                                                  s.last_dim_alignment());
                          return true;
                        },
                        [&](LoweredFilterShape& s) { return edit(s.axis_size_map), true; },
                        [&](LoweredBiasShape& s) { return edit(s.axis_size_map), true; },
                        [&](LoweredTableShape& s) { return edit(s.axis_size_map), true; },
                        [](auto&) { return false; },
                    },
                    inner_);
}

// For callers that know the kind has a map; a kind without one stops. checked_axis_size_map()
// reports the same text as an error.
const AxisSizeMap& TensorShape::axis_size_map() const {
  const AxisSizeMap* m = map_or_null();
  if (m == nullptr) npu_utils::invariant_failed(kNoAxisSizeMap);
  return *m;
}

npu_utils::Result<const AxisSizeMap*> TensorShape::checked_axis_size_map() const {
  const AxisSizeMap* m = map_or_null();
  if (m == nullptr) return npu_utils::fail(kNoAxisSizeMap);
  return m;
}

std::vector<AxisSizeMap::Entry> TensorShape::axis_size_entries() const {
  const auto entries = axis_size_map().entries();
  return {entries.begin(), entries.end()};
}

// The axes as a set, so a strided shape that repeats a label can yield fewer entries than ndim().
// Kinds with neither a map nor strided axes stop.
AxisSet TensorShape::axes() const {
  if (const AxisSizeMap* m = map_or_null()) return m->axes();
  if (const auto* s = std::get_if<StridedShape>(&inner_)) {
    AxisSet out;
    for (const auto& a : s->axes()) {
      auto axis = parse_axis(a.tag.label_text());
      // Every tag of a strided shape must read as an axis here. A single tag that does not parse
      // stops the whole query, whereas try_size_ref_of() passes over it.
      if (!axis) npu_utils::invariant_failed(axis.error().to_string());
      out.insert(*axis);
    }
    return out;
  }
  npu_utils::invariant_failed(kNoAxisSizeMap);
}

// Missing axes and kinds without axes both come back as errors. For a strided shape the first axis
// carrying a label tag with exactly the axis letter decides; tags of other kinds are ignored.
npu_utils::Result<std::uint64_t> TensorShape::size_of(Axis axis) const {
  if (const AxisSizeMap* m = map_or_null()) {
    if (!m->contains(axis)) {
      return npu_utils::fail("{} does not exist in {}.", axis_name(axis), to_string(*this));
    }
    return (*m)[axis];
  }
  if (const auto* s = std::get_if<StridedShape>(&inner_)) {
    for (const auto& a : s->axes()) {
      if (a.tag.kind() == AxisTag::Kind::Label && a.tag.label_text() == axis_letter(axis)) {
        return a.size;
      }
    }
    return npu_utils::fail("{} does not exist in {}.", axis_name(axis), to_string(*this));
  }
  // Shapes without axes come from decoded programs too: an error, not a stop.
  return npu_utils::fail(kNoAxisSizeMap);
}

// The stopping form of try_size_ref_of(): whatever error that gives becomes the stop text.
std::uint64_t TensorShape::size_ref_of(Axis axis) const {
  auto s = try_size_ref_of(axis);
  if (!s) npu_utils::invariant_failed(s.error().to_string());
  return *s;
}

// Close to size_of(), but a strided tag is matched by parsing its label text rather than by
// comparing it with the letter, and the tag kind is not tested. Tags that do not parse are
// skipped.
npu_utils::Result<std::uint64_t> TensorShape::try_size_ref_of(Axis axis) const {
  if (const AxisSizeMap* m = map_or_null()) {
    if (m->contains(axis)) return (*m)[axis];
  } else if (const auto* s = std::get_if<StridedShape>(&inner_)) {
    for (const auto& a : s->axes()) {
      auto parsed = parse_axis(a.tag.label_text());
      if (parsed && *parsed == axis) return a.size;
    }
  } else {
    return npu_utils::fail(kNoAxisSizeMap);
  }
  // Reached from both branches above when the axis was not found, so map kinds and strided shapes
  // share one error text.
  return npu_utils::fail("there is no `{}` in {}", axis_letter(axis), to_string(*this));
}

// A missing axis is an error, but a kind without axes stops, unlike in size_of(). On a strided
// shape the first matching label is resized and its stride is left alone.
npu_utils::Result<void> TensorShape::size_mut_of(Axis axis, std::uint64_t size) {
  if (const AxisSizeMap* m = map_or_null()) {
    // Tested before the edit so that the insert cannot add an axis the shape did not have.
    if (!m->contains(axis)) return npu_utils::fail("{} does not exist.", axis_name(axis));
    edit_map([&](AxisSizeMap& map) { map.insert(axis, size); });
    return {};
  }
  if (auto* s = std::get_if<StridedShape>(&inner_)) {
    for (auto& a : s->axes_mut()) {
      if (a.tag.kind() == AxisTag::Kind::Label && a.tag.label_text() == axis_letter(axis)) {
        a.size = size;
        return {};
      }
    }
    return npu_utils::fail("{} does not exist.", axis_name(axis));
  }
  npu_utils::invariant_failed(kNoAxisSizeMap);
}

// The position within axes(), so the stops of that method apply here too; just a missing axis is
// returned as an error.
npu_utils::Result<AxisIndex> TensorShape::axis_index(Axis axis) const {
  const AxisSet set = axes();
  const auto p = set.position_of(axis);
  if (!p) return npu_utils::fail("{} does not exist in {}.", axis_name(axis), to_string(*this));
  return AxisIndex(static_cast<std::uint8_t>(*p));
}

Axis TensorShape::axis_at(std::size_t position) const {
  return axes().at(position);
}

Axis TensorShape::last_axis() const {
  const AxisSet set = axes();
  // Without this test, size() - 1 would wrap around on an empty set.
  if (set.empty()) position_out_of_range(0, 0);
  return set.at(set.size() - 1);
}

// Projection, buffer and tagged shapes compare whole tags. The map kinds and strided shapes fall
// to the default case, where the tag's label text must parse as an axis that is then looked up in
// axes(). Unlabeled and dynamic shapes have no tags and are refused.
npu_utils::Result<std::size_t> TensorShape::axis_index_of_tag(const AxisTag& tag) const {
  auto not_found = [&] {
    return npu_utils::fail("{} does not exist in {}", to_string(tag), to_string(*this));
  };
  switch (kind()) {
    case ShapeKind::Unlabeled:
    case ShapeKind::Dynamic:
      return npu_utils::fail("indexing by tag not allowed for {}", to_string(*this));
    case ShapeKind::Projection: {
      const auto p = tag.position_in(std::get<ProjectionShape>(inner_).axes());
      if (!p) return not_found();
      return *p;
    }
    case ShapeKind::Buffer: {
      const auto p = tag.is_in_shape(std::get<BufferShape>(inner_));
      if (!p) return not_found();
      return *p;
    }
    case ShapeKind::Tagged: {
      const auto p = tag.position_in(std::get<TaggedShape>(inner_).axes());
      if (!p) return not_found();
      return *p;
    }
    default: {
      const Axis axis = TRY(parse_axis(tag.label_text()));
      return static_cast<std::size_t>(TRY(axis_index(axis)).value());
    }
  }
}

// The tag lookup refuses dynamic shapes with an error first, so size_at(), which would stop on
// them, is not reached. The position found lies within the shape, which is why the result is
// dereferenced.
npu_utils::Result<std::uint64_t> TensorShape::size_of_tag(const AxisTag& tag) const {
  const std::size_t p = TRY(axis_index_of_tag(tag));
  return *size_at(p);
}

StridedLayout TensorShape::to_strided_layout() const {
  if (const auto* s = std::get_if<StridedShape>(&inner_)) return s->strided_layout();
  if (const auto* b = std::get_if<BufferShape>(&inner_)) return b->strided_layout();
  if (const auto* p = std::get_if<ProjectionShape>(&inner_)) return p->strided_layout();
  StridedLayout l;
  // Sizes are unaligned but strides come from the aligned sizes, so a walk over the layout visits
  // real elements and steps over padding. A lowered activation with plain sizes [2, 30] and
  // aligned sizes [2, 32] gets sizes [2, 30] and strides [32, 1].
  l.sizes = unaligned_sizes();
  for (std::uint64_t s : row_major(sizes())) l.strides.push_back(static_cast<std::int64_t>(s));
  return l;
}

npu_utils::Result<StridedLayout> TensorShape::to_aligned_strided_layout() const {
  if (is_projection())
    return npu_utils::fail("ProjectionShape does not support aligned stride shape.");
  if (kind() == ShapeKind::Strided) {
    return npu_utils::fail(
        "StridedShape does not support alinged stride shape for now. Consider to support this.");
  }
  // The stride list stays empty: the result carries the aligned sizes and a zero offset.
  return StridedLayout{sizes(), {}, 0};
}

// Lowered activations and projections are converted and a buffer shape is copied; the other kinds
// have no buffer form and give nothing.
std::optional<BufferShape> TensorShape::to_buffer_shape() const {
  if (const auto* a = std::get_if<LoweredActivationShape>(&inner_)) return a->to_buffer_shape();
  if (const auto* p = std::get_if<ProjectionShape>(&inner_)) return p->to_buffer_shape();
  if (const auto* b = std::get_if<BufferShape>(&inner_)) return *b;
  return std::nullopt;
}

npu_utils::Result<void> TensorShape::set_base_offset(std::int64_t offset) {
  auto* s = std::get_if<StridedShape>(&inner_);
  if (s == nullptr) return npu_utils::fail("set_base_offset only works for StridedShape");
  s->set_offset(offset);
  return {};
}

// Checks that a tensor of this shape fits into `target`, which must be a lowered activation or a
// projection. The target may be larger, as padding, but not smaller. Nothing is changed, and the
// first rule that is broken decides the error.
npu_utils::Result<void> TensorShape::check_lowering_target(const TensorShape& target) const {
  const ShapeKind k = kind();
  if (k != ShapeKind::Labeled && k != ShapeKind::Unlabeled && k != ShapeKind::Tagged &&
      k != ShapeKind::Strided) {
    return npu_utils::fail("original shape({}) is not suitable shape for lowering.",
                           to_string(*this));
  }
  if (const auto* lowered = std::get_if<LoweredActivationShape>(&target.inner_)) {
    if (k != ShapeKind::Labeled && k != ShapeKind::Strided) {
      return npu_utils::fail("cannot lower unlabeled tensor into LoweredActivationShape");
    }
    const AxisSizeMap& map = lowered->axis_size_map();
    // These axes must be present before the map is indexed by batch below.
    for (Axis a :
         {Axis::Batch, Axis::HeightOuter, Axis::Height, Axis::ChannelOuter, Axis::Channel}) {
      if (!map.contains(a)) {
        return npu_utils::fail("{} does not exist in {}.", axis_name(a), to_string(target));
      }
    }
    // Batch must match exactly, but an original without a batch axis skips the test. Height and
    // channel are required, because TRY hands on the error when either is missing.
    if (auto batch = size_of(Axis::Batch); batch && *batch != map[Axis::Batch]) {
      return npu_utils::fail("target batch: {} ==  orig batch: {}", map[Axis::Batch], *batch);
    }
    const std::uint64_t h = TRY(size_of(Axis::Height));
    const std::uint64_t target_h = lowered->height();
    // A height of 30 fits a target height of 32; 33 does not. Channels follow the same rule.
    if (target_h < h) return npu_utils::fail("target h: {} >= h: {}", target_h, h);
    const std::uint64_t c = TRY(size_of(Axis::Channel));
    const std::uint64_t target_c = lowered->channel();
    if (target_c < c) return npu_utils::fail("target c: {} >= c: {}", target_c, c);
    return {};
  }
  if (const auto* projection = std::get_if<ProjectionShape>(&target.inner_)) {
    // A strided original passes the kind test above but has no OriginalShape, so against a
    // projection it ends in the error from this call.
    const OriginalShape original = TRY(to_original_shape());
    const std::vector<AxisTagSize> runs = projection->projection_run_list();
    auto cover_error = [&] {
      return npu_utils::fail("lowered shape({}) should cover original shape({})", to_string(target),
                             to_string(*this));
    };
    // Lists of different lengths cannot cover each other.
    if (runs.size() != original.size()) return cover_error();
    // Tags must agree position by position, not just as a set. An original [H=30, W=8] is covered
    // by runs [H=32, W=8], but not by [W=8, H=32].
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].tag != original[i].tag || runs[i].size < original[i].size) return cover_error();
    }
    return {};
  }
  return npu_utils::fail("unsupported lowering target shape: {}", to_string(target));
}

npu_utils::Result<OriginalShape> TensorShape::to_original_shape() const {
  if (const auto* l = std::get_if<LabeledShape>(&inner_)) return original_shape_of(*l);
  if (const auto* u = std::get_if<UnlabeledShape>(&inner_)) {
    return original_shape_of_unlabeled(u->sizes);
  }
  // A tagged shape already is a list of tags with sizes, so its axes serve as the original shape
  // unchanged.
  if (const auto* t = std::get_if<TaggedShape>(&inner_)) return t->axes();
  return npu_utils::fail("cannot convert into OriginalShape from {}", to_string(*this));
}

// Of this shape only the kind and the number of axes count; the order is tested on `lowered`
// alone.
bool TensorShape::is_four_axis_lowered_order(const LoweredActivationShape& lowered) const {
  const bool four_axes =
      (is_labeled() && ndim() == 4) || (kind() == ShapeKind::Strided && ndim() == 4);
  return four_axes && lowered.axes() == N_HO_CO_H_C_W_AXES();
}

// A strided shape prints through display_text(); its lambda is preferred to the generic one
// because it names the type exactly.
std::string to_string(const TensorShape& s) {
  return std::visit(npu_utils::Overloaded{
                        [](const StridedShape& v) { return v.display_text(); },
                        [](const auto& v) { return to_string(v); },
                    },
                    s.inner());
}

void debug_fmt(npu_utils::Formatter& f, const TensorShape& s) {
  npu_utils::DebugStruct d(f, shape_kind_name(s.kind()));
  std::visit([&](const auto& v) { d.field("inner", v); }, s.inner());
  d.finish();
}

}  // namespace npu_ir_common
