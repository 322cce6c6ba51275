// The second generation's dot-product engine: the fed input multiplied with
// the filter held in the MAC rows, lane by lane, and contracted along the
// tail (groups of lanes) and the head (in-slice axes). Integer inputs go
// through 32-bit wrapping products and sums (or masked maxima), float
// inputs through the dot-product unit's model, one 64-byte row pair per
// call; chips of other generations read both operands as signed bytes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "npu-alu/src/architecture.h"
#include "npu-alu/src/float_conversion.h"
#include "npu-alu/src/units/dot_product_unit.h"
#include "npu-alu/src/ve_bridge.h"
#include "npu-config/src/global_config.h"
#include "npu-ir-common/src/buffer/buffer_view.h"
#include "npu-ir/src/tu_ops/contraction/buffer_relayout.h"
#include "npu-ir/src/tu_ops/corvanta/operation_stages.h"
#include "npu-ir/src/tu_ops/stage_helpers.h"
#include "npu-ir/src/tu_ops/strided_walk.h"
#include "npu-utils/src/align.h"
#include "npu-utils/src/ndarray/ndarray.h"
#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_ir::tu_ops::corvanta {

namespace {

namespace nd = npu_utils::nd;
using npu_ir_common::AxisTag;
using npu_ir_common::AxisTagSize;
using npu_ir_common::Buffer;
using npu_ir_common::ElementKind;
using npu_ir_common::TaggedShape;
using npu_ir_common::Tensor;

// Multiplies input rows with filter rows and reduces the results twice: first inside a row over
// groups of lanes, then across rows over the head axes. execute has plan_of settle the path, sizes
// and modes, then runs float_path or integer_path. Both find where rows start, check that the
// buffers reach far enough, fill a flat array of rows x out_tail results, and pass it through
// fold_head or a plain wrap into result_tensor. Rows are numbered as the filter's, with the MAC
// row varying fastest, so filter row r meets input row r / macs. The row loops do no checking of
// their own and rely on the plan and on check_reach having run first.
enum class Path { kInteger, kFloat, kCompatible };

bool is_integer_kind(ElementKind k) {
  return k == ElementKind::Int8 || k == ElementKind::Int4 || k == ElementKind::DoubleInt4;
}
bool is_float_kind(ElementKind k) {
  return k == ElementKind::Bfloat16 || k == ElementKind::Float8e4m3 || k == ElementKind::Float8e5m2;
}

// The lowest finite bfloat16, where a float maximum starts.
const float kFloatMaxStart = std::bit_cast<float>(0xFF7F0000u);

// A stored byte is at least -128 and a nibble at least -8, so with zero points up to 127 and 7 the
// differences bottom out at -255 and -15, one above these starts.
std::int32_t integer_max_start(ElementKind k) {
  return k == ElementKind::Int8 ? -256 : -16;
}

// Goes through unsigned because signed overflow is undefined in C++. 65536 x 65536 is 2^32 and
// comes out as 0.
std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// The larger value; equal values prefer the positive sign (x when the signs
// agree); a NaN gives acc + x.
float float_max(float acc, float x) {
  // Has to come first: comparisons with a NaN are false, so a NaN would otherwise fall through to
  // the sign test and could be lost.
  if (std::isnan(acc) || std::isnan(x)) return acc + x;
  if (x > acc) return x;
  if (acc > x) return acc;
  // Matters for zeros, which compare equal: acc +0 with x -0 keeps acc, acc -0 with x +0 takes x,
  // so +0 wins in either order.
  return std::signbit(x) && !std::signbit(acc) ? acc : x;
}

// What one call computes, checked against the record and the chip.
struct Plan {
  Path path = Path::kInteger;
  // Set when the head or the tail takes maxima. It turns the integer element step from a product
  // into a masked input value, and becomes the float unit's flag.
  bool max_mode = false;
  bool tail_max = false;  // the tail takes maxima (integer path only)
  // Numbers of partitioning and in-slice axes of the input. In the row array in-slice axis a is
  // axis np + a, and the MAC-row axis, if there is one, is axis np + ns.
  std::size_t np = 0, ns = 0;
  // In-slice positions to fold, strictly increasing and below ns once plan_of has passed them.
  std::vector<std::uint64_t> head;
  std::uint64_t macs = 1;      // MAC rows as an axis (1: none)
  // Used to size the thread chunks; the row loops themselves run over out_tail x group.
  std::uint64_t lanes = 0;     // values per row (tail elements x values per element)
  std::uint64_t group = 1;     // values contracted into one result
  std::uint64_t out_tail = 0;  // results per row
  std::vector<std::uint64_t> out_tail_sizes;
  std::uint8_t level = 0;  // float path: groups of 2^level lanes
};

// Turns the record into a Plan or fails with a message. The checks here are what let the later
// loops index without bounds tests.
npu_utils::Result<Plan> plan_of(const DotProductEngine& e) {
  const auto& config = npu_config::global_config();
  const ElementKind in = e.input_element_type.kind();
  const ElementKind filter = e.filter_element_type.kind();
  Plan p;
  p.np = e.input_shape.partitioning_shape().size();
  p.ns = e.input_shape.in_slice_shape().size();
  const auto& tail = e.input_shape.tail_shape();
  // These chips take the three integer kinds only, and the elements are then read as whole signed
  // bytes, even where the kind packs nibbles.
  if (!npu_config::is_corvanta(config.architecture_kind())) {
    if (!is_integer_kind(in)) {
      return npu_utils::fail(
          "dot-product engine: {} input on a chip of the first generation has no integer reading",
          e.input_element_type.name());
    }
    p.path = Path::kCompatible;
  } else if (is_integer_kind(in)) {
    p.path = Path::kInteger;
  } else if (is_float_kind(in)) {
    p.path = Path::kFloat;
  } else {
    return npu_utils::fail("dot-product engine: unsupported input element type {}",
                           e.input_element_type.name());
  }
  // On the integer path both operands must also hold the same number of values per element, so
  // that lane t means the same position in both rows.
  const bool filter_fits = p.path == Path::kFloat ? is_float_kind(filter) : is_integer_kind(filter);
  if (!filter_fits || (p.path == Path::kInteger && e.filter_element_type.values_per_element() !=
                                                       e.input_element_type.values_per_element())) {
    return npu_utils::fail("dot-product engine: a {} filter does not go with a {} input",
                           e.filter_element_type.name(), e.input_element_type.name());
  }
  p.head = e.head_contraction_axes();
  if (std::holds_alternative<HeadContractionMode::ContractionByAdd>(e.head_contraction_mode) ||
      e.head_contraction_mode.index() == 2) {
    for (std::size_t i = 0; i < p.head.size(); ++i) {
      // Strict order lets output_shape erase axes from the back, and the bound ns keeps the
      // MAC-row axis, which sits at position ns, from being folded. A head maximum without
      // in-slice axes also ends here, since its position is the largest 64-bit number.
      if (p.head[i] >= p.ns || (i > 0 && p.head[i] <= p.head[i - 1])) {
        return npu_utils::fail(
            "dot-product engine: head axes {} are no increasing positions among {} in-slice axes",
            npu_utils::debug(p.head), p.ns);
      }
    }
  }
  std::uint64_t k = 0;
  if (const auto* add =
          std::get_if<TailContractionMode::ContractionByAdd>(&e.tail_contraction_mode)) {
    k = add->num_axes;
  } else if (const auto* mx =
                 std::get_if<TailContractionMode::ContractionByMax>(&e.tail_contraction_mode)) {
    k = mx->num_axes;
    // A maximum over zero axes contracts nothing and counts as off. The float unit learns of a
    // maximum through max_mode instead, and the signed-byte path sums its tail.
    p.tail_max = k > 0 && p.path == Path::kInteger;
  }
  if (k > tail.size()) {
    return npu_utils::fail("dot-product engine: {} tail axes contracted of {}", k, tail.size());
  }
  const bool tail_active = k > 0;
  // One flag serves both contractions: on the integer and float paths a maximum in the tail alone
  // also makes the head fold take maxima.
  p.max_mode =
      e.head_contraction_mode.index() == 2 || (tail_active && e.tail_contraction_mode.index() == 2);
  const std::uint64_t vpe =
      p.path == Path::kCompatible ? 1 : e.input_element_type.values_per_element();
  // Values that go into one result: values per element times the contracted sizes. Two values per
  // element and a tail of 8 x 4 with one axis contracted give v = 2 x 4 = 8, and 64 lanes become 8
  // results.
  std::uint64_t v = e.input_element_type.values_per_element();
  for (std::size_t i = tail.size() - k; i < tail.size(); ++i) v *= tail[i].size;
  p.macs = e.mac_rows > 1 ? e.mac_rows : 1;
  p.lanes = e.input_shape.tail_volume() * vpe;
  // The signed-byte path reads one value per element, so the values per element are divided out
  // again. Without contraction a lane is its own result.
  p.group = tail_active
                ? (p.path == Path::kCompatible ? v / e.input_element_type.values_per_element() : v)
                : 1;
  // Built directly from the kept axes here, because output_tail_shape would add an axis of two for
  // paired values, which this path reads as one byte.
  if (p.path == Path::kCompatible) {
    for (std::size_t i = 0; i < tail.size() - k; ++i) p.out_tail_sizes.push_back(tail[i].size);
  } else {
    const TaggedShape tail_out = e.output_tail_shape();
    for (const auto& a : tail_out.axes()) p.out_tail_sizes.push_back(a.size);
  }
  p.out_tail = 1;
  for (const auto n : p.out_tail_sizes) p.out_tail *= n;
  if (p.path == Path::kFloat) {
    const std::uint64_t n = e.input_shape.aligned_tail_volume();
    // The shift for a group of v lanes, for example 3 for v = 8. A contracted axis of size 0 makes
    // v zero, and the count is then 64.
    p.level = tail_active ? static_cast<std::uint8_t>(std::countr_zero(v)) : 0;
    // n includes the tail's padding, since the unit takes full 64-byte rows: 32 elements of two
    // bytes or 64 of one byte. float_path builds its fixed-size spans on this.
    if (e.input_element_type.bytes_for_elements(n) != 64 ||
        e.filter_element_type.bytes_for_elements(n) != 64) {
      return npu_utils::fail(
          "dot-product engine: float rows of {} lanes are {} and {} bytes, the unit reads 64", n,
          e.input_element_type.bytes_for_elements(n), e.filter_element_type.bytes_for_elements(n));
    }
    // Shifting a 64-bit number by 64 is undefined, so level 64 is mapped to 0 words and refused
    // below. In the normal case 32 lanes at level 3 give 4 words.
    const std::uint64_t words = p.level >= 64 ? 0 : n >> p.level;
    if (words < 1 || words > 32) {
      return npu_utils::fail(
          "dot-product engine: {} lanes in groups of 2^{} give {} words, not 1 to 32", n, p.level,
          words);
    }
    // Keeps float_path's reads inside the words the unit delivers. Fewer results than words is
    // fine and happens when the tail is padded.
    if (p.out_tail > words) {
      return npu_utils::fail("dot-product engine: {} results per row of {} words", p.out_tail,
                             words);
    }
  }
  return p;
}

// The first element offset of every row (partitioning and in-slice index,
// row-major) of a layout: slices at their power-of-two extents, or plainly
// row-major over the sizes.
std::vector<std::int64_t> row_bases(const BufferShape& shape, bool power_of_two_slices) {
  const nd::Layout l = buffer_element_layout(shape);
  const std::size_t outer = shape.partitioning_shape().size() + shape.in_slice_shape().size();
  std::vector<std::uint64_t> sizes(l.shape().begin(), l.shape().begin() + outer);
  std::vector<std::int64_t> strides(outer);
  // Starts from the aligned tail, so padding belongs to the row. With 64 aligned elements and
  // sizes {2, 3} the plain strides are {192, 64} and the bases 0, 64, 128, 192, 256, 320.
  std::int64_t running = static_cast<std::int64_t>(shape.aligned_tail_volume());
  for (std::size_t i = outer; i-- > 0;) {
    strides[i] = power_of_two_slices ? l.strides()[i] : running;
    running *= static_cast<std::int64_t>(sizes[i]);
  }
  // A shape without outer axes still has one row, at base 0, while an axis of size 0 leaves no
  // rows.
  std::uint64_t rows = 1;
  for (const auto n : sizes) rows *= n;
  std::vector<std::int64_t> out;
  out.reserve(rows);
  if (rows == 0) return out;
  std::vector<std::uint64_t> index(outer, 0);
  std::int64_t base = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    out.push_back(base);
    // Counts like an odometer with the last axis fastest. With sizes {2, 3} and strides {192, 64},
    // the step from (0, 2) at 128 goes to 192, is taken back by 3 x 64 to 0, and the first axis
    // then adds 192.
    for (std::size_t d = outer; d-- > 0;) {
      base += strides[d];
      if (++index[d] < sizes[d]) break;
      base -= strides[d] * static_cast<std::int64_t>(sizes[d]);
      index[d] = 0;
    }
  }
  return out;
}

// An integer operand: value v of the row at element offset `base`.
struct IntegerOperand {
  // Borrowed from the Buffer, which has to outlive the operand.
  const std::uint8_t* bytes = nullptr;
  ElementKind kind = ElementKind::Int8;
  std::int32_t zero_point = 0;
  bool as_bytes = false;  // the compatible path's reading

  // base counts elements and v counts values, and how the two combine depends on the packing.
  // Nothing is bounds-checked here; check_reach covers the range beforehand.
  std::int32_t value(std::int64_t base, std::uint64_t v) const {
    if (as_bytes || kind == ElementKind::Int8) {
      return shifted(static_cast<std::int8_t>(bytes[base + static_cast<std::int64_t>(v)]));
    }
    if (kind == ElementKind::Int4) {
      // Two elements share a byte, so base and v are added before halving; an odd base would
      // otherwise pick the wrong nibble.
      const std::uint64_t e = static_cast<std::uint64_t>(base) + v;
      // The even element is the low nibble. Flipping bit 3 and taking off 8 extends the sign: in
      // the byte 0xA3 element 0 is 3, and element 1 is 10, which becomes 2 - 8 = -6.
      const int nibble = (bytes[e / 2] >> (e % 2 * 4)) & 0xF;
      return shifted((nibble ^ 8) - 8);
    }
    // An element is a whole byte holding two values, so only v is halved: base 10 and v = 5 read
    // the high nibble of byte 12.
    const std::uint8_t b = bytes[base + static_cast<std::int64_t>(v / 2)];
    const int nibble = v % 2 == 0 ? b & 0xF : b >> 4;
    return shifted((nibble ^ 8) - 8);
  }
  // The stored value less the zero point, wrapping in 32 bits as the
  // byte path does (a zero point near the limits must not overflow).
  std::int32_t shifted(std::int32_t stored) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(stored) -
                                     static_cast<std::uint32_t>(zero_point));
  }
};

// The buffer holds every row's tail starting at the largest row base.
npu_utils::Result<void> check_reach(const Buffer& buffer, std::span<const std::int64_t> bases,
                                    std::uint64_t elements, const ElementType& type,
                                    bool as_bytes) {
  // Without rows nothing is read, and max_element would have no element to return.
  if (bases.empty()) return {};
  const auto last = static_cast<std::uint64_t>(*std::max_element(bases.begin(), bases.end()));
  const std::uint64_t reach = last + elements;
  // Signed-byte reading takes one byte per element whatever the type, so the type's own packing
  // must not shrink the bound.
  const std::uint64_t bytes = as_bytes ? reach : type.bytes_for_elements(reach);
  if (bytes > buffer.len()) return npu_utils::fail(npu_ir_common::kShapeRangeExceedsBuffer);
  return {};
}

// Rows of 64 K lanes and more are split between the pool's threads; the
// chunks depend on the sizes only, and each writes its own results.
std::vector<std::pair<std::uint64_t, std::uint64_t>> row_chunks(std::uint64_t rows,
                                                                std::uint64_t lanes) {
  // 64 lanes give chunks of 1024 rows, so 2500 rows split at 1024 and 2048. The inner maximum
  // avoids dividing by zero, the outer one keeps the step at 1 or more so that the loop below
  // ends.
  const std::uint64_t per =
      std::max<std::uint64_t>(1, (std::uint64_t{1} << 16) / std::max<std::uint64_t>(lanes, 1));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t r = 0; r < rows; r += per) out.emplace_back(r, std::min(rows, r + per));
  return out;
}

// The integer element step fused with the tail contraction: result j of a
// row combines values j x group .. (j + 1) x group - 1.
template <bool kMax, bool kTailMax>
void integer_rows(const Plan& p, const IntegerOperand& x, const IntegerOperand& w,
                  std::span<const std::int64_t> xb, std::span<const std::int64_t> wb,
                  std::int32_t start, std::uint64_t begin, std::uint64_t end, std::int32_t* out) {
  const bool plain_bytes =
      (x.as_bytes || x.kind == ElementKind::Int8) && (w.as_bytes || w.kind == ElementKind::Int8);
  for (std::uint64_t r = begin; r < end; ++r) {
    // The MAC row is the innermost outer axis of the filter, so macs neighbouring filter rows
    // share an input row: with 8 MAC rows, filter rows 16 to 23 all use input row 2.
    const std::int64_t xo = xb[r / p.macs];
    const std::int64_t wo = wb[r];
    // Rows write separate ranges of out, which is why chunks can run at the same time without a
    // lock.
    std::int32_t* o = out + r * p.out_tail;
    if constexpr (!kMax && !kTailMax) {
      if (plain_bytes) {
        // The hot form: signed bytes, wrapping sums, in an order-free loop.
        const auto* xs = reinterpret_cast<const std::int8_t*>(x.bytes + xo);
        const auto* ws = reinterpret_cast<const std::int8_t*>(w.bytes + wo);
        // Unsigned zero points make differences, products and sums wrap modulo 2^32, matching
        // shifted and wrapping_mul. A stored -3 less 2 is 2^32 - 5, times 4 is 2^32 - 20, which
        // reads back as -20.
        const std::uint32_t zx = static_cast<std::uint32_t>(x.zero_point);
        const std::uint32_t zw = static_cast<std::uint32_t>(w.zero_point);
        for (std::uint64_t j = 0; j < p.out_tail; ++j) {
          std::uint32_t acc = 0;
          for (std::uint64_t t = j * p.group; t < (j + 1) * p.group; ++t) {
            acc +=
                (static_cast<std::uint32_t>(xs[t]) - zx) * (static_cast<std::uint32_t>(ws[t]) - zw);
          }
          o[j] = static_cast<std::int32_t>(acc);
        }
        continue;
      }
    }
    for (std::uint64_t j = 0; j < p.out_tail; ++j) {
      // The smallest 32-bit value leaves the first maximum unchanged, as 0 does for a sum.
      std::int32_t acc = kTailMax ? std::numeric_limits<std::int32_t>::min() : 0;
      for (std::uint64_t t = j * p.group; t < (j + 1) * p.group; ++t) {
        const std::int32_t xv = x.value(xo, t);
        const std::int32_t wv = w.value(wo, t);
        // In maximum mode the filter is a mask: a value equal to its zero point replaces the input
        // with start. Inputs 5 and -3 under filter values 1 and 0 give 5 and -256 for bytes, so a
        // tail maximum yields 5 and a tail sum -251.
        const std::int32_t v = kMax ? (wv != 0 ? xv : start) : wrapping_mul(xv, wv);
        acc = kTailMax ? std::max(acc, v)
                       : static_cast<std::int32_t>(static_cast<std::uint32_t>(acc) +
                                                   static_cast<std::uint32_t>(v));
      }
      o[j] = acc;
    }
  }
}

// Folds rows over the head axes: the rows as an array of the outer axes
// and the output tail, each kept element the left fold of its rows in
// row-major order from `start`.
template <typename T, typename Step>
npu_utils::Result<nd::Array<T>> fold_head(const Plan& p,
                                          const std::vector<std::uint64_t>& outer_sizes,
                                          const std::vector<T>& rows, T start, Step step) {
  nd::Shape dims;
  for (const auto n : outer_sizes) dims.push_back(static_cast<std::size_t>(n));
  dims.push_back(static_cast<std::size_t>(p.out_tail));
  const nd::View<T> view = TRY(nd::View<T>::from_shape(std::span<const T>(rows), dims.span()));
  std::vector<std::size_t> head;
  head.reserve(p.head.size());
  // Head positions count from the first in-slice axis, so the partitioning axes are added: np = 1
  // and head {0, 2} fold array axes 1 and 3.
  for (const auto a : p.head) head.push_back(static_cast<std::size_t>(p.np + a));
  // Float sums round, so the order of this fold decides the exact bits of the result.
  return nd::fold_axes(view, head, start, step);
}

// The result tensor: the folded rows as an array of the kept axes and the
// output tail, the MAC-row axis moved last in column-major order.
template <typename T>
npu_utils::Result<Tensor> result_tensor(const DotProductEngine& e, const Plan& p,
                                        const std::vector<std::uint64_t>& outer_sizes,
                                        nd::Array<T> folded, bool column_major) {
  nd::Shape dims;
  for (std::size_t d = 0; d < outer_sizes.size(); ++d) {
    // Folded axes are gone from the array, so their sizes must be left out here too or the element
    // counts would not agree.
    if (d >= p.np && std::find(p.head.begin(), p.head.end(), d - p.np) != p.head.end()) continue;
    dims.push_back(static_cast<std::size_t>(outer_sizes[d]));
  }
  for (const auto n : p.out_tail_sizes) dims.push_back(static_cast<std::size_t>(n));
  nd::Array<T> array = TRY(std::move(folded).into_shape(dims.span()));
  if (column_major) {
    // The MAC-row axis moves forward by the number of folded axes before it: np = 1, ns = 3 and
    // one head axis put it at 3. Valid only with more than one MAC row, which the callers test.
    const std::size_t mac = p.np + p.ns - p.head.size();
    std::vector<std::size_t> order;
    for (std::size_t d = 0; d < dims.size(); ++d) {
      if (d != mac) order.push_back(d);
    }
    order.push_back(mac);
    array = array.view().permuted_axes(order).to_owned();
  }
  // For column-major order output_shape likewise puts the MAC rows last, so axes and shape line
  // up.
  return tensor_from_array(TRY(e.output_shape()), e.output_element_type(), array);
}

// An integer operand of the stage: its buffer's values less the element
// type's zero point, read as signed bytes on the compatible path.
IntegerOperand load_integer_operand(const Buffer& buffer, const npu_ir_common::ElementType& type,
                                    bool as_bytes) {
  return {reinterpret_cast<const std::uint8_t*>(buffer.data()), type.kind(), type.zero_point(),
          as_bytes};
}

// One row pair through the dot-product unit's model: the group results of
// the row (the wrapper's checks ran once per call, on a row of zeros).
std::array<std::uint32_t, 32> float_row_dot(std::span<const std::uint8_t, 64> input_row,
                                            std::span<const std::uint8_t, 64> filter_row,
                                            const npu_alu::DotProductMode& mode) {
  return npu_alu::fp_dot_product_model(input_row, filter_row, mode.mode, mode.flag,
                                       mode.lane_shift);
}

npu_utils::Result<Tensor> integer_path(const DotProductEngine& e, const Plan& p,
                                       const Buffer& input, const Buffer& filter) {
  const bool as_bytes = p.path == Path::kCompatible;
  const BufferShape fshape = e.filter_shape();
  const std::vector<std::int64_t> xb = row_bases(e.input_shape, true);
  const std::vector<std::int64_t> wb = row_bases(fshape, true);
  // The unpadded tail is enough here, since the integer loops never read padding lanes; float_path
  // needs the aligned one.
  const std::uint64_t tail = e.input_shape.tail_volume();
  TRY(check_reach(input, xb, tail, e.input_element_type, as_bytes));
  TRY(check_reach(filter, wb, tail, e.filter_element_type, as_bytes));
  const IntegerOperand x = load_integer_operand(input, e.input_element_type, as_bytes);
  const IntegerOperand w = load_integer_operand(filter, e.filter_element_type, as_bytes);
  // The filter has macs rows for every input row, so r / macs stays inside xb.
  const std::uint64_t rows = wb.size();
  // The signed-byte path keeps to products and tail sums; a maximum can apply only to its head,
  // below.
  const bool max_mode = p.max_mode && !as_bytes;
  const std::int32_t start = max_mode ? integer_max_start(e.input_element_type.kind()) : 0;
  std::vector<std::int32_t> products(rows * p.out_tail);
  const auto chunks = row_chunks(rows, p.lanes);
  TRY(npu_utils::parallel_try_for_each(
      chunks, [&](const std::pair<std::uint64_t, std::uint64_t>& c) -> npu_utils::Result<void> {
        auto* out = products.data();
        if (max_mode) {
          // The modes are template arguments so that they are settled here, outside the loops over
          // lanes.
          p.tail_max ? integer_rows<true, true>(p, x, w, xb, wb, start, c.first, c.second, out)
                     : integer_rows<true, false>(p, x, w, xb, wb, start, c.first, c.second, out);
        } else {
          p.tail_max ? integer_rows<false, true>(p, x, w, xb, wb, start, c.first, c.second, out)
                     : integer_rows<false, false>(p, x, w, xb, wb, start, c.first, c.second, out);
        }
        return {};
      }));

  // The tail sizes follow in result_tensor, after the folded head axes go.
  const std::vector<std::uint64_t> outer_sizes = dot_product_output_sizes(fshape, {});
  nd::Array<std::int32_t> folded;
  // On the signed-byte path only the head's own mode counts, because max_mode may come from the
  // tail, which was summed.
  const bool head_max = as_bytes ? e.head_contraction_mode.index() == 2 : max_mode;
  if (head_max) {
    // Signed-byte rows hold sums that can lie far below -256, so their maximum starts at the
    // smallest 32-bit value. On the integer path start is also the floor: no result ends below it.
    folded = TRY(fold_head<std::int32_t>(
        p, outer_sizes, products, as_bytes ? std::numeric_limits<std::int32_t>::min() : start,
        [](std::int32_t a, std::int32_t b) { return std::max(a, b); }));
  } else if (p.head.empty()) {
    // With nothing to fold, the row results are already final. They are wrapped as a flat array,
    // and result_tensor gives them their axes.
    const std::array<std::size_t, 1> all{products.size()};
    folded = nd::Array<std::int32_t>::adopt(all, products);
  } else {
    folded = TRY(fold_head<std::int32_t>(p, outer_sizes, products, 0, accumulate_i32));
  }
  // With one MAC row there is no such axis to move.
  const bool column_major =
      !as_bytes && e.acc_major_mode == AccMajorMode::ColMajor && e.mac_rows > 1;
  return result_tensor<std::int32_t>(e, p, outer_sizes, std::move(folded), column_major);
}

npu_utils::Result<Tensor> float_path(const DotProductEngine& e, const Plan& p, const Buffer& input,
                                     const Buffer& filter) {
  const BufferShape fshape = e.filter_shape();
  // Float rows are packed row-major at their aligned tail length, not at the slice extents that
  // integer_path uses.
  const std::vector<std::int64_t> xb = row_bases(e.input_shape, false);
  const std::vector<std::int64_t> wb = row_bases(fshape, false);
  // The unit reads whole rows including padding, so the reach check must count the padding as
  // well.
  const std::uint64_t n = e.input_shape.aligned_tail_volume();
  TRY(check_reach(input, xb, n, e.input_element_type, false));
  TRY(check_reach(filter, wb, n, e.filter_element_type, false));
  const npu_alu::DotProductMode mode{TRY(npu_alu::dot_product_mode(e.input_element_type.kind())),
                                     p.level, static_cast<std::uint8_t>(p.max_mode ? 1 : 0)};
  // The unit's own checks once, on a row of zeros; the rows then go to its
  // model directly.
  const std::array<std::uint8_t, 64> zeros{};
  TRY(npu_alu::hw_fp_dot_product(zeros, zeros, n, mode));
  const auto* xbytes = reinterpret_cast<const std::uint8_t*>(input.data());
  const auto* wbytes = reinterpret_cast<const std::uint8_t*>(filter.data());
  // Row bases count elements while the spans need bytes: base 96 of a two-byte type starts at byte
  // 192.
  const std::uint64_t xsize = e.input_element_type.size();
  const std::uint64_t wsize = e.filter_element_type.size();
  std::vector<float> words(wb.size() * p.out_tail);
  for (std::uint64_t r = 0; r < wb.size(); ++r) {
    const std::span<const std::uint8_t, 64> xr(xbytes + xb[r / p.macs] * xsize, 64);
    const std::span<const std::uint8_t, 64> wr(wbytes + wb[r] * wsize, 64);
    const auto result = float_row_dot(xr, wr, mode);
    // Words past out_tail come from padding and are dropped. A tail of 3 x 8 padded to 32 lanes,
    // with 8 contracted, gives 4 words, of which 3 are kept.
    for (std::uint64_t j = 0; j < p.out_tail; ++j)
      words[r * p.out_tail + j] = std::bit_cast<float>(result[j]);
  }
  // The tail sizes follow in result_tensor, after the folded head axes go.
  const std::vector<std::uint64_t> outer_sizes = dot_product_output_sizes(fshape, {});
  // The maximum starts at a finite number, so a fold over nothing but negative infinities ends at
  // that start.
  nd::Array<float> folded =
      p.max_mode ? TRY(fold_head<float>(p, outer_sizes, words, kFloatMaxStart, float_max))
                 : TRY(fold_head<float>(p, outer_sizes, words, 0.0f, accumulate_f32));
  return result_tensor<float>(e, p, outer_sizes, std::move(folded),
                              e.acc_major_mode == AccMajorMode::ColMajor && e.mac_rows > 1);
}

}  // namespace

// Gives the in-slice positions the head folds: the listed axes for a sum, and just the input's
// last in-slice axis for a maximum. The MAC-row axis is not counted.
std::vector<std::uint64_t> DotProductEngine::head_contraction_axes() const {
  switch (head_contraction_mode.index()) {
    case 1:
      return std::get<1>(head_contraction_mode).axes;
    case 2: {
      const std::size_t ns = input_shape.in_slice_shape().size();
      // Without in-slice axes there is no last one. The largest number is out of range for any
      // shape, so plan_of and output_shape report a failure.
      return {ns == 0 ? std::numeric_limits<std::uint64_t>::max() : ns - 1};
    }
    default:
      return {};
  }
}

// The input's shape with the MAC rows as the innermost in-slice axis. Row lookup by r / macs
// depends on that position, and the unchanged tail and alignment keep the lanes of both operands
// paired.
BufferShape DotProductEngine::filter_shape() const {
  if (mac_rows <= 1) return input_shape;
  std::vector<AxisTagSize> in_slice = input_shape.in_slice_shape();
  in_slice.push_back(AxisTagSize{AxisTag::label("mac_rows"), mac_rows});
  return BufferShape(input_shape.partitioning_shape(), std::move(in_slice),
                     input_shape.tail_shape(), input_shape.tail_shape_alignment());
}

TaggedShape DotProductEngine::output_tail_shape() const {
  std::vector<AxisTagSize> tail = input_shape.tail_shape();
  std::uint64_t k = 0;
  if (tail_contraction_mode.index() == 1) k = std::get<1>(tail_contraction_mode).num_axes;
  if (tail_contraction_mode.index() == 2) k = std::get<2>(tail_contraction_mode).num_axes;
  // Contraction removes the last k axes, and the minimum keeps an oversized k from wrapping the
  // new size below zero. Paired values disappear into the group in this case.
  if (k > 0) {
    tail.resize(tail.size() - std::min<std::uint64_t>(k, tail.size()));
  } else if (input_element_type.values_per_element() == 2) {
    tail.push_back(AxisTagSize{AxisTag::none(), 2});
  }
  return TaggedShape(std::move(tail));
}

ElementType DotProductEngine::output_element_type() const {
  return is_float_kind(input_element_type.kind()) ? ElementType::float32()
                                                  : ElementType::int32_unit_scale();
}

npu_utils::Result<BufferShape> DotProductEngine::output_shape() const {
  const auto& config = npu_config::global_config();
  std::vector<AxisTagSize> in = filter_shape().in_slice_shape();
  const auto head = head_contraction_axes();
  // Runs from the back so that the remaining positions stay valid: removing 0 before 2 would take
  // out the axis that was at 3.
  for (std::size_t i = head.size(); i-- > 0;) {
    if (head[i] >= in.size()) {
      return npu_utils::fail("dot-product engine: head axis {} of {} in-slice axes", head[i],
                             in.size());
    }
    in.erase(in.begin() + static_cast<std::ptrdiff_t>(head[i]));
  }
  std::vector<AxisTagSize> tail = output_tail_shape().axes();
  // Zero cannot serve as a tail alignment or as the multiple to round up to.
  if (config.gat_data_width == 0) return npu_utils::fail("dot-product engine: gat_data_width is 0");
  std::uint64_t alignment = 0;
  // Column-major order swaps roles: in-slice [A, 8 MAC rows] with tail [T] becomes in-slice [A, T]
  // with a tail of 8. Head axes lie before the MAC rows, so these are still the last in-slice axis
  // here.
  if (acc_major_mode == AccMajorMode::ColMajor) {
    std::vector<AxisTagSize> mac;
    if (mac_rows >= 2) {
      mac.push_back(in.back());
      in.pop_back();
    }
    in.insert(in.end(), tail.begin(), tail.end());
    tail = std::move(mac);
    alignment = config.gat_data_width;
  } else {
    std::uint64_t a = 1;
    for (const auto& t : tail) a *= t.size;
    // Other chips pad by the full MAC width, not by the actual tail size: a width of 64 with 8
    // values per result gives 8.
    if (!npu_config::is_corvanta(config.architecture_kind())) {
      std::uint64_t k = 0;
      if (tail_contraction_mode.index() == 1) k = std::get<1>(tail_contraction_mode).num_axes;
      if (tail_contraction_mode.index() == 2) k = std::get<2>(tail_contraction_mode).num_axes;
      std::uint64_t v = input_element_type.values_per_element();
      const auto& it = input_shape.tail_shape();
      for (std::size_t i = it.size() - std::min<std::uint64_t>(k, it.size()); i < it.size(); ++i)
        v *= it[i].size;
      // v is 0 when a contracted axis is empty, and the shift would then be by 64, so the full
      // width is used.
      a = k > 0 && v != 0 ? config.mac_width >> std::countr_zero(v) : config.mac_width;
    }
    // Rounds up to a whole multiple: 12 results at a width of 8 are padded to 16.
    alignment = npu_utils::align_up(a, config.gat_data_width);
  }
  return BufferShape(input_shape.partitioning_shape(), std::move(in), std::move(tail), alignment);
}

npu_utils::Result<Tensor> DotProductEngine::execute(const Buffer& input,
                                                    const Buffer& filter) const {
  return guard_stops([&]() -> npu_utils::Result<Tensor> {
    const Plan p = TRY(plan_of(*this));
    // Called here only for its errors, so that an impossible result shape fails before any row is
    // computed; result_tensor builds the shape again.
    TRY(output_shape());
    if (p.path == Path::kFloat) return float_path(*this, p, input, filter);
    return integer_path(*this, p, input, filter);
  });
}

}  // namespace npu_ir::tu_ops::corvanta
