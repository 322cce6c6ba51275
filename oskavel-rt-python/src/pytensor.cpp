// NumPy conversion of inputs and outputs.
#include "oskavel-rt-python/src/pytensor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "npu-ir-common/src/buffer/exact_copy.h"
#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/session/output_length.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/gil.h"
#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {
namespace {

// Reaches are summed in 128 bits, so that a 64-bit overflow shows. The type
// is a compiler extension, marked as one for -Wpedantic.
__extension__ typedef unsigned __int128 WideUint;

struct TypeInfo {
  int npy;
  std::size_t size;
  const char* short_name;
  bool is_float;
  bool is_signed;
};

// The NumPy type numbers are DataType.numpy's (numpy_type_number), one table.
std::optional<TypeInfo> type_info(DataTypeValue v) {
  const std::optional<int> npy = numpy_type_number(v);
  if (!npy) return std::nullopt;
  switch (v) {
    case DataTypeValue::Float32:
      return TypeInfo{*npy, 4, "f32", true, true};
    case DataTypeValue::Uint8:
      return TypeInfo{*npy, 1, "u8", false, false};
    case DataTypeValue::Int8:
      return TypeInfo{*npy, 1, "i8", false, true};
    case DataTypeValue::Int32:
      return TypeInfo{*npy, 4, "i32", false, true};
    case DataTypeValue::Int64:
      return TypeInfo{*npy, 8, "i64", false, true};
    case DataTypeValue::Int16:
      return TypeInfo{*npy, 2, "i16", false, true};
    case DataTypeValue::Float64:
      return TypeInfo{*npy, 8, "f64", true, true};
    default:
      return std::nullopt;
  }
}

std::string bad_array_type_text(DataTypeValue dtype) {
  return fmt::format("bad array type: got {}", data_type_name(dtype));
}

const TypeInfo& require_type(const HostTensorDesc& d) {
  const DataTypeValue v = d.dtype;
  static std::optional<TypeInfo> infos[15];
  static bool filled = false;
  if (!filled) {
    for (int i = 0; i < 15; ++i) infos[i] = type_info(static_cast<DataTypeValue>(i));
    filled = true;
  }
  const auto& t = infos[static_cast<int>(v)];
  if (!t) throw py::type_error(bad_array_type_text(d.dtype));
  return *t;
}

std::string str_of(py::handle o) {
  return py::str(o).cast<std::string>();
}

// The dtype object of a NumPy type number, made once.
const py::dtype& dtype_of(int npy) {
  static py::dtype* dtypes[32] = {};
  if (npy < 0 || npy >= 32) npu_utils::invariant_failed("no such NumPy type number");
  if (dtypes[npy] == nullptr) dtypes[npy] = new py::dtype(npy);
  return *dtypes[npy];
}

bool equivalent_dtype(py::handle array, int npy) {
  const py::dtype& want = dtype_of(npy);
  // NumPy's built-in descriptors are shared: the array's own one is usually
  // the very object, which spares the comparison's API call.
  if (py::detail::array_proxy(array.ptr())->descr == want.ptr()) return true;
  auto a = py::reinterpret_borrow<py::array>(array);
  return a.dtype().equal(want);
}

bool is_ndarray(py::handle value) {
  static PyTypeObject* ndarray = nullptr;
  if (ndarray == nullptr)
    ndarray = reinterpret_cast<PyTypeObject*>(numpy_ndarray().release().ptr());
  return PyObject_TypeCheck(value.ptr(), ndarray) != 0;
}

// An input of at most this many bytes is copied at once, with the lock held:
// its copy costs less than what the lock-free copy needs (the array held and
// let go, its layout read), and the lock is held no longer than that would.
constexpr std::uint64_t kCopiedWithTheLock = HostBuffer::kAlignment;
PendingInput copied_with_the_lock(py::handle array, const HostTensorDesc& desc, const TypeInfo& t);

// The elements of an array must lie on their size's boundary.
void require_aligned(py::handle array, const TypeInfo& t) {
  const auto* a = py::detail::array_proxy(array.ptr());
  if (t.size > 1 && reinterpret_cast<std::uintptr_t>(a->data) % t.size != 0) {
    PyErr_SetString(
        PyExc_BufferError,
        fmt::format("buffer contents are insufficiently aligned for {}", t.short_name).c_str());
    throw py::error_already_set();
  }
}

PendingInput array_input(py::handle value, const HostTensorDesc& desc, const TypeInfo& t) {
  auto a = py::reinterpret_borrow<py::array>(value);
  const auto ndim = static_cast<std::size_t>(a.ndim());
  if (ndim != desc.shape.size())
    throw py::value_error(
        fmt::format("bad number of dimensions: expected {}, got {}", desc.shape.size(), ndim));
  for (std::size_t i = 0; i < ndim; ++i) {
    if (static_cast<std::uint64_t>(a.shape(static_cast<py::ssize_t>(i))) == desc.shape[i]) continue;
    std::vector<std::uint64_t> shape(ndim);
    for (std::size_t k = 0; k < ndim; ++k)
      shape[k] = static_cast<std::uint64_t>(a.shape(static_cast<py::ssize_t>(k)));
    throw py::value_error(fmt::format("mismatching dimension: expected {}) got {}",
                                      tuple_text(desc.shape), tuple_text(shape)));
  }
  for (std::size_t i = 0; i < ndim; ++i)
    if (a.strides(static_cast<py::ssize_t>(i)) < 0)
      throw py::value_error("negative strides are not yet supported");
  if (t.size > 1)
    for (std::size_t i = 0; i < ndim; ++i)
      if (a.strides(static_cast<py::ssize_t>(i)) % static_cast<py::ssize_t>(t.size) != 0)
        throw py::value_error("non-aligned strides are not yet supported");
  if (desc.size <= kCopiedWithTheLock) return copied_with_the_lock(value, desc, t);
  // Read from the array's own fields, as its buffer would give them: an
  // array of the element type exports exactly these (its format and item
  // size), and making and releasing that view (NumPy builds its format text
  // and layout record each time) was a noticeable share of a run.
  require_aligned(value, t);
  return PendingInput::array(value, desc, t.size);
}

template <typename T>
void store(HostBuffer& b, T v) {
  std::memcpy(b.data(), &v, sizeof(T));
}

// The value as one number of the element type, or nothing.
std::optional<HostBuffer> read_scalar(py::handle value, const TypeInfo& t) {
  HostBuffer b = HostBuffer::alloc_aligned(t.size);
  if (t.is_float) {
    const double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (t.size == 4) {
      store(b, static_cast<float>(d));
    } else {
      store(b, d);
    }
    return b;
  }
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  switch (t.npy) {
    case 2:
      if (v < 0 || v > 255) return std::nullopt;
      store(b, static_cast<std::uint8_t>(v));
      break;
    case 1:
      if (v < -128 || v > 127) return std::nullopt;
      store(b, static_cast<std::int8_t>(v));
      break;
    case 3:
      if (v < -32768 || v > 32767) return std::nullopt;
      store(b, static_cast<std::int16_t>(v));
      break;
    case 5:
      if (v < std::numeric_limits<std::int32_t>::min() ||
          v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
      store(b, static_cast<std::int32_t>(v));
      break;
    default:
      store(b, static_cast<std::int64_t>(v));
  }
  return b;
}

bool instance_of(py::handle value, py::handle cls) {
  const int r = PyObject_IsInstance(value.ptr(), cls.ptr());
  if (r < 0) {
    PyErr_Clear();
    return false;
  }
  return r == 1;
}

// Copies an n-dimensional view element by element; strides in bytes.
void copy_strided(const std::uint8_t* src, std::uint8_t* dst, std::size_t ndim,
                  const Py_ssize_t* shape, const Py_ssize_t* src_strides,
                  const std::uint64_t* dst_strides, std::size_t es) {
  if (ndim == 0) {
    std::memcpy(dst, src, es);
    return;
  }
  for (std::size_t i = 0; i < ndim; ++i)
    if (shape[i] == 0) return;
  // Both sides row-major and dense: one copy.
  {
    std::uint64_t expect = es;
    bool dense = true;
    for (std::size_t i = ndim; i-- > 0;) {
      if (shape[i] != 1 &&
          (src_strides[i] != static_cast<Py_ssize_t>(expect) || dst_strides[i] != expect)) {
        dense = false;
        break;
      }
      expect *= static_cast<std::uint64_t>(shape[i]);
    }
    // The destination is a page-aligned host buffer and the source wherever
    // the caller's array lies: a plain copy would run many times slower
    // from some places.
    if (dense) {
      npu_ir_common::copy_at_any_distance(reinterpret_cast<std::byte*>(dst),
                                          reinterpret_cast<const std::byte*>(src), expect);
      return;
    }
  }
  const std::size_t last = ndim - 1;
  const Py_ssize_t n = shape[last];
  const Py_ssize_t ss = src_strides[last];
  const std::uint64_t ds = dst_strides[last];
  DimNumbers counters(ndim);
  std::uint64_t* index = counters.data();
  std::fill(index, index + ndim, 0);
  for (;;) {
    const std::uint8_t* s = src;
    std::uint8_t* d = dst;
    for (std::size_t i = 0; i < last; ++i) {
      s += static_cast<Py_ssize_t>(index[i]) * src_strides[i];
      d += static_cast<std::uint64_t>(index[i]) * dst_strides[i];
    }
    if (ss == static_cast<Py_ssize_t>(es) && ds == es) {
      npu_ir_common::copy_at_any_distance(reinterpret_cast<std::byte*>(d),
                                          reinterpret_cast<const std::byte*>(s),
                                          static_cast<std::size_t>(n) * es);
    } else {
      switch (es) {
        case 1:
          for (Py_ssize_t k = 0; k < n; ++k) d[k * ds] = s[k * ss];
          break;
        case 2:
          for (Py_ssize_t k = 0; k < n; ++k) std::memcpy(d + k * ds, s + k * ss, 2);
          break;
        case 4:
          for (Py_ssize_t k = 0; k < n; ++k) std::memcpy(d + k * ds, s + k * ss, 4);
          break;
        default:
          for (Py_ssize_t k = 0; k < n; ++k) std::memcpy(d + k * ds, s + k * ss, 8);
      }
    }
    // Next outer index (odometer order).
    std::size_t i = last;
    for (;;) {
      if (i == 0) return;
      --i;
      if (++index[i] < static_cast<std::uint64_t>(shape[i])) break;
      index[i] = 0;
    }
  }
}

// The bytes a layout reaches (0 for an empty shape); nullopt on a stride
// count other than the number of dimensions or an overflow.
std::optional<std::uint64_t> reach_bytes(const std::vector<std::uint64_t>& shape,
                                         const std::vector<std::uint64_t>& strides,
                                         std::size_t es) {
  if (shape.size() != strides.size()) return std::nullopt;
  WideUint last = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) return 0;
    last += static_cast<WideUint>(shape[i] - 1) * strides[i];
  }
  const WideUint bytes = (last + 1) * es;
  if (bytes > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

// The array's elements read where it keeps them. An array of the element
// type exports exactly these as its buffer (its own format and item size),
// so of the buffer's checks only the alignment's remains.
PendingInput copied_with_the_lock(py::handle array, const HostTensorDesc& desc, const TypeInfo& t) {
  require_aligned(array, t);
  const auto* a = py::detail::array_proxy(array.ptr());
  const auto reach = reach_bytes(desc.shape, desc.strides, t.size);
  if (!reach || *reach > desc.size) npu_utils::invariant_failed("bad shape and/or strides");
  const std::size_t ndim = desc.strides.size();
  DimNumbers dst_strides(ndim);
  for (std::size_t i = 0; i < ndim; ++i) dst_strides.data()[i] = desc.strides[i] * t.size;
  HostBuffer out = HostBuffer::alloc_aligned(desc.size);
  copy_strided(reinterpret_cast<const std::uint8_t*>(a->data), out.data(), ndim, a->dimensions,
               a->strides, dst_strides.data(), t.size);
  return PendingInput::copied(std::move(out));
}

}  // namespace

PendingInput::PendingInput(PendingInput&& o) noexcept : v_(std::move(o.v_)) {
  o.v_ = std::monostate{};
}
PendingInput& PendingInput::operator=(PendingInput&& o) noexcept {
  if (this != &o) {
    release_array();
    v_ = std::move(o.v_);
    o.v_ = std::monostate{};
  }
  return *this;
}
PendingInput::~PendingInput() {
  release_array();
}

void PendingInput::release_array() {
  if (auto* a = std::get_if<ArrayInput>(&v_)) {
    // No wait for the interpreter lock here: the array is released the next
    // time a thread holds it.
    release_later(std::exchange(a->owner, nullptr));
  }
  v_ = std::monostate{};
}

PendingInput PendingInput::copied(HostBuffer b) {
  PendingInput p;
  p.v_ = std::move(b);
  return p;
}

PendingInput PendingInput::array(py::handle array, const HostTensorDesc& desc,
                                 std::size_t element_size) {
  const auto* fields = py::detail::array_proxy(array.ptr());
  const auto ndim = static_cast<std::size_t>(fields->nd);
  ArrayInput a;
  a.data = reinterpret_cast<const std::uint8_t*>(fields->data);
  a.shape = SmallNumbers<Py_ssize_t>(ndim);
  a.src_strides = SmallNumbers<Py_ssize_t>(ndim);
  std::copy_n(fields->dimensions, ndim, a.shape.data());
  std::copy_n(fields->strides, ndim, a.src_strides.data());
  a.size = desc.size;
  a.element_size = element_size;
  const auto reach = reach_bytes(desc.shape, desc.strides, element_size);
  a.layout_ok = reach && *reach <= desc.size;
  a.dst_strides = DimNumbers(desc.strides.size());
  for (std::size_t i = 0; i < desc.strides.size(); ++i)
    a.dst_strides.data()[i] = desc.strides[i] * element_size;
  a.owner = array.inc_ref().ptr();
  PendingInput p;
  p.v_ = std::move(a);
  return p;
}

HostBuffer PendingInput::into_buffer() && {
  HostBuffer out = copy_to_buffer();
  release_array();
  return out;
}

HostBuffer PendingInput::copy_to_buffer() {
  if (auto* b = std::get_if<HostBuffer>(&v_)) {
    HostBuffer out = std::move(*b);
    v_ = std::monostate{};
    return out;
  }
  auto* a = std::get_if<ArrayInput>(&v_);
  if (a == nullptr || a->copied) npu_utils::invariant_failed("a pending input was consumed twice");
  if (!a->layout_ok) {
    release_array();
    npu_utils::invariant_failed("bad shape and/or strides");
  }
  HostBuffer out = HostBuffer::alloc_aligned(a->size);
  copy_strided(a->data, out.data(), a->dst_strides.size(), a->shape.data(), a->src_strides.data(),
               a->dst_strides.data(), a->element_size);
  a->copied = true;  // the array stays until this input goes
  return out;
}

bool PendingInput::laid_out_as_the_model(const ArrayInput& a) {
  if (!a.layout_ok || a.copied || a.owner == nullptr) return false;
  const std::size_t ndim = a.dst_strides.size();
  if (a.shape.size() != ndim) return false;
  std::uint64_t count = 1;
  for (std::size_t i = 0; i < ndim; ++i) {
    const auto n = static_cast<std::uint64_t>(a.shape.data()[i]);
    count *= n;
    if (n > 1 && static_cast<std::uint64_t>(a.src_strides.data()[i]) != a.dst_strides.data()[i])
      return false;
  }
  // The model's buffer holds these elements and nothing past them.
  return count != 0 && count * a.element_size == a.size;
}

HostBuffer PendingInput::lend_or_copy() {
  auto* a = std::get_if<ArrayInput>(&v_);
  if (a == nullptr || !laid_out_as_the_model(*a)) return copy_to_buffer();
  auto* first = reinterpret_cast<std::byte*>(const_cast<std::uint8_t*>(a->data));
  auto lent =
      npu_ir_common::Buffer::wrap(first, a->size, PyRef::steal(std::exchange(a->owner, nullptr)));
  v_ = std::monostate{};
  return HostBuffer::shared(std::move(lent));
}

PendingInput from_pytensor(py::handle value, const HostTensorDesc& desc) {
  const TypeInfo& t = require_type(desc);
  if (is_ndarray(value) && equivalent_dtype(value, t.npy)) return array_input(value, desc, t);
  // A number is an input only without dimensions; reading it otherwise
  // would be thrown away.
  if (desc.shape.empty() && desc.strides.empty()) {
    if (auto scalar = read_scalar(value, t)) return PendingInput::copied(std::move(*scalar));
  }
  const std::string name(data_type_name(desc.dtype));
  if (instance_of(value, numpy_array_types())) {
    py::object dtype = value.attr("dtype");
    throw py::type_error(fmt::format("expected {} or its array, got {} of {}", name,
                                     str_of(py::type::handle_of(value)), str_of(dtype)));
  }
  if (PyObject_HasAttrString(value.ptr(), "__array__")) {
    PyObject* r = PyObject_CallOneArg(numpy_asarray().ptr(), value.ptr());
    if (r == nullptr) {
      PyErr_Clear();
    } else {
      auto result = py::reinterpret_steal<py::object>(r);
      if (is_ndarray(result) && equivalent_dtype(result, t.npy))
        return array_input(result, desc, t);
    }
  }
  throw py::type_error(
      fmt::format("expected {} or its array, got {}", name, str_of(py::type::handle_of(value))));
}

// Inputs of a list or tuple held without a list of their own, up to this many.
constexpr std::size_t kHeldItems = 8;

std::vector<PendingInput> from_pytensors(py::handle inputs, const HostTensorDescs& descs) {
  const std::size_t n = descs.size();
  // A list or tuple is never one tensor itself (no buffer, no number, no
  // __array__): it is read as the sequence at once, without the failed
  // attempt, whose exception cost about as much as the rest of a small run.
  const bool sequence = PyList_CheckExact(inputs.ptr()) || PyTuple_CheckExact(inputs.ptr());
  // Its items as its iterator would give them, each held (a conversion may
  // run Python code that changes the list), without the iterator and a list
  // of items.
  if (sequence && n <= kHeldItems) {
    PyObject* seq = inputs.ptr();
    const Py_ssize_t len = Py_SIZE(seq);
    if (static_cast<std::size_t>(len) != n)
      throw py::value_error(fmt::format("{} input tensor(s) are given, expected {}", len, n));
    std::array<py::object, kHeldItems> held;
    for (std::size_t i = 0; i < n; ++i)
      held[i] = py::reinterpret_borrow<py::object>(
          PyList_CheckExact(seq) ? PyList_GET_ITEM(seq, static_cast<Py_ssize_t>(i))
                                 : PyTuple_GET_ITEM(seq, static_cast<Py_ssize_t>(i)));
    std::vector<PendingInput> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(from_pytensor(held[i], descs[i]));
    return out;
  }
  std::optional<py::error_already_set> first_error;
  if (n == 1 && !sequence) {
    try {
      std::vector<PendingInput> out;
      out.push_back(from_pytensor(inputs, descs[0]));
      return out;
    } catch (py::error_already_set& e) {
      first_error.emplace(std::move(e));
    } catch (py::builtin_exception& e) {
      e.set_error();
      first_error.emplace();
    }
  }
  PyObject* it = PyObject_GetIter(inputs.ptr());
  if (it == nullptr) {
    if (first_error) {
      PyErr_Clear();
      throw std::move(*first_error);
    }
    throw py::error_already_set();
  }
  auto iterator = py::reinterpret_steal<py::object>(it);
  std::vector<py::object> items;
  items.reserve(n);
  for (;;) {
    PyObject* item = PyIter_Next(iterator.ptr());
    if (item == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      break;
    }
    auto held = py::reinterpret_steal<py::object>(item);
    if (items.size() == n) {
      const Py_ssize_t len = PyObject_Length(inputs.ptr());
      if (len < 0) {
        PyErr_Clear();
        throw py::value_error(fmt::format("more than {} input tensor(s) are given", n));
      }
      throw py::value_error(fmt::format("{} input tensor(s) are given, expected {}", len, n));
    }
    items.push_back(std::move(held));
  }
  if (items.size() < n)
    throw py::value_error(
        fmt::format("{} input tensor(s) are given, expected {}", items.size(), n));
  std::vector<PendingInput> out;
  out.reserve(n);
  try {
    for (std::size_t i = 0; i < n; ++i) out.push_back(from_pytensor(items[i], descs[i]));
  } catch (...) {
    if (first_error && is_ndarray(inputs)) {
      PyErr_Clear();
      throw std::move(*first_error);
    }
    throw;
  }
  return out;
}

std::vector<std::pair<PendingInput, std::string>> from_named_pytensors(py::handle inputs,
                                                                       const DescsByName& descs) {
  std::vector<std::pair<PendingInput, std::string>> out;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  const Py_ssize_t size = PyDict_Size(inputs.ptr());
  // The keys as the walk begins, held so that a freed key's address cannot
  // come back as another key: a value's conversion runs Python code, which
  // may replace a key by another without changing the size.
  std::vector<py::object> keys;
  keys.reserve(static_cast<std::size_t>(size));
  while (PyDict_Next(inputs.ptr(), &pos, &key, &value))
    keys.push_back(py::reinterpret_borrow<py::object>(key));
  pos = 0;
  for (std::size_t i = 0;; ++i) {
    const bool more = PyDict_Next(inputs.ptr(), &pos, &key, &value) != 0;
    const char* changed = nullptr;
    if (PyDict_Size(inputs.ptr()) != size)
      changed = "dictionary changed size during iteration";
    else if (more ? i == keys.size() || key != keys[i].ptr() : i != keys.size())
      changed = "dictionary keys changed during iteration";
    if (changed != nullptr) {
      PyErr_SetString(internal_failure_error(), changed);
      throw py::error_already_set();
    }
    if (!more) break;
    auto k = py::reinterpret_borrow<py::object>(key);
    auto v = py::reinterpret_borrow<py::object>(value);
    if (!PyUnicode_Check(key))
      throw py::type_error(fmt::format("'{}' object cannot be converted to 'PyString'",
                                       str_of(py::type::handle_of(k).attr("__name__"))));
    std::string name = utf8_text(k, "argument 'inputs': a key");
    auto found = descs.find(name);
    if (found == descs.end())
      throw py::value_error(
          fmt::format("tensor name not found: {} is not part of this model", name));
    out.emplace_back(from_pytensor(v, found->second), std::move(name));
  }
  // Whether every input was given is the core's check: it places the
  // named inputs.
  return out;
}

std::expected<std::vector<OutputTriple>, PyErrValue> pair_outputs(std::vector<HostBuffer> buffers,
                                                                  const HostTensorDescs& descs) {
  if (buffers.size() != descs.size())
    npu_utils::invariant_failed(
        fmt::format("assertion `left == right` failed: {} output buffers for {} descriptions",
                    buffers.size(), descs.size()));
  // Every converter first: a type without one fails the call before any
  // other check (the buffers go with the triples made so far).
  std::vector<OutputTriple> out;
  out.reserve(buffers.size());
  for (std::size_t i = 0; i < descs.size(); ++i) {
    auto converter = output_converter(descs[i].dtype);
    if (!converter) return std::unexpected(std::move(converter.error()));
    out.push_back(OutputTriple{std::move(buffers[i]), *converter, descs[i]});
  }
  for (const OutputTriple& t : out) {
    const HostTensorDesc& d = t.desc;
    const auto reach = reach_bytes(d.shape, d.strides, t.converter.element_size);
    // Registration refused layouts without a reach; the check stays whole.
    const std::optional<std::string_view> name =
        d.name ? std::optional<std::string_view>(*d.name) : std::nullopt;
    const auto error = oskavel_rt_core::session::output_length_error(
        {name, d.size, reach.value_or(std::numeric_limits<std::uint64_t>::max())}, t.buffer.len());
    if (error) return std::unexpected(PyErrValue(&oskavel_runtime_error, *error));
  }
  return out;
}

std::expected<OutputConverter, PyErrValue> output_converter(DataTypeValue dtype) {
  const auto t = type_info(dtype);
  if (!t) return std::unexpected(PyErrValue::builtin(PyExc_TypeError, bad_array_type_text(dtype)));
  return OutputConverter{t->npy, t->size};
}

py::object array_from_output(OutputTriple triple) {
  const OutputConverter& t = triple.converter;
  const auto reach = reach_bytes(triple.desc.shape, triple.desc.strides, t.element_size);
  if (!reach || *reach > triple.buffer.len())
    npu_utils::invariant_failed("bad shape and/or strides");
  const std::size_t ndim = triple.desc.shape.size();
  std::array<Py_intptr_t, 8> small_shape{}, small_strides{};
  std::vector<Py_intptr_t> big_shape, big_strides;
  Py_intptr_t* shape = small_shape.data();
  Py_intptr_t* strides = small_strides.data();
  if (ndim > small_shape.size()) {
    big_shape.resize(ndim);
    big_strides.resize(ndim);
    shape = big_shape.data();
    strides = big_strides.data();
  }
  for (std::size_t i = 0; i < ndim; ++i) {
    shape[i] = static_cast<Py_intptr_t>(triple.desc.shape[i]);
    strides[i] = static_cast<Py_intptr_t>(triple.desc.strides[i] * t.element_size);
  }
  // The capsule owns the host buffer; the array views it without a copy.
  auto* owned = new HostBuffer(std::move(triple.buffer));
  PyObject* base = PyCapsule_New(owned, nullptr, [](PyObject* capsule) {
    delete static_cast<HostBuffer*>(PyCapsule_GetPointer(capsule, nullptr));
  });
  if (base == nullptr) {
    delete owned;
    throw py::error_already_set();
  }
  auto& api = py::detail::npy_api::get();
  const py::dtype& dtype = dtype_of(t.npy);
  PyObject* array = api.PyArray_NewFromDescr_(api.PyArray_Type_, dtype.inc_ref().ptr(),
                                              static_cast<int>(ndim), shape, strides, owned->data(),
                                              py::detail::npy_api::NPY_ARRAY_WRITEABLE_, nullptr);
  if (array == nullptr) {
    Py_DECREF(base);
    throw py::error_already_set();
  }
  if (api.PyArray_SetBaseObject_(array, base) != 0) {  // steals `base`
    Py_DECREF(array);
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(array);
}

py::list to_pytensors(std::vector<OutputTriple> triples) {
  py::list out(triples.size());
  for (std::size_t i = 0; i < triples.size(); ++i)
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                    array_from_output(std::move(triples[i])).release().ptr());
  return out;
}

py::object allocate_pytensor(const HostTensorDesc& desc) {
  const TypeInfo& t = require_type(desc);
  std::vector<py::ssize_t> shape(desc.shape.begin(), desc.shape.end());
  return numpy_module().attr("zeros")(py::tuple(py::cast(shape)), py::dtype(t.npy));
}

}  // namespace oskavel_rt_python
