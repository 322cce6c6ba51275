// Construction, checks, zero fill and printed forms of the tensor record.
#include "npu-ir-common/src/tensor.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir-common/src/tensor/edit_support.h"
#include "npu-utils/src/overloaded.h"

namespace npu_ir_common {

// Takes the variant by value and is not explicit, which lets the factories onnx(), tflite() and
// pytorch() return a plain Variant and have it converted here.
TensorSource::TensorSource(Variant v) : v_(std::move(v)) {}
// The moves below are declared noexcept whatever the member does, so a variant whose move could
// throw would end the program through std::terminate. This check turns that case into a compile
// error.
static_assert(std::is_nothrow_move_constructible_v<TensorSource::Variant> &&
              std::is_nothrow_move_assignable_v<TensorSource::Variant>);
TensorSource::TensorSource(const TensorSource&) = default;
TensorSource::TensorSource(TensorSource&&) noexcept = default;
TensorSource& TensorSource::operator=(const TensorSource&) = default;
TensorSource& TensorSource::operator=(TensorSource&&) noexcept = default;
TensorSource::~TensorSource() = default;
// Orders by the alternative's position in Variant first and by its fields second: every Onnx
// source sorts before every Tflite one, and Tflite (0, 5) before (0, 12), compared as numbers.
// std::set<TensorSource> sorts and removes duplicates by this order, so it also fixes the order in
// which an origin prints its sources.
std::strong_ordering operator<=>(const TensorSource&, const TensorSource&) = default;
bool operator==(const TensorSource&, const TensorSource&) = default;

// The kind comes from the member initialiser, Unknown. unknown() relies on that, so changing the
// initialiser changes both.
TensorOrigin::TensorOrigin() = default;
TensorOrigin::TensorOrigin(Kind k, std::set<TensorSource> uids)
    : kind_(k), uids_(std::move(uids)) {}
// The standard does not promise a nothrow move constructor for std::set, so the noexcept moves of
// TensorOrigin depend on this check.
static_assert(std::is_nothrow_move_constructible_v<std::set<TensorSource>> &&
              std::is_nothrow_move_assignable_v<std::set<TensorSource>>);
TensorOrigin::TensorOrigin(const TensorOrigin&) = default;
TensorOrigin::TensorOrigin(TensorOrigin&&) noexcept = default;
TensorOrigin& TensorOrigin::operator=(const TensorOrigin&) = default;
TensorOrigin& TensorOrigin::operator=(TensorOrigin&&) noexcept = default;
TensorOrigin::~TensorOrigin() = default;
// Compares the kind as well as the set, so some({}) differs from none() although both hold no
// sources.
bool operator==(const TensorOrigin&, const TensorOrigin&) = default;
TensorOrigin TensorOrigin::none() {
  return TensorOrigin(Kind::None, {});
}
TensorOrigin TensorOrigin::unknown() {
  return TensorOrigin();
}
TensorOrigin TensorOrigin::some(std::set<TensorSource> tensor_uids) {
  return TensorOrigin(Kind::Some, std::move(tensor_uids));
}

// Only the element type is set here; the other members start from their own defaults. create() and
// without_buffer() build on this state, which is why their tensors have no name, an unknown origin
// and no buffer type.
Tensor::Tensor() : element_type_(ElementType::float32()) {}
// One check per member type for the noexcept moves of Tensor below. A new member whose move may
// throw needs its own check here.
static_assert(std::is_nothrow_move_constructible_v<TensorShape> &&
              std::is_nothrow_move_assignable_v<TensorShape>);
static_assert(std::is_nothrow_move_constructible_v<ElementType> &&
              std::is_nothrow_move_assignable_v<ElementType>);
static_assert(std::is_nothrow_move_constructible_v<Buffer> &&
              std::is_nothrow_move_assignable_v<Buffer>);
static_assert(std::is_nothrow_move_constructible_v<TensorOrigin> &&
              std::is_nothrow_move_assignable_v<TensorOrigin>);
static_assert(std::is_nothrow_move_constructible_v<TensorBufferType> &&
              std::is_nothrow_move_assignable_v<TensorBufferType>);
Tensor::Tensor(const Tensor&) = default;
Tensor::Tensor(Tensor&&) noexcept = default;
Tensor& Tensor::operator=(const Tensor&) = default;
Tensor& Tensor::operator=(Tensor&&) noexcept = default;
Tensor::~Tensor() = default;
TensorSource TensorSource::onnx(std::string name) {
  return Variant{Onnx{std::move(name)}};
}
TensorSource TensorSource::tflite(std::uint64_t subgraph, std::uint64_t tensor) {
  return Variant{Tflite{subgraph, tensor}};
}
TensorSource TensorSource::pytorch(std::string node, std::uint64_t index) {
  return Variant{PyTorch{std::move(node), index}};
}

namespace {

// True only for a DynamicShape whose sizes are not settled yet. Every other shape kind, and a
// determined DynamicShape, gives false.
bool is_undetermined(const TensorShape& s) {
  const auto* d = std::get_if<DynamicShape>(&s.inner());
  return d != nullptr && !d->is_determined();
}

// T is deduced from `value`, so the cast at each call in fill_zero() chooses the slot width. It
// has to match the width of the element kind being filled.
template <typename T>
void fill(Buffer& buffer, T value) {
  const std::span<T> slots = buffer.as_typed_mut_slice<T>();
  std::fill(slots.begin(), slots.end(), value);
}

// The failure of a shape whose byte size does not fit in 64 bits.
npu_utils::Result<void> size_overflow(const TensorShape& shape, const ElementType& element_type) {
  return npu_utils::fail("the size of {} of {} overflows 64 bits", to_string(shape),
                         display_string(element_type));
}

// Saturates instead of wrapping: 9 becomes 7 and -12 becomes -8.
std::int8_t clamp_to_i4(std::int32_t v) {
  return static_cast<std::int8_t>(std::clamp(v, -8, 7));
}

// Text written as it is inside a debug form.
struct RawText {
  std::string text;
};
void debug_fmt(npu_utils::Formatter& f, const RawText& r) {
  f.write(r.text);
}

}  // namespace

// The visitor has no catch-all, so a new alternative in Variant does not compile until it is given
// a form here. Each branch must return std::string.
std::string to_string(const TensorSource& s) {
  return std::visit(
      npu_utils::Overloaded{
          [](const TensorSource::Onnx& o) { return o.name; },
          [](const TensorSource::Tflite& t) {
            return fmt::format("({}, {})", t.subgraph, t.tensor);
          },
          [](const TensorSource::PyTorch& p) { return fmt::format("({}, {})", p.node, p.index); },
      },
      s.variant());
}

void debug_fmt(npu_utils::Formatter& f, const TensorSource& s) {
  std::visit(npu_utils::Overloaded{
                 [&](const TensorSource::Onnx& o) {
                   npu_utils::DebugStruct(f, "Onnx").field("name", o.name).finish();
                 },
                 [&](const TensorSource::Tflite& t) {
                   npu_utils::DebugStruct(f, "Tflite")
                       .field("subgraph", t.subgraph)
                       .field("tensor", t.tensor)
                       .finish();
                 },
                 [&](const TensorSource::PyTorch& p) {
                   npu_utils::DebugStruct(f, "PyTorch")
                       .field("node", p.node)
                       .field("index", p.index)
                       .finish();
                 },
             },
             s.variant());
}

std::string to_string(const TensorOrigin& o) {
  switch (o.kind()) {
    case TensorOrigin::Kind::None:
      return "none";
    case TensorOrigin::Kind::Unknown:
      return "unknown";
    case TensorOrigin::Kind::Some:
      break;
  }
  // Four uids to a line: ", " within a line, ",\n" between lines.
  std::string out = "{";
  std::size_t k = 0;
  for (const auto& s : o.tensor_uids()) {
    // With five sources, k is 1 to 3 before the second to fourth and gives ", "; before the fifth,
    // k is 4 and gives a line break. An empty set prints as "{}".
    if (k != 0) out += k % 4 == 0 ? ",\n" : ", ";
    out += to_string(s);
    ++k;
  }
  return out + "}";
}

void debug_fmt(npu_utils::Formatter& f, const TensorOrigin& o) {
  switch (o.kind()) {
    case TensorOrigin::Kind::None:
      f.write("None");
      return;
    case TensorOrigin::Kind::Unknown:
      f.write("Unknown");
      return;
    case TensorOrigin::Kind::Some:
      break;
  }
  npu_utils::DebugStruct d(f, "Some");
  // The set prints as "{a, b}" like a map without values.
  npu_utils::Formatter inner(f.alternate());
  // The list is rendered into its own formatter while `d` is open on `f`, then added as one raw
  // field. finish() has to come before take() so that the text taken is the complete list.
  npu_utils::DebugList list(inner, "{", "}");
  list.entries(o.tensor_uids());
  list.finish();
  d.field("tensor_uids", RawText{inner.take()});
  d.finish();
}

npu_utils::Result<Tensor> Tensor::create(TensorShape shape, ElementType element_type,
                                         Buffer buffer) {
  Tensor t;
  t.shape_ = std::move(shape);
  t.element_type_ = std::move(element_type);
  t.buffer_ = std::move(buffer);
  // The parts are already in `t` at this point, so a refused tensor can be printed whole in the
  // error, with the failed check as its cause.
  if (auto r = t.validate(); !r) {
    return std::unexpected(npu_utils::Error(to_string(t), std::move(r).error()));
  }
  return t;
}

Tensor Tensor::without_buffer(TensorShape shape, ElementType element_type) {
  Tensor t;
  t.shape_ = std::move(shape);
  t.element_type_ = std::move(element_type);
  return t;
}

npu_utils::Result<Tensor> Tensor::zeros(TensorShape shape, ElementType element_type) {
  Tensor t = without_buffer(std::move(shape), std::move(element_type));
  TRY(t.fill_zero());
  return t;
}

npu_utils::Result<void> Tensor::reshape(TensorShape shape) {
  // Both shapes are tested before the volumes are compared, since neither side may lack sizes. The
  // buffer is not touched by a reshape.
  if (is_undetermined(shape_) || is_undetermined(shape)) {
    return npu_utils::fail("Undetermined DynamicShape does not have sizes.");
  }
  return shape_.reshape(std::move(shape));
}

npu_utils::Result<void> Tensor::reshape(std::span<const std::uint64_t> sizes) {
  return reshape(TensorShape(UnlabeledShape{{sizes.begin(), sizes.end()}}));
}

npu_utils::Result<void> Tensor::set_buffer(Buffer buffer) {
  // Checked before it is installed: a buffer that does not fit is refused
  // and the tensor keeps its old one.
  Buffer old = std::exchange(buffer_, std::move(buffer));
  // validate() reads the members, so the new buffer sits in buffer_ during the check and `old`
  // keeps the previous one for putting back. An empty buffer passes the length rule, so this call
  // can also drop the data.
  if (auto r = validate(); !r) {
    buffer_ = std::move(old);
    return r;
  }
  return {};
}

// The array's dimensions are not compared with the tensor's shape; validate() sees only the
// resulting byte count.
npu_utils::Result<void> Tensor::set_buffer_from_array(npu_utils::nd::Array<std::uint8_t> array) {
  return set_buffer(Buffer::from_array(std::move(array)));
}

npu_utils::Result<void> Tensor::validate() const {
  return validate_tensor_parts(shape_, element_type_, buffer_.len());
}

npu_utils::Result<void> validate_tensor_parts(const TensorShape& shape,
                                              const ElementType& element_type,
                                              std::uint64_t buffer_len) {
  const auto& info = element_type.quantization_info();
  // No axes means per-tensor quantisation. This test stands before the early return below, so it
  // also holds for tensors without data and for dynamic shapes.
  if (info && info->axes.empty() && info->num_parameters() != 1) {
    return npu_utils::fail("per-tensor quantization({}) should have a single parameter",
                           display_string(element_type));
  }
  // Length 0 stands for "no data" and is accepted for any shape.
  if (buffer_len == 0 || shape.is_dynamic()) return {};
  const auto expected = shape.checked_size_in_bytes(element_type);
  if (!expected) return size_overflow(shape, element_type);
  // The match must be exact: a Float32 shape with an aligned volume of 6 needs 24 bytes, and both
  // 23 and 25 are refused.
  if (buffer_len != *expected) {
    return npu_utils::fail("Invalid buffer length({} B) != ({} B) for {} of {}", buffer_len,
                           *expected, to_string(shape), display_string(element_type));
  }
  return {};
}

// Builds a new buffer and assigns it to buffer_ only after every check and the allocation have
// succeeded, so a failure leaves the old data in place.
npu_utils::Result<void> Tensor::fill_zero() {
  if (is_undetermined(shape_)) {
    return npu_utils::fail("Undetermined DynamicShape does not have sizes.");
  }
  const ElementKind kind = element_type_.kind();
  if (kind == ElementKind::Float8e4m3 || kind == ElementKind::Float8e5m2) {
    return npu_utils::fail("not yet implemented");
  }
  // For a quantised type the real value zero is stored as the zero point: with Uint8 and zero
  // point 128, every byte becomes 0x80.
  std::int32_t zp = 0;
  if (element_type_.is_quantized()) {
    const auto& info = *element_type_.quantization_info();
    // Several parameters may carry different zero points, so no single fill value exists.
    if (info.num_parameters() != 1) {
      return npu_utils::fail("the zero of {} is not defined: it is quantised with {} parameters",
                             display_string(element_type_), info.num_parameters());
    }
    zp = element_type_.zero_point();
  }
  const auto n = shape_.checked_aligned_volume();
  const auto bytes = shape_.checked_size_in_bytes(element_type_);
  // Tests whether the counts exist, not whether they are zero: a shape without elements goes on
  // and gets an empty buffer.
  if (!n || !bytes) return size_overflow(shape_, element_type_);
  if (kind == ElementKind::Int4) {
    // The zero point repeated n times, packed two a byte.
    buffer_ = TRY(Buffer::from_iter(*n, clamp_to_i4(zp)));
    return {};
  }
  // New storage is zero-filled; only a non-zero zero point is written.
  Buffer buffer = TRY(Buffer::alloc(*bytes));
  // The mask drops the sign extension: -3 is 0xFD as a byte and 0x0D as a nibble. DoubleInt4 below
  // repeats it in both halves, giving 0xDD.
  const auto nibble = static_cast<std::uint8_t>(clamp_to_i4(zp) & 0x0F);
  if (zp != 0 && *bytes != 0) {
    switch (kind) {
      case ElementKind::Uint8:
      case ElementKind::Int8:
        // Serves both signs, because the cast keeps the low eight bits: an Int8 zero point of -3
        // is written as 0xFD.
        fill(buffer, static_cast<std::uint8_t>(zp));
        break;
      case ElementKind::Int32:
        fill(buffer, zp);
        break;
      case ElementKind::Int16:
        fill(buffer, static_cast<std::int16_t>(static_cast<std::uint16_t>(zp)));
        break;
      case ElementKind::Int4Decoded:
        // One value takes a whole byte here, so the sign-extended form is written (-3 as 0xFD),
        // not the masked nibble.
        fill(buffer, clamp_to_i4(zp));
        break;
      case ElementKind::DoubleInt4:
        fill(buffer, static_cast<std::uint8_t>(nibble | nibble << 4));
        break;
      default:
        // Float32, Float64, Float16, Bfloat16, Int64 and Bool: all-zero bytes.
        break;
    }
  }
  buffer_ = std::move(buffer);
  return {};
}

// The lengths are compared before std::equal, which takes no end for the second range and would
// read past a shorter buffer. Alignment slots are part of the buffers, so they count too.
bool operator==(const Tensor& a, const Tensor& b) {
  return a.shape_ == b.shape_ && a.element_type_ == b.element_type_ && a.name_ == b.name_ &&
         a.source_ == b.source_ && a.buffer_type_ == b.buffer_type_ &&
         a.buffer_.len() == b.buffer_.len() &&
         std::equal(a.buffer_.as_slice().begin(), a.buffer_.as_slice().end(),
                    b.buffer_.as_slice().begin());
}

std::string to_string(const Tensor& t) {
  std::string out = display_string(t.element_type()) + "\n";
  out += to_string(t.shape()) + "\n";
  out += t.buffer().len() == 0 ? std::string("no buffer\n")
                               : fmt::format("buffer {}B\n", t.buffer().len());
  if (t.buffer_type()) out += fmt::format("{}\n", *t.buffer_type());
  const std::string& name = t.name();
  // "a/bc/d" prints as "name: a", "  /bc" and "  /d". Without a slash, `slash` is npos: substr
  // takes the whole name and the loop does not run.
  const std::size_t slash = name.find('/');
  out += "name: " + name.substr(0, slash) + "\n";
  for (std::size_t start = slash; start != std::string::npos;) {
    // For "a/bc/d", start is 1 and next is 4, so the part has length 4 - 1 - 1 = 2. The last part
    // has no next slash and runs to the end; after a trailing slash it is empty and prints as "
    // /".
    const std::size_t next = name.find('/', start + 1);
    out +=
        "  /" + name.substr(start + 1, next == std::string::npos ? next : next - start - 1) + "\n";
    start = next;
  }
  // An origin with more than four sources contains line breaks of its own, so this item can span
  // several lines.
  out += "source: " + to_string(t.source()) + "\n";
  return out;
}

void debug_fmt(npu_utils::Formatter& f, const Tensor& t) {
  npu_utils::DebugStruct d(f, "Tensor");
  d.field("shape", t.shape())
      .field("element_type", t.element_type())
      .field("buffer", RawText{t.buffer().debug_text()})
      .field("name", t.name())
      .field("source", t.source());
  if (t.buffer_type()) {
    // The nested struct gets its own formatter because `d` is still open on `f`. Passing on
    // alternate() keeps both in the same layout mode.
    npu_utils::Formatter inner(f.alternate());
    npu_utils::DebugStruct(inner, "Some").field("buffer_type", *t.buffer_type()).finish();
    d.field("buffer_type", RawText{inner.take()});
  } else {
    d.field("buffer_type", RawText{"None"});
  }
  d.finish();
}

}  // namespace npu_ir_common
