// Folding size computations into constants. Values are evaluated the way
// ONNX Runtime evaluates them at run time (integers wrap to their type's
// width, Cast truncates toward zero, Slice clamps), so a folded model gives
// the results the unfolded one gives; a node whose evaluation would be
// undefined or an error there (an index out of range, a division by zero,
// a float out of an integer's range) is left as it is.
#include "platform-sim/compiler/src/constant_folding.h"

#include "platform-sim/compiler/src/contained_inference.h"
#include "platform-sim/compiler/src/model_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <onnx/defs/schema.h>
#include <onnx/shape_inference/implementation.h>

namespace platform_sim::bridge {

namespace {

using onnx::TensorProto;
using Dims = std::vector<std::int64_t>;

// The largest result folded: size computations are small, and a large
// constant belongs to the model's weights.
constexpr std::size_t kMostElements = std::size_t{1} << 20;

// A tensor held in memory while folding works on it. `type` decides which one of `ints` and
// `reals` carries the elements, in row-major order and as many as the product of `dims`; the other
// stays empty. A scalar has empty `dims` and one element, and BOOL elements are kept as 0 or 1.
struct Value {
  int type = TensorProto::UNDEFINED;
  Dims dims;
  // Integer and boolean elements widened to 64 bits, or floating-point
  // ones as doubles (which hold a float exactly).
  std::vector<std::int64_t> ints;
  // Entries of a FLOAT tensor must be values a float can hold, so arithmetic on them rounds to
  // float before it stores a result here.
  std::vector<double> reals;

  bool real() const { return type == TensorProto::FLOAT || type == TensorProto::DOUBLE; }
  // Counts the stored elements, not the product of `dims`; read_tensor and fold_round compare the
  // two to reject a tensor whose data and sizes disagree.
  std::size_t count() const { return real() ? reals.size() : ints.size(); }
};

using Maybe = std::optional<Value>;

// UINT64 is not listed: the elements are carried as signed 64-bit numbers, which cannot hold the
// upper half of its range. A node reading or producing such a tensor is therefore left alone.
bool integer_type(int t) {
  switch (t) {
    case TensorProto::INT64:
    case TensorProto::INT32:
    case TensorProto::INT16:
    case TensorProto::INT8:
    case TensorProto::UINT8:
    case TensorProto::UINT16:
    case TensorProto::UINT32:
    case TensorProto::BOOL:
      return true;
    default:
      return false;
  }
}

// The gate for the whole folding: read_tensor and cast give nothing for other types, so half
// floats and strings never become a Value.
bool carried(int t) {
  return integer_type(t) || t == TensorProto::FLOAT || t == TensorProto::DOUBLE;
}

// The width of one element in raw_data. The default covers INT8, UINT8 and BOOL, so a type must
// have passed `carried` before it comes here.
std::size_t element_bytes(int t) {
  switch (t) {
    case TensorProto::INT64:
    case TensorProto::DOUBLE:
      return 8;
    case TensorProto::INT32:
    case TensorProto::UINT32:
    case TensorProto::FLOAT:
      return 4;
    case TensorProto::INT16:
    case TensorProto::UINT16:
      return 2;
    default:
      return 1;
  }
}

// `v` converted to integer type `t` as a conversion in C++ does (wrapping).
std::int64_t narrow(std::int64_t v, int t) {
  // 300 as UINT8 gives 44, 200 as INT8 gives -56 and -1 as UINT32 gives 4294967295. Comparing the
  // result with the input also serves as a range test: they differ exactly when the value does not
  // fit.
  switch (t) {
    case TensorProto::INT32:
      return static_cast<std::int32_t>(v);
    case TensorProto::INT16:
      return static_cast<std::int16_t>(v);
    case TensorProto::INT8:
      return static_cast<std::int8_t>(v);
    case TensorProto::UINT8:
      return static_cast<std::uint8_t>(v);
    case TensorProto::UINT16:
      return static_cast<std::uint16_t>(v);
    case TensorProto::UINT32:
      return static_cast<std::uint32_t>(v);
    case TensorProto::BOOL:
      return v != 0 ? 1 : 0;
    default:
      return v;
  }
}

// The number of elements of `dims`, or nothing above the folding limit.
std::optional<std::size_t> element_count(const Dims& dims) {
  // Negative sizes are looked for before zeros, so [0, -1] gives nothing and does not pass as an
  // empty tensor.
  for (std::int64_t d : dims)
    if (d < 0) return std::nullopt;
  // A zero anywhere makes the tensor empty, however large the other sizes are. Returning here also
  // keeps `n` from becoming zero, which the division below needs.
  if (std::find(dims.begin(), dims.end(), 0) != dims.end()) return 0;
  std::size_t n = 1;
  for (std::int64_t d : dims) {
    // Dividing the limit avoids a product that could overflow. With n at 2^19, a size of 2 still
    // passes and a size of 3 gives nothing.
    if (static_cast<std::uint64_t>(d) > kMostElements / n) return std::nullopt;
    n *= static_cast<std::size_t>(d);
  }
  // With no sizes at all the loop does not run and the count is 1, that of a scalar.
  return n;
}

// Gives a zero-filled Value ready for writing by position. Sizes above the limit would leave it
// without elements, so callers check element_count first or know that the result has no more
// elements than their input.
Value make(int type, Dims dims) {
  Value v{type, std::move(dims), {}, {}};
  const std::size_t n = element_count(v.dims).value_or(0);
  if (v.real())
    v.reals.resize(n);
  else
    v.ints.resize(n);
  return v;
}

// Appends `n` elements of type T to `reals` or `ints`, as T decides. It does no bounds check:
// read_tensor has already compared the size of `raw` with the element count.
template <typename T>
void decode(const std::string& raw, std::size_t n, std::vector<std::int64_t>& ints,
            std::vector<double>& reals) {
  for (std::size_t i = 0; i < n; ++i) {
    T x;
    // Copying the bytes avoids reading a T through a pointer that may not be aligned for it.
    std::memcpy(&x, raw.data() + i * sizeof(T), sizeof(T));
    if constexpr (std::is_floating_point_v<T>)
      reals.push_back(static_cast<double>(x));
    else
      ints.push_back(static_cast<std::int64_t>(x));
  }
}

// Decodes an initializer or an attribute's tensor into a Value, from raw_data or from the typed
// field of its type. Every mismatch gives nothing, which makes the nodes that read the tensor stay
// unfolded.
Maybe read_tensor(const TensorProto& t) {
  const int type = t.data_type();
  // External data lies in another file and a segment is only a piece of a tensor, so neither has
  // its full contents here.
  if (!carried(type) || t.data_location() == TensorProto::EXTERNAL || t.has_segment())
    return std::nullopt;
  Value v{type, Dims(t.dims().begin(), t.dims().end()), {}, {}};
  const auto n = element_count(v.dims);
  if (!n) return std::nullopt;
  if (t.has_raw_data()) {
    const std::string& raw = t.raw_data();
    // An INT32 tensor of sizes [2, 3] must have exactly 24 bytes. Without this test a short string
    // would be read past its end by `decode`.
    if (raw.size() != *n * element_bytes(type)) return std::nullopt;
    switch (type) {
      case TensorProto::INT64:
        decode<std::int64_t>(raw, *n, v.ints, v.reals);
        break;
      case TensorProto::INT32:
        decode<std::int32_t>(raw, *n, v.ints, v.reals);
        break;
      case TensorProto::INT16:
        decode<std::int16_t>(raw, *n, v.ints, v.reals);
        break;
      case TensorProto::INT8:
        decode<std::int8_t>(raw, *n, v.ints, v.reals);
        break;
      case TensorProto::UINT8:
        decode<std::uint8_t>(raw, *n, v.ints, v.reals);
        break;
      case TensorProto::BOOL:
        decode<std::uint8_t>(raw, *n, v.ints, v.reals);
        // A raw boolean byte can be any nonzero number, while Equal compares the stored integers
        // directly; 1 and 2 must not count as different truths.
        for (auto& b : v.ints) b = b != 0 ? 1 : 0;
        break;
      case TensorProto::UINT16:
        decode<std::uint16_t>(raw, *n, v.ints, v.reals);
        break;
      case TensorProto::UINT32:
        decode<std::uint32_t>(raw, *n, v.ints, v.reals);
        break;
      case TensorProto::FLOAT:
        decode<float>(raw, *n, v.ints, v.reals);
        break;
      default:
        decode<double>(raw, *n, v.ints, v.reals);
        break;
    }
    return v;
  }
  switch (type) {
    case TensorProto::INT64:
      v.ints.assign(t.int64_data().begin(), t.int64_data().end());
      break;
    // ONNX keeps UINT32 elements in uint64_data, not in int32_data as it does the narrower
    // integers.
    case TensorProto::UINT32:
      for (std::uint64_t x : t.uint64_data())
        v.ints.push_back(narrow(static_cast<std::int64_t>(x), type));
      break;
    case TensorProto::FLOAT:
      v.reals.assign(t.float_data().begin(), t.float_data().end());
      break;
    case TensorProto::DOUBLE:
      v.reals.assign(t.double_data().begin(), t.double_data().end());
      break;
    // INT32, INT16, INT8, UINT8, UINT16 and BOOL share int32_data, whose entries may exceed the
    // element type; `narrow` brings them into its range.
    default:
      for (std::int32_t x : t.int32_data()) v.ints.push_back(narrow(x, type));
      break;
  }
  // The typed fields carry their own length, which need not match the sizes. A tensor with sizes
  // but no data ends here too.
  if (v.count() != *n) return std::nullopt;
  return v;
}

// The reverse of `decode`: T must be the C++ type of `v.type`, because the bytes written are later
// read back by that type's width.
template <typename T>
void encode(const Value& v, std::string& raw) {
  raw.resize(v.count() * sizeof(T));
  for (std::size_t i = 0; i < v.count(); ++i) {
    const T x = v.real() ? static_cast<T>(v.reals[i]) : static_cast<T>(v.ints[i]);
    std::memcpy(raw.data() + i * sizeof(T), &x, sizeof(T));
  }
}

// Always writes raw_data, whatever form the value was read from. A scalar gets no dims, which ONNX
// reads as rank 0. Together with read_tensor this is a round trip for each carried type.
TensorProto write_tensor(const Value& v, const std::string& name) {
  TensorProto t;
  t.set_name(name);
  t.set_data_type(v.type);
  for (std::int64_t d : v.dims) t.add_dims(d);
  std::string& raw = *t.mutable_raw_data();
  switch (v.type) {
    case TensorProto::INT64:
      encode<std::int64_t>(v, raw);
      break;
    case TensorProto::INT32:
      encode<std::int32_t>(v, raw);
      break;
    case TensorProto::INT16:
      encode<std::int16_t>(v, raw);
      break;
    case TensorProto::INT8:
      encode<std::int8_t>(v, raw);
      break;
    case TensorProto::UINT16:
      encode<std::uint16_t>(v, raw);
      break;
    case TensorProto::UINT32:
      encode<std::uint32_t>(v, raw);
      break;
    case TensorProto::FLOAT:
      encode<float>(v, raw);
      break;
    case TensorProto::DOUBLE:
      encode<double>(v, raw);
      break;
    default:  // UINT8, BOOL
      encode<std::uint8_t>(v, raw);
      break;
  }
  return t;
}

// The pointer leads into the node itself, so it must not be used once the node is replaced or its
// attributes change.
const onnx::AttributeProto* attribute(const onnx::NodeProto& n, std::string_view name) {
  for (const auto& a : n.attribute())
    if (a.name() == name) return &a;
  return nullptr;
}

// An attribute of another type counts as absent and gives the fallback. For Cast the fallback 0 is
// UNDEFINED, which `cast` refuses.
std::int64_t int_attribute(const onnx::NodeProto& n, std::string_view name, std::int64_t fallback) {
  const auto* a = attribute(n, name);
  return a != nullptr && a->type() == onnx::AttributeProto::INT ? a->i() : fallback;
}

// An absent list and an empty one differ: nothing for the first, an empty Dims for the second.
// Slice and Transpose fill in their defaults only for the absent one.
std::optional<Dims> ints_attribute(const onnx::NodeProto& n, std::string_view name) {
  const auto* a = attribute(n, name);
  if (a == nullptr || a->type() != onnx::AttributeProto::INTS) return std::nullopt;
  return Dims(a->ints().begin(), a->ints().end());
}

// A Constant node's value, in any of its attribute forms.
Maybe constant_value(const onnx::NodeProto& n) {
  // Exactly one attribute is accepted, so there is no choice to make between two forms of value.
  if (n.attribute_size() != 1) return std::nullopt;
  const auto& a = n.attribute(0);
  if (a.name() == "value") return read_tensor(a.t());
  // A single number becomes a scalar with empty dims, while a list of one number becomes a tensor
  // of sizes [1]. Gather and Concat depend on that difference in rank.
  if (a.name() == "value_int") return Value{TensorProto::INT64, {}, {a.i()}, {}};
  if (a.name() == "value_ints")
    return Value{TensorProto::INT64, {a.ints_size()}, {a.ints().begin(), a.ints().end()}, {}};
  if (a.name() == "value_float")
    return Value{TensorProto::FLOAT, {}, {}, {static_cast<double>(a.f())}};
  if (a.name() == "value_floats") {
    Value v{TensorProto::FLOAT, {a.floats_size()}, {}, {}};
    for (float f : a.floats()) v.reals.push_back(f);
    return v;
  }
  // Other forms, such as strings and sparse tensors, have no Value.
  return std::nullopt;
}

// An axis in [-rank, rank) as a position, or nothing.
std::optional<std::size_t> axis_at(std::int64_t axis, std::size_t rank) {
  const auto r = static_cast<std::int64_t>(rank);
  // For rank 4 the axis -1 becomes 3, and 4 or -5 gives nothing. Rank 0 has no valid axis, which
  // is why a Gather or Concat on scalars is not folded.
  if (axis < -r || axis >= r) return std::nullopt;
  return static_cast<std::size_t>(axis < 0 ? axis + r : axis);
}

// Row-major steps between neighbours along each dimension: sizes [2, 3, 4] give [12, 4, 1]. A zero
// size makes the strides before it zero, so callers divide by a stride only inside a loop over
// elements, which an empty tensor never enters.
std::vector<std::size_t> strides_of(const Dims& dims) {
  std::vector<std::size_t> s(dims.size(), 1);
  for (std::size_t i = dims.size(); i-- > 1;) s[i - 1] = s[i] * static_cast<std::size_t>(dims[i]);
  return s;
}

// Sizes are lined up from the last dimension and missing leading ones count as 1, so [3, 1] with
// [4] gives [3, 4].
std::optional<Dims> broadcast(const Dims& a, const Dims& b) {
  Dims out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t x = i < out.size() - a.size() ? 1 : a[i - (out.size() - a.size())];
    const std::int64_t y = i < out.size() - b.size() ? 1 : b[i - (out.size() - b.size())];
    // Different sizes fit only when one of them is 1; a size of 0 fits 0 or 1 and no other.
    if (x != y && x != 1 && y != 1) return std::nullopt;
    // Taking `y` when `x` is 1 rather than the larger of the two lets 1 with 0 give 0, an empty
    // result.
    out[i] = x == 1 ? y : x;
  }
  return out;
}

// For each element of `out`, the element of a tensor of sizes `in`
// broadcast to it.
std::vector<std::size_t> broadcast_index(const Dims& out, const Dims& in) {
  const std::size_t n = element_count(out).value_or(0);
  const auto out_strides = strides_of(out);
  const auto in_strides = strides_of(in);
  // The number of leading dimensions `in` lacks. `out` must come from broadcasting `in`, otherwise
  // its rank could be smaller and this subtraction would wrap.
  const std::size_t lead = out.size() - in.size();
  std::vector<std::size_t> index(n);
  for (std::size_t e = 0; e < n; ++e) {
    std::size_t at = 0;
    for (std::size_t d = lead; d < out.size(); ++d) {
      // The coordinate of element `e` along `d`. With `out` as [2, 3], element 4 has coordinates 1
      // and 1.
      const std::size_t i = (e / out_strides[d]) % static_cast<std::size_t>(out[d]);
      // A dimension of size 1 is repeated, so its coordinate adds nothing. For element 4 of [2,
      // 3], an input of [2, 1] is read at 1 and an input of [3] also at 1.
      if (in[d - lead] != 1) at += i * in_strides[d - lead];
    }
    index[e] = at;
  }
  return index;
}

// An element-wise node over inputs broadcast together: `f` gets the
// elements' positions and writes the output's element, or fails.
Maybe elementwise(std::span<const Value* const> in, int out_type,
                  const std::function<bool(Value&, std::size_t, std::span<const std::size_t>)>& f) {
  // Empty sizes are those of a scalar, which broadcasts to anything, so the first input sets the
  // sizes and the others widen them.
  Dims dims;
  for (const Value* v : in) {
    auto b = broadcast(dims, v->dims);
    if (!b) return std::nullopt;
    dims = std::move(*b);
  }
  // Two inputs within the limit can broadcast above it: [2048, 1] with [1, 2048] would need 2^22
  // elements. The check comes before `make`, which would hand back no elements.
  if (!element_count(dims)) return std::nullopt;
  Value out = make(out_type, dims);
  std::vector<std::vector<std::size_t>> index;
  for (const Value* v : in) index.push_back(broadcast_index(dims, v->dims));
  std::vector<std::size_t> at(in.size());
  for (std::size_t e = 0; e < out.count(); ++e) {
    for (std::size_t i = 0; i < in.size(); ++i) at[i] = index[i][e];
    // One element that cannot be folded gives up the whole node, since a partly computed tensor
    // has no use. An empty output never calls `f`, so it folds without a test of its elements.
    if (!f(out, e, at)) return std::nullopt;
  }
  return out;
}

// The integer values of a one-dimensional (or scalar) integer input.
std::optional<Dims> int_list(const Value* v) {
  // A scalar passes as a list of one. Callers take the nothing for a missing or unsuitable input
  // as a reason not to fold.
  if (v == nullptr || v->real() || v->dims.size() > 1) return std::nullopt;
  return v->ints;
}

// The axes a node names by attribute (before opset 13) or by input 1.
std::optional<Dims> axes_of(const onnx::NodeProto& n, std::int64_t opset, std::int64_t since,
                            std::span<const Value* const> in) {
  // `since` is the first opset in which the axes are an input. From there on the attribute is
  // ignored, and nothing can mean either that no axes were given or that they are not an integer
  // list.
  if (opset < since) return ints_attribute(n, "axes");
  if (in.size() < 2 || in[1] == nullptr) return std::nullopt;
  return int_list(in[1]);
}

// Converts element by element into a fresh Value of type `to`, with sizes unchanged. A real
// element that does not fit the integer target makes the whole cast stay unfolded, while an
// integer element wraps.
Maybe cast(const Value& x, int to) {
  if (!carried(to)) return std::nullopt;
  Value out = make(to, x.dims);
  for (std::size_t i = 0; i < x.count(); ++i) {
    if (out.real()) {
      const double v = x.real() ? x.reals[i] : static_cast<double>(x.ints[i]);
      // The detour through float drops the digits a float cannot hold: the integer 16777217
      // becomes 16777216, and keeping it as a double would make later nodes compute with a value
      // that no FLOAT tensor contains.
      if (to == TensorProto::FLOAT)
        out.reals[i] = x.real() ? static_cast<double>(static_cast<float>(x.reals[i]))
                                : static_cast<double>(static_cast<float>(x.ints[i]));
      else
        out.reals[i] = v;
    } else if (x.real()) {
      const double v = x.reals[i];
      // Any nonzero number is true, so 0.5 becomes 1. This has to precede the truncation below,
      // which would turn it into 0.
      if (to == TensorProto::BOOL) {
        out.ints[i] = v != 0.0 ? 1 : 0;
        continue;
      }
      // Out of the target's range a float's conversion is undefined.
      if (!std::isfinite(v) || std::abs(v) >= 9.2e18) return std::nullopt;
      // The bound above lies just under 2^63, so this conversion is defined. It truncates toward
      // zero: -2.7 gives -2.
      const auto t = static_cast<std::int64_t>(v);
      // 300.0 to UINT8 would wrap to 44 and is refused here, unlike the integer 300 in the branch
      // below.
      if (narrow(t, to) != t) return std::nullopt;
      out.ints[i] = t;
    } else {
      out.ints[i] = narrow(x.ints[i], to);
    }
  }
  return out;
}

// Selects entries of `data` along one axis. The indices' sizes replace that axis in the result:
// data of sizes [4] with a scalar index gives a scalar, which is how one size is usually picked
// from a Shape.
Maybe gather(const Value& data, const Value& indices, std::int64_t axis_value) {
  if (indices.real() || indices.type == TensorProto::BOOL) return std::nullopt;
  const auto axis = axis_at(axis_value, data.dims.size());
  if (!axis) return std::nullopt;
  Dims dims(data.dims.begin(), data.dims.begin() + static_cast<std::ptrdiff_t>(*axis));
  dims.insert(dims.end(), indices.dims.begin(), indices.dims.end());
  dims.insert(dims.end(), data.dims.begin() + static_cast<std::ptrdiff_t>(*axis) + 1,
              data.dims.end());
  // Repeated indices can make the result larger than the data, so the limit has to be checked
  // again.
  if (!element_count(dims)) return std::nullopt;
  Value out = make(data.type, dims);
  const std::int64_t size = data.dims[*axis];
  // `inner` is the number of neighbouring elements copied for each index and `outer` the number of
  // times the index list is walked. Their product with the number of indices is the element count
  // of the result, which keeps `e` in range.
  std::size_t inner = 1;
  for (std::size_t d = *axis + 1; d < data.dims.size(); ++d)
    inner *= static_cast<std::size_t>(data.dims[d]);
  std::size_t outer = 1;
  for (std::size_t d = 0; d < *axis; ++d) outer *= static_cast<std::size_t>(data.dims[d]);
  std::size_t e = 0;
  for (std::size_t o = 0; o < outer; ++o)
    for (std::int64_t index : indices.ints) {
      if (index < -size || index >= size) return std::nullopt;
      // For a shape [2, 3, 224, 224] the index -1 becomes 3. With `outer` and `inner` both 1, the
      // element read is (0 * 4 + 3) * 1 + 0 = 3.
      const auto at = static_cast<std::size_t>(index < 0 ? index + size : index);
      for (std::size_t i = 0; i < inner; ++i, ++e) {
        const std::size_t from = (o * static_cast<std::size_t>(size) + at) * inner + i;
        if (out.real())
          out.reals[e] = data.reals[from];
        else
          out.ints[e] = data.ints[from];
      }
    }
  return out;
}

// Joins the inputs by interleaving blocks: for each position before the axis, a run of elements
// from each input in turn. Scalars have no axis to join along and are not folded.
Maybe concat(std::span<const Value* const> in, std::int64_t axis_value) {
  if (in.empty()) return std::nullopt;
  const Value& first = *in[0];
  const auto axis = axis_at(axis_value, first.dims.size());
  if (!axis) return std::nullopt;
  Dims dims = first.dims;
  // The axis starts from zero because the loop adds every input's size, the first one's included.
  dims[*axis] = 0;
  for (const Value* v : in) {
    // Types must match exactly, since the copy below picks `ints` or `reals` by the output's type
    // and reads the same vector from every input.
    if (v->type != first.type || v->dims.size() != first.dims.size()) return std::nullopt;
    for (std::size_t d = 0; d < dims.size(); ++d)
      if (d != *axis && v->dims[d] != first.dims[d]) return std::nullopt;
    dims[*axis] += v->dims[*axis];
  }
  if (!element_count(dims)) return std::nullopt;
  Value out = make(first.type, dims);
  std::size_t outer = 1;
  for (std::size_t d = 0; d < *axis; ++d) outer *= static_cast<std::size_t>(dims[d]);
  std::size_t e = 0;
  for (std::size_t o = 0; o < outer; ++o)
    for (const Value* v : in) {
      // Sizes [2, 1] and [2, 3] on axis 1 give [2, 4]: `outer` is 2, the blocks are 1 and 3, and
      // each output row takes one element and then three.
      const std::size_t block = outer == 0 ? 0 : v->count() / outer;
      for (std::size_t i = 0; i < block; ++i, ++e) {
        if (out.real())
          out.reals[e] = v->reals[o * block + i];
        else
          out.ints[e] = v->ints[o * block + i];
      }
    }
  return out;
}

// Reduces each sliced axis to a first position, a step and a count, then copies element by element
// through the strides. Axes that are not named keep position 0, step 1 and their full size.
Maybe slice(const Value& x, Dims starts, Dims ends, std::optional<Dims> axes,
            std::optional<Dims> steps) {
  const std::size_t rank = x.dims.size();
  // Without axes the n-th start and end belong to the n-th dimension; without steps each one is 1.
  if (!axes) {
    axes.emplace();
    for (std::size_t i = 0; i < starts.size(); ++i) axes->push_back(static_cast<std::int64_t>(i));
  }
  if (!steps) steps = Dims(starts.size(), 1);
  if (ends.size() != starts.size() || axes->size() != starts.size() ||
      steps->size() != starts.size())
    return std::nullopt;
  Dims first(rank, 0), step(rank, 1), dims = x.dims;
  std::set<std::size_t> seen;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto axis = axis_at((*axes)[i], rank);
    // An axis named twice, for instance as 1 and as -1 in rank 2, is refused, because the second
    // entry would overwrite the first.
    if (!axis || !seen.insert(*axis).second || (*steps)[i] == 0) return std::nullopt;
    const std::int64_t d = x.dims[*axis];
    const std::int64_t s = (*steps)[i];
    // A negative position counts from the end, once. What is still out of range after that is
    // clamped, so the usual very large end that means "to the end" becomes the size itself.
    std::int64_t b = starts[i] < 0 ? starts[i] + d : starts[i];
    std::int64_t e = ends[i] < 0 ? ends[i] + d : ends[i];
    std::int64_t n = 0;
    if (s > 0) {
      b = std::clamp<std::int64_t>(b, 0, d);
      e = std::clamp<std::int64_t>(e, 0, d);
      // The division rounds up: from 2 to 9 by 3 gives (7 + 2) / 3 = 3 elements, at 2, 5 and 8.
      n = e > b ? (e - b + s - 1) / s : 0;
    } else {
      b = std::clamp<std::int64_t>(b, 0, d - 1);
      // Walking backwards, the end is exclusive as well, so -1 has to stay possible for position 0
      // to be included.
      e = std::clamp<std::int64_t>(e, -1, d - 1);
      // From 4 down to -1 by -2 gives (4 + 1 + 2 - 1) / 2 = 3 elements, at 4, 2 and 0.
      n = b > e ? (b - e - s - 1) / -s : 0;
    }
    first[*axis] = b;
    step[*axis] = s;
    dims[*axis] = n;
  }
  Value out = make(x.type, dims);
  const auto in_strides = strides_of(x.dims);
  const auto out_strides = strides_of(dims);
  for (std::size_t e = 0; e < out.count(); ++e) {
    std::size_t from = 0;
    for (std::size_t d = 0; d < rank; ++d) {
      const auto i =
          static_cast<std::int64_t>((e / out_strides[d]) % static_cast<std::size_t>(dims[d]));
      // `step` may be negative, so the position is worked out in signed numbers. The count above
      // keeps it within the input's axis before it is converted.
      from += static_cast<std::size_t>(first[d] + i * step[d]) * in_strides[d];
    }
    if (out.real())
      out.reals[e] = x.reals[from];
    else
      out.ints[e] = x.ints[from];
  }
  return out;
}

// Changes only the sizes, never the elements or their order. `x` is taken by value so that its
// elements can be returned with the new sizes.
Maybe reshaped(Value x, const Dims& shape, bool allow_zero) {
  Dims dims;
  std::optional<std::size_t> inferred;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::int64_t d = shape[i];
    // A 0 copies the input's size at the same position, so it needs such a position to exist. With
    // `allow_zero` it falls through the other branches and stays a real size of 0.
    if (d == 0 && !allow_zero) {
      if (i >= x.dims.size()) return std::nullopt;
      d = x.dims[i];
    } else if (d == -1) {
      // Only one size can be worked out from the others. It stands as 1 for now, so that the
      // product below covers the known sizes alone.
      if (inferred) return std::nullopt;
      inferred = i;
      d = 1;
    } else if (d < 0) {
      return std::nullopt;
    }
    dims.push_back(d);
  }
  const auto known = element_count(dims);
  if (!known) return std::nullopt;
  if (inferred) {
    // With a product of 0 the missing size could be anything, and a remainder means that the
    // elements do not fill the shape.
    if (*known == 0 || x.count() % *known != 0) return std::nullopt;
    // An input of [2, 3, 4] reshaped to [0, -1] has a known product of 2, so the missing size is
    // 24 / 2 = 12 and the result is [2, 12].
    dims[*inferred] = static_cast<std::int64_t>(x.count() / *known);
  } else if (*known != x.count()) {
    return std::nullopt;
  }
  x.dims = std::move(dims);
  return x;
}

// BOOL travels as an integer in a Value but has no arithmetic, so 1 + 1 never reaches `narrow`.
bool arithmetic_type(int t) {
  return integer_type(t) && t != TensorProto::BOOL;
}

// Integer arithmetic wraps as in the type's width; what would be undefined
// (a division by zero, the lowest value divided by -1) is not folded.
Maybe integer_binary(const std::string& op, const Value& a, const Value& b) {
  if (a.type != b.type || !arithmetic_type(a.type)) return std::nullopt;
  const Value* in[] = {&a, &b};
  return elementwise(in, a.type, [&](Value& out, std::size_t e, std::span<const std::size_t> at) {
    const std::int64_t x = a.ints[at[0]];
    const std::int64_t y = b.ints[at[1]];
    // Unsigned addition, subtraction and multiplication wrap by definition, where a signed
    // overflow would be undefined.
    const auto ux = static_cast<std::uint64_t>(x);
    const auto uy = static_cast<std::uint64_t>(y);
    std::int64_t r = 0;
    if (op == "Add") {
      r = static_cast<std::int64_t>(ux + uy);
    } else if (op == "Sub") {
      r = static_cast<std::int64_t>(ux - uy);
    } else if (op == "Mul") {
      r = static_cast<std::int64_t>(ux * uy);
    } else if (op == "Div") {
      if (y == 0 || (y == -1 && x == std::numeric_limits<std::int64_t>::min())) return false;
      r = x / y;
      // In the narrower types the lowest value divided by -1 leaves the range: -128 / -1 is 128,
      // which INT8 cannot hold.
      if (narrow(r, a.type) != r) return false;
    } else if (op == "Min") {
      r = std::min(x, y);
    } else {
      r = std::max(x, y);
    }
    // INT8 100 + 100 is 200 in 64 bits and becomes -56 here, as it would in the type's own width.
    out.ints[e] = narrow(r, a.type);
    return true;
  });
}

// Floating-point arithmetic in the tensor's own precision, each operation
// rounded once as ONNX Runtime's CPU kernels round it (IEEE operations, no
// fused multiply-add: the build turns contraction off). A NaN result is
// not folded: which NaN comes out differs by instruction.
template <typename T>
bool real_result(Value& out, std::size_t e, T r) {
  // Infinities pass: 1 / 0 is folded, while 0 / 0 gives up the node through the false returned
  // here.
  if (std::isnan(r)) return false;
  out.reals[e] = static_cast<double>(r);
  return true;
}

template <typename T>
bool real_operation(const std::string& op, Value& out, std::size_t e, T x, T y) {
  if (op == "Add") return real_result<T>(out, e, x + y);
  if (op == "Sub") return real_result<T>(out, e, x - y);
  if (op == "Mul") return real_result<T>(out, e, x * y);
  // Any name other than the three above divides, so callers must pass only Add, Sub, Mul or Div.
  return real_result<T>(out, e, x / y);
}

// The elements are stored as doubles, so a FLOAT pair goes back to float before the operation.
// Computing in double and rounding afterwards would be a different calculation from the float one.
Maybe real_binary(const std::string& op, const Value& a, const Value& b) {
  if (a.type != b.type || !a.real()) return std::nullopt;
  const Value* in[] = {&a, &b};
  return elementwise(in, a.type, [&](Value& out, std::size_t e, std::span<const std::size_t> at) {
    if (a.type == TensorProto::FLOAT)
      return real_operation<float>(op, out, e, static_cast<float>(a.reals[at[0]]),
                                   static_cast<float>(b.reals[at[1]]));
    return real_operation<double>(op, out, e, a.reals[at[0]], b.reals[at[1]]);
  });
}

// Pow of a floating-point base, as ONNX Runtime's kernel computes it: a
// one-element exponent of 2 or 3 as products (x * x, x * x * x), any other
// through std::pow with the exponent's own type, so that a float base with
// a float exponent rounds once in float and one with a double or integer
// exponent is computed in double and then rounded to float.
Maybe real_power(const Value& base, const Value& exponent) {
  if (!base.real() || exponent.type == TensorProto::BOOL ||
      (!exponent.real() && exponent.type != TensorProto::INT32 &&
       exponent.type != TensorProto::INT64))
    return std::nullopt;
  // Taken from the exponent tensor itself, not from the broadcast result: an exponent of [2, 2]
  // goes through std::pow for both elements, even though each of them is 2.
  const bool scalar = exponent.count() == 1;
  const bool narrow_base = base.type == TensorProto::FLOAT;
  const bool float_exponent = exponent.type == TensorProto::FLOAT;
  const Value* in[] = {&base, &exponent};
  return elementwise(
      in, base.type, [&](Value& out, std::size_t e, std::span<const std::size_t> at) {
        const double y =
            exponent.real() ? exponent.reals[at[1]] : static_cast<double>(exponent.ints[at[1]]);
        if (narrow_base) {
          const auto x = static_cast<float>(base.reals[at[0]]);
          if (scalar && y == 2.0) return real_result<float>(out, e, x * x);
          if (scalar && y == 3.0) return real_result<float>(out, e, x * x * x);
          const float r = float_exponent ? std::pow(x, static_cast<float>(y))
                                         : static_cast<float>(std::pow(static_cast<double>(x), y));
          return real_result<float>(out, e, r);
        }
        const double x = base.reals[at[0]];
        if (scalar && y == 2.0) return real_result<double>(out, e, x * x);
        if (scalar && y == 3.0) return real_result<double>(out, e, x * x * x);
        return real_result<double>(out, e, std::pow(x, y));
      });
}

// The element-wise floating-point functions whose results are exact or
// correctly rounded: the same bits from every correct implementation.
template <typename T>
bool real_function(const std::string& op, Value& out, std::size_t e, T v) {
  // The name must be one of those `evaluate` sends here, since anything unlisted is rounded.
  if (op == "Neg") return real_result<T>(out, e, -v);
  if (op == "Abs") return real_result<T>(out, e, std::fabs(v));
  if (op == "Sqrt") return real_result<T>(out, e, std::sqrt(v));
  if (op == "Reciprocal") return real_result<T>(out, e, T{1} / v);
  if (op == "Floor") return real_result<T>(out, e, std::floor(v));
  if (op == "Ceil") return real_result<T>(out, e, std::ceil(v));
  // Round: halves to even, the rounding mode in force.
  return real_result<T>(out, e, std::nearbyint(v));
}

// Starts from a copy of the input, which gives the result its type and sizes, and overwrites each
// element. One NaN, such as the square root of -1, leaves the whole node unfolded.
Maybe real_unary(const std::string& op, const Value& x) {
  if (!x.real()) return std::nullopt;
  Value out = x;
  for (std::size_t e = 0; e < out.reals.size(); ++e) {
    const bool ok = x.type == TensorProto::FLOAT
                        ? real_function<float>(op, out, e, static_cast<float>(x.reals[e]))
                        : real_function<double>(op, out, e, x.reals[e]);
    if (!ok) return std::nullopt;
  }
  return out;
}

// The result is BOOL whatever the inputs are, so it is written to `ints` even when `reals` are
// compared. Equal types also mean that `a.real()` answers for both sides in the choices below.
Maybe comparison(const std::string& op, const Value& a, const Value& b) {
  if (a.type != b.type) return std::nullopt;
  const Value* in[] = {&a, &b};
  return elementwise(in, TensorProto::BOOL,
                     [&](Value& out, std::size_t e, std::span<const std::size_t> at) {
                       // Only the vector that the type uses has elements. The zeros stand in for
                       // the other one, which would be indexed past its end.
                       const double x = a.real() ? a.reals[at[0]] : 0.0;
                       const double y = b.real() ? b.reals[at[1]] : 0.0;
                       const std::int64_t i = a.real() ? 0 : a.ints[at[0]];
                       const std::int64_t j = b.real() ? 0 : b.ints[at[1]];
                       bool r = false;
                       if (op == "Equal")
                         r = a.real() ? x == y : i == j;
                       else if (op == "Less")
                         r = a.real() ? x < y : i < j;
                       else if (op == "Greater")
                         r = a.real() ? x > y : i > j;
                       else if (op == "LessOrEqual")
                         r = a.real() ? x <= y : i <= j;
                       else
                         r = a.real() ? x >= y : i >= j;
                       out.ints[e] = r ? 1 : 0;
                       return true;
                     });
}

Maybe logical(const std::string& op, const Value& a, const Value& b) {
  if (a.type != TensorProto::BOOL || b.type != TensorProto::BOOL) return std::nullopt;
  const Value* in[] = {&a, &b};
  return elementwise(in, TensorProto::BOOL,
                     [&](Value& out, std::size_t e, std::span<const std::size_t> at) {
                       const bool x = a.ints[at[0]] != 0, y = b.ints[at[1]] != 0;
                       // Xor is the last case: two booleans differ exactly when one of them alone
                       // is true.
                       out.ints[e] = (op == "And" ? x && y : op == "Or" ? x || y : x != y) ? 1 : 0;
                       return true;
                     });
}

// All three inputs broadcast together, so the condition may have fewer dimensions than the values.
// Both branches must already be known, even when the condition picks only one of them.
Maybe where(const Value& c, const Value& x, const Value& y) {
  if (c.type != TensorProto::BOOL || x.type != y.type) return std::nullopt;
  const Value* in[] = {&c, &x, &y};
  return elementwise(in, x.type, [&](Value& out, std::size_t e, std::span<const std::size_t> at) {
    const Value& from = c.ints[at[0]] != 0 ? x : y;
    // Each input has its own position for the same output element, so the position has to be
    // chosen along with the tensor.
    const std::size_t i = c.ints[at[0]] != 0 ? at[1] : at[2];
    if (out.real())
      out.reals[e] = from.reals[i];
    else
      out.ints[e] = from.ints[i];
    return true;
  });
}

Maybe range(const Value& start, const Value& limit, const Value& delta) {
  // Floating-point ranges accumulate their rounding at run time: not folded.
  if (!arithmetic_type(start.type) || limit.type != start.type || delta.type != start.type ||
      start.count() != 1 || limit.count() != 1 || delta.count() != 1)
    return std::nullopt;
  const std::int64_t s = start.ints[0], l = limit.ints[0], d = delta.ints[0];
  // A zero step would divide by zero below.
  if (d == 0) return std::nullopt;
  // Bounds of sizes and positions: the difference below cannot overflow.
  constexpr std::int64_t kBound = std::int64_t{1} << 61;
  if (std::abs(s) > kBound || std::abs(l) > kBound || std::abs(d) > kBound) return std::nullopt;
  const std::int64_t diff = l - s;
  // Stays 0 when the step points away from the limit, which gives an empty tensor of sizes [0].
  std::int64_t n = 0;
  // Rounds up because the limit is exclusive: 2 to 9 by 3 gives (7 + 3 - 1) / 3 = 3, the values 2,
  // 5 and 8. The next line does the same downwards, so 9 to 2 by -3 gives 9, 6 and 3.
  if (d > 0 && diff > 0) n = (diff + d - 1) / d;
  if (d < 0 && diff < 0) n = (-diff - d - 1) / -d;
  if (static_cast<std::uint64_t>(n) > kMostElements) return std::nullopt;
  Value out = make(start.type, {static_cast<std::int64_t>(n)});
  for (std::size_t i = 0; i < out.count(); ++i)
    out.ints[i] = narrow(s + static_cast<std::int64_t>(i) * d, start.type);
  return out;
}

Maybe expand(const Value& x, const Dims& shape) {
  // The broadcast goes both ways: a 1 in `shape` keeps the input's larger size, so [3, 1] expanded
  // to [1, 4] gives [3, 4]. A negative size does not survive the element count that follows.
  auto dims = broadcast(x.dims, shape);
  if (!dims || !element_count(*dims)) return std::nullopt;
  Value out = make(x.type, *dims);
  const auto index = broadcast_index(*dims, x.dims);
  for (std::size_t e = 0; e < out.count(); ++e) {
    if (out.real())
      out.reals[e] = x.reals[index[e]];
    else
      out.ints[e] = x.ints[index[e]];
  }
  return out;
}

// Output dimension `d` is input dimension `perm[d]`: sizes [2, 3, 4] with [2, 0, 1] give [4, 2,
// 3]. The element count stays the same, so no limit check is needed.
Maybe transpose(const Value& x, std::optional<Dims> perm) {
  const std::size_t rank = x.dims.size();
  // Without a permutation the dimensions are reversed.
  if (!perm) {
    perm.emplace();
    for (std::size_t d = rank; d-- > 0;) perm->push_back(static_cast<std::int64_t>(d));
  }
  if (perm->size() != rank) return std::nullopt;
  std::vector<bool> seen(rank, false);
  Dims dims;
  for (std::int64_t p : *perm) {
    // Together with the length test, refusing repeats and positions out of range makes this a true
    // permutation, so every input stride is used once.
    if (p < 0 || static_cast<std::size_t>(p) >= rank || seen[static_cast<std::size_t>(p)])
      return std::nullopt;
    seen[static_cast<std::size_t>(p)] = true;
    dims.push_back(x.dims[static_cast<std::size_t>(p)]);
  }
  Value out = make(x.type, dims);
  const auto in_strides = strides_of(x.dims);
  const auto out_strides = strides_of(dims);
  for (std::size_t e = 0; e < out.count(); ++e) {
    std::size_t from = 0;
    for (std::size_t d = 0; d < rank; ++d) {
      const std::size_t i = (e / out_strides[d]) % static_cast<std::size_t>(dims[d]);
      from += i * in_strides[static_cast<std::size_t>((*perm)[d])];
    }
    if (out.real())
      out.reals[e] = x.reals[from];
    else
      out.ints[e] = x.ints[from];
  }
  return out;
}

// The fixed sizes of `name`, from the inferred value infos and the known
// values.
using SizesOf = std::function<std::optional<Dims>(const std::string&)>;

// Dispatches on the operator name and returns the node's value, or nothing when it cannot be
// folded. `in` runs parallel to the node's inputs, with null for an omitted or unknown one; for
// Shape and Size it may be empty, as they use `sizes_of` alone. It changes neither the node nor
// the graph.
Maybe evaluate(const onnx::NodeProto& n, std::int64_t opset, std::span<const Value* const> in,
               const SizesOf& sizes_of) {
  const std::string& op = n.op_type();
  // Handled before the test for known inputs, because the sizes of a tensor can be fixed while its
  // elements are only computed at run time.
  if (op == "Shape" || op == "Size") {
    if (n.input_size() < 1) return std::nullopt;
    const auto sizes = sizes_of(n.input(0));
    if (!sizes) return std::nullopt;
    if (op == "Size") {
      std::int64_t count = 1;
      for (std::int64_t d : *sizes) count *= d;
      return Value{TensorProto::INT64, {}, {count}, {}};
    }
    const auto rank = static_cast<std::int64_t>(sizes->size());
    std::int64_t start = opset >= 15 ? int_attribute(n, "start", 0) : 0;
    std::int64_t end = opset >= 15 ? int_attribute(n, "end", rank) : rank;
    // With rank 4 a start of -2 becomes 2, so only the last two sizes are returned. Clamping lets
    // positions out of range pass, and the larger of start and end keeps a reversed pair empty.
    start = std::clamp<std::int64_t>(start < 0 ? start + rank : start, 0, rank);
    end = std::clamp<std::int64_t>(end < 0 ? end + rank : end, 0, rank);
    Dims part(sizes->begin() + start, sizes->begin() + std::max(start, end));
    return Value{TensorProto::INT64, {static_cast<std::int64_t>(part.size())}, part, {}};
  }
  // Every other node folds when all its inputs are known.
  for (int i = 0; i < n.input_size(); ++i)
    if (!n.input(i).empty() && (static_cast<std::size_t>(i) >= in.size() || in[i] == nullptr))
      return std::nullopt;
  // Omitted trailing inputs and those left out by an empty name both read as null, so optional
  // inputs need just one test.
  auto at = [&](std::size_t i) -> const Value* { return i < in.size() ? in[i] : nullptr; };
  if (in.empty() || in[0] == nullptr) return std::nullopt;
  if (op == "Identity") return *in[0];
  if (op == "Cast") return cast(*in[0], static_cast<int>(int_attribute(n, "to", 0)));
  if (op == "Gather" && at(1) != nullptr)
    return gather(*in[0], *in[1], int_attribute(n, "axis", 0));
  if (op == "Concat") return concat(in, int_attribute(n, "axis", 0));
  if (op == "Transpose") return transpose(*in[0], ints_attribute(n, "perm"));
  if (op == "Unsqueeze") {
    auto axes = axes_of(n, opset, 13, in);
    if (!axes) return std::nullopt;
    // The axes refer to positions in the result, so the rank includes the new dimensions: [3, 4]
    // with axes 0 and -1 has rank 4 and becomes [1, 3, 4, 1].
    const std::size_t rank = in[0]->dims.size() + axes->size();
    std::vector<bool> added(rank, false);
    for (std::int64_t a : *axes) {
      const auto axis = axis_at(a, rank);
      if (!axis || added[*axis]) return std::nullopt;
      added[*axis] = true;
    }
    Value out = *in[0];
    out.dims.clear();
    std::size_t from = 0;
    // `from` moves only over dimensions that are not new. Axes were checked for repeats, so
    // exactly the input's rank of positions remains for it.
    for (std::size_t d = 0; d < rank; ++d) out.dims.push_back(added[d] ? 1 : in[0]->dims[from++]);
    return out;
  }
  if (op == "Squeeze") {
    auto axes = axes_of(n, opset, 13, in);
    const std::size_t rank = in[0]->dims.size();
    std::vector<bool> removed(rank, false);
    // With no axes every dimension of size 1 goes, so [1, 3, 1] becomes [3].
    if (!axes || axes->empty()) {
      for (std::size_t d = 0; d < rank; ++d) removed[d] = in[0]->dims[d] == 1;
    } else {
      for (std::int64_t a : *axes) {
        const auto axis = axis_at(a, rank);
        // A named dimension must have size 1, otherwise dropping it would lose elements from the
        // sizes.
        if (!axis || in[0]->dims[*axis] != 1) return std::nullopt;
        removed[*axis] = true;
      }
    }
    Value out = *in[0];
    out.dims.clear();
    for (std::size_t d = 0; d < rank; ++d)
      if (!removed[d]) out.dims.push_back(in[0]->dims[d]);
    return out;
  }
  if (op == "Slice") {
    // Before opset 10 the bounds are attributes and there are no steps; afterwards they are inputs
    // 1 to 4.
    if (opset < 10) {
      auto starts = ints_attribute(n, "starts");
      auto ends = ints_attribute(n, "ends");
      if (!starts || !ends) return std::nullopt;
      return slice(*in[0], *starts, *ends, ints_attribute(n, "axes"), std::nullopt);
    }
    auto starts = int_list(at(1));
    auto ends = int_list(at(2));
    if (!starts || !ends) return std::nullopt;
    std::optional<Dims> axes, steps;
    // An input that is given but is not an integer list must stop the folding. Passing it on as
    // absent would slice with the default axes or steps.
    if (at(3) != nullptr && !(axes = int_list(at(3)))) return std::nullopt;
    if (at(4) != nullptr && !(steps = int_list(at(4)))) return std::nullopt;
    return slice(*in[0], *starts, *ends, axes, steps);
  }
  // Before opset 5 the shape is an attribute, and such a node is left as it is.
  if (op == "Reshape" && opset >= 5) {
    auto shape = int_list(at(1));
    if (!shape) return std::nullopt;
    return reshaped(*in[0], *shape, opset >= 14 && int_attribute(n, "allowzero", 0) != 0);
  }
  if (op == "Expand") {
    auto shape = int_list(at(1));
    if (!shape) return std::nullopt;
    return expand(*in[0], *shape);
  }
  if (op == "ConstantOfShape") {
    auto shape = int_list(at(0));
    // An empty shape list is valid and gives a scalar of one element. The limit is checked here
    // because `shape` is free to ask for any size.
    if (!shape || !element_count(*shape)) return std::nullopt;
    // Without a `value` attribute the fill is a FLOAT zero; with one, the attribute also decides
    // the output's type.
    Value fill{TensorProto::FLOAT, {1}, {}, {0.0}};
    if (const auto* a = attribute(n, "value"); a != nullptr) {
      auto v = read_tensor(a->t());
      if (!v || v->count() != 1) return std::nullopt;
      fill = std::move(*v);
    }
    Value out = make(fill.type, *shape);
    if (out.real())
      std::fill(out.reals.begin(), out.reals.end(), fill.reals[0]);
    else
      std::fill(out.ints.begin(), out.ints.end(), fill.ints[0]);
    return out;
  }
  if (op == "Range" && at(0) != nullptr && at(1) != nullptr && at(2) != nullptr)
    return range(*in[0], *in[1], *in[2]);
  if ((op == "Add" || op == "Sub" || op == "Mul" || op == "Div") && at(1) != nullptr)
    return in[0]->real() ? real_binary(op, *in[0], *in[1]) : integer_binary(op, *in[0], *in[1]);
  if (op == "Pow" && at(1) != nullptr) return real_power(*in[0], *in[1]);
  if (op == "Sqrt" || op == "Reciprocal" || op == "Floor" || op == "Ceil" || op == "Round" ||
      ((op == "Neg" || op == "Abs") && in[0]->real()))
    return real_unary(op, *in[0]);
  if ((op == "Min" || op == "Max") && !in.empty()) {
    // Folds the inputs from the left, two at a time, each step broadcasting with the result so
    // far. One pair that does not fold ends the loop with nothing.
    Maybe acc = *in[0];
    for (std::size_t i = 1; i < in.size() && acc; ++i) acc = integer_binary(op, *acc, *in[i]);
    // A single input never passes through integer_binary, so its type is tested here;
    // floating-point and BOOL inputs stay unfolded.
    if (acc && !arithmetic_type(acc->type)) return std::nullopt;
    return acc;
  }
  if ((op == "Neg" || op == "Abs") && arithmetic_type(in[0]->type)) {
    Value out = *in[0];
    // The negation is done unsigned, so the lowest value wraps to itself without overflowing: INT8
    // -128 becomes 128 and `narrow` makes it -128 again. Abs negates only the negative elements.
    for (auto& v : out.ints)
      v = narrow(
          op == "Neg" || v < 0 ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v)) : v,
          out.type);
    return out;
  }
  if ((op == "Equal" || op == "Less" || op == "Greater" || op == "LessOrEqual" ||
       op == "GreaterOrEqual") &&
      at(1) != nullptr)
    return comparison(op, *in[0], *in[1]);
  if ((op == "And" || op == "Or" || op == "Xor") && at(1) != nullptr)
    return logical(op, *in[0], *in[1]);
  if (op == "Not" && in[0]->type == TensorProto::BOOL) {
    Value out = *in[0];
    for (auto& v : out.ints) v = v != 0 ? 0 : 1;
    return out;
  }
  if (op == "Where" && at(1) != nullptr && at(2) != nullptr) return where(*in[0], *in[1], *in[2]);
  return std::nullopt;
}

// The version decides whether axes, bounds and shapes are read from attributes or inputs. A model
// that does not import the default domain is treated as opset 1.
std::int64_t default_opset(const onnx::ModelProto& m) {
  for (const auto& o : m.opset_import())
    if (o.domain().empty() || o.domain() == "ai.onnx") return o.version();
  return 1;
}

// A scalar gives an empty Dims, which differs from nothing, the answer for an unknown rank. One
// symbolic dimension is enough to give nothing for the whole tensor.
std::optional<Dims> fixed_sizes(const onnx::ValueInfoProto& v) {
  if (!v.type().has_tensor_type() || !v.type().tensor_type().has_shape()) return std::nullopt;
  Dims dims;
  for (const auto& d : v.type().tensor_type().shape().dim()) {
    if (!d.has_dim_value() || d.dim_value() < 0) return std::nullopt;
    dims.push_back(d.dim_value());
  }
  return dims;
}

// One round: folds what the current sizes and values allow, returns how
// many nodes it folded.
std::size_t fold_round(onnx::GraphProto& g, std::int64_t opset) {
  std::unordered_map<std::string, Dims> sizes;
  for (const auto* list : {&g.input(), &g.value_info(), &g.output()})
    for (const auto& v : *list)
      if (auto d = fixed_sizes(v)) sizes.emplace(v.name(), std::move(*d));
  std::unordered_map<std::string, const TensorProto*> initializers;
  for (const auto& t : g.initializer()) {
    initializers.emplace(t.name(), &t);
    // An initializer's own sizes replace what a graph input or value description of the same name
    // says.
    sizes.insert_or_assign(t.name(), Dims(t.dims().begin(), t.dims().end()));
  }
  std::unordered_map<std::string, Maybe> values;
  // Initializers are decoded on first use and kept, also when decoding failed, so none is decoded
  // twice in a round. The pointers stay valid while more values are added, because an
  // unordered_map does not move its elements when it grows.
  auto value_of = [&](const std::string& name) -> const Value* {
    auto v = values.find(name);
    if (v == values.end()) {
      auto init = initializers.find(name);
      if (init == initializers.end()) return nullptr;
      v = values.emplace(name, read_tensor(*init->second)).first;
    }
    return v->second ? &*v->second : nullptr;
  };
  SizesOf sizes_of = [&](const std::string& name) -> std::optional<Dims> {
    // A value already folded in this round comes first: the descriptions were inferred before the
    // folding began and may lack its sizes.
    if (auto v = values.find(name); v != values.end() && v->second) return v->second->dims;
    if (auto s = sizes.find(name); s != sizes.end()) return s->second;
    return std::nullopt;
  };

  // A model's output stays computed: the program returns no constants.
  std::set<std::string> outputs;
  for (const auto& out : g.output()) outputs.insert(out.name());
  std::size_t folded = 0;
  for (int i = 0; i < g.node_size(); ++i) {
    onnx::NodeProto& node = *g.mutable_node(i);
    // An operator of another domain can share a name with a standard one and compute something
    // else.
    if (!node.domain().empty() && node.domain() != "ai.onnx") continue;
    if (node.output_size() != 1 || node.output(0).empty() || outputs.contains(node.output(0)))
      continue;
    if (node.op_type() == "Constant") {
      // Makes an existing Constant readable for later nodes. An unreadable one is recorded as
      // well, as nothing, and the `known` test below then skips its readers.
      values.emplace(node.output(0), constant_value(node));
      continue;
    }
    // Only a node whose every input is known folds (a Shape or Size reads
    // sizes alone): the constant inputs of the others, a model's weights
    // read by its MatMuls, are not decoded (every round, for nothing).
    const bool sizes_alone = node.op_type() == "Shape" || node.op_type() == "Size";
    const bool known =
        sizes_alone || std::ranges::all_of(node.input(), [&](const std::string& name) {
          if (name.empty()) return true;
          const auto v = values.find(name);
          // For an initializer being present is enough at this point. If it turns out not to be
          // decodable, value_of gives null and `evaluate` returns nothing.
          return v != values.end() ? v->second.has_value() : initializers.contains(name);
        });
    if (!known) continue;
    std::vector<const Value*> in;
    if (!sizes_alone)
      for (const auto& name : node.input()) in.push_back(name.empty() ? nullptr : value_of(name));
    Maybe result;
    try {
      result = evaluate(node, opset, in, sizes_of);
    } catch (const std::bad_alloc&) {
      // Running out of memory while folding one node only leaves that node as it is; other
      // exceptions pass through.
      result.reset();
    }
    // The last guard before writing: a value above the limit, or with a different number of
    // elements than its sizes call for, never becomes a tensor in the model.
    if (!result || !element_count(result->dims) || *element_count(result->dims) != result->count())
      continue;
    onnx::NodeProto constant;
    constant.set_name(node.name());
    constant.set_op_type("Constant");
    // The Constant takes over the output's name, so the nodes reading it need no change. Nodes
    // that fed the old one are not removed here.
    constant.add_output(node.output(0));
    auto* a = constant.add_attribute();
    a->set_name("value");
    a->set_type(onnx::AttributeProto::TENSOR);
    *a->mutable_t() = write_tensor(*result, node.output(0));
    // Stored under the output's name at once, so a chain such as Shape, Gather, Unsqueeze and
    // Concat folds in one pass when the nodes are in order. The tensor above has to be written
    // first, as the value is moved away here.
    values.insert_or_assign(node.output(0), std::move(result));
    node = std::move(constant);
    ++folded;
  }
  return folded;
}

// Sizes the ONNX library leaves unknown where the operator's rule is plain:
// a Squeeze without axes (every dimension of size 1 goes) and a Transpose of
// a scalar. Each is added to `sized` as a value description (a model
// output's to the output itself), in node order, so a later node of the
// kind sees an earlier one's result; returns how many were added.
std::size_t complete_sizes(onnx::GraphProto& g, std::int64_t opset,
                           google::protobuf::RepeatedPtrField<onnx::ValueInfoProto>& sized) {
  std::unordered_map<std::string, const onnx::TypeProto*> types;
  for (const auto* list : {&g.input(), &g.value_info(), &g.output()})
    for (const auto& v : *list)
      if (fixed_sizes(v)) types.emplace(v.name(), &v.type());
  // Sizes completed in earlier rounds count as known, so they are not added a second time.
  for (const auto& v : sized) types.emplace(v.name(), &v.type());
  std::size_t added = 0;
  for (const auto& node : g.node()) {
    // A node whose output already has fixed sizes is skipped, which lets the count returned reach
    // zero and the rounds in fold_constants end.
    if ((!node.domain().empty() && node.domain() != "ai.onnx") || node.output_size() != 1 ||
        node.input_size() < 1 || types.contains(node.output(0)))
      continue;
    const auto in = types.find(node.input(0));
    if (in == types.end()) continue;
    const auto& in_shape = in->second->tensor_type().shape();
    onnx::TypeProto out;
    out.mutable_tensor_type()->set_elem_type(in->second->tensor_type().elem_type());
    auto* shape = out.mutable_tensor_type()->mutable_shape();
    if (node.op_type() == "Squeeze") {
      // Axes became an input with opset 13; before that only the attribute counts. With axes
      // present the result is not the plain rule handled here.
      const bool axes = opset < 13 ? attribute(node, "axes") != nullptr
                                   : node.input_size() > 1 && !node.input(1).empty();
      if (axes) continue;
      // Sizes [1, 3, 1, 5] become [3, 5]. The dimensions all have fixed values, because only such
      // types were entered in `types`.
      for (const auto& d : in_shape.dim())
        if (d.dim_value() != 1) *shape->add_dim() = d;
    } else if (node.op_type() == "Transpose") {
      // The transpose of a scalar is a scalar, so the empty shape made above is already the
      // result.
      if (in_shape.dim_size() != 0) continue;
    } else {
      continue;
    }
    const auto output =
        std::find_if(g.mutable_output()->begin(), g.mutable_output()->end(),
                     [&](const onnx::ValueInfoProto& v) { return v.name() == node.output(0); });
    // A graph output is described in the graph's own output list, where the new type replaces one
    // without fixed sizes; any other tensor gets a new entry in `sized`.
    onnx::ValueInfoProto& v = output != g.mutable_output()->end() ? *output : *sized.Add();
    v.set_name(node.output(0));
    *v.mutable_type() = std::move(out);
    // The pointer outlives later additions to `sized`, since a repeated field of messages keeps
    // each message at its own address.
    types.emplace(v.name(), &v.type());
    ++added;
  }
  return added;
}

// Gives each Constant written as plain numbers (value_int, value_ints,
// value_float, value_floats) its tensor form: the ONNX library's data
// propagation and the placement read a Constant's `value` alone, so a
// Reshape to a `value_ints` shape had no known size.
void tensor_form_constants(onnx::GraphProto& g) {
  for (auto& node : *g.mutable_node()) {
    if (node.op_type() != "Constant" || (!node.domain().empty() && node.domain() != "ai.onnx") ||
        node.output_size() != 1 || node.attribute_size() != 1 ||
        node.attribute(0).name() == "value")
      continue;
    const Maybe v = constant_value(node);
    // A form without a Value, such as a string, keeps its attribute unchanged.
    if (!v) continue;
    auto* a = node.mutable_attribute(0);
    // The value was read into `v` beforehand, because clearing the attribute drops the numbers
    // along with the old name and type.
    a->Clear();
    a->set_name("value");
    a->set_type(onnx::AttributeProto::TENSOR);
    *a->mutable_t() = write_tensor(*v, node.output(0));
  }
}

}  // namespace

// Repeats inference, completion of sizes and folding until a round changes nothing, since a folded
// shape can fix the sizes that the next Shape node needs. Returns the number of nodes replaced
// over all rounds; Constants merely rewritten into tensor form are not counted.
std::size_t fold_constants(onnx::ModelProto& m) {
  const std::int64_t opset = default_opset(m);
  onnx::GraphProto& g = *m.mutable_graph();
  // Comes before the first inference, which otherwise could not use the numbers in those
  // Constants.
  tensor_form_constants(g);
  // The model's own descriptions, and the sizes completed on the way: the
  // strict inference after folding starts from both.
  auto declared = g.value_info();
  // Nodes stay folded even if inference stops the loop in a later round, so the sum covers what
  // was really replaced.
  std::size_t folded = 0;
  // Each round's folds and completed sizes fix sizes for the next; a
  // model's chains of sizes are short, the bound only stops a model that
  // keeps unfolding.
  for (int round = 0; round < 32; ++round) {
    *g.mutable_value_info() = declared;
    // The strict inference after folding names a fault.
    if (infer_shapes(m, onnx::ShapeInferenceOptions(false, 0, true))) break;
    // Needs the sizes just inferred. What it adds to `declared` reaches the graph at the start of
    // the next round, so a round that only completed sizes must be followed by another.
    const std::size_t completed = complete_sizes(g, opset, declared);
    const std::size_t now = fold_round(g, opset);
    folded += now;
    if (now == 0 && completed == 0) break;
  }
  *g.mutable_value_info() = declared;
  return folded;
}

}  // namespace platform_sim::bridge
