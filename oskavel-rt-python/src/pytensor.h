// NumPy in and out: inputs checked on the calling thread and kept as
// pending inputs (the array held, its layout read), copied once (without
// the interpreter lock) into 4096-aligned host buffers in the model's layout
// when the request is built (one of at most a page is copied at once, with
// the lock); outputs handed to NumPy without a copy (a capsule owns the host
// buffer).
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "oskavel-rt-core/src/npu/host_buffer.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/model.h"

namespace oskavel_rt_python {

namespace py = pybind11;
using oskavel_rt_core::npu::HostBuffer;

// Up to a few dimensions' numbers kept inline; more on the heap.
template <typename T>
class SmallNumbers {
 public:
  SmallNumbers() = default;
  explicit SmallNumbers(std::size_t n) : n_(n) {
    if (n > kInline) heap_.resize(n);
  }
  T* data() { return n_ > kInline ? heap_.data() : inline_.data(); }
  const T* data() const { return n_ > kInline ? heap_.data() : inline_.data(); }
  std::size_t size() const { return n_; }

 private:
  static constexpr std::size_t kInline = 6;
  std::size_t n_ = 0;
  std::array<T, kInline> inline_{};
  std::vector<T> heap_;
};
using DimNumbers = SmallNumbers<std::uint64_t>;

// A checked input not yet copied into a host buffer. Movable; destroying it
// unconsumed releases the array it holds (at once with the interpreter lock,
// else at the next holder).
class PendingInput {
 public:
  PendingInput(PendingInput&&) noexcept;
  PendingInput& operator=(PendingInput&&) noexcept;
  ~PendingInput();

  // The host buffer: an array copied element by element into the model's
  // layout (`desc.size` bytes, 4096-aligned; bytes the layout does not reach
  // are left as allocated), or the one-element buffer of a scalar. No Python
  // object is touched except to release the array.
  HostBuffer into_buffer() &&;
  // The same, keeping the array until this input is destroyed (a caller that
  // copies without the lock and takes it back later releases the array then,
  // without queueing it).
  HostBuffer copy_to_buffer();
  // For a blocking run: an array whose elements lie exactly as the model
  // lays them out is lent, not copied (its bytes marked constant: the run
  // never writes them and copies an input it keeps past its device write;
  // the array is held until the buffer's last holder lets it go, then
  // released the next time a thread holds the lock). Any other input is
  // copied as copy_to_buffer() makes it.
  HostBuffer lend_or_copy();

  // An input in its host buffer already (a number, or a small array).
  static PendingInput copied(HostBuffer b);
  // A NumPy array checked against `desc` (a reference is taken; the lock
  // must be held): its data pointer, shape and strides are read now, so
  // that the copy reads no field of the array, which another thread may
  // change meanwhile (a shape set in place frees the old one).
  static PendingInput array(py::handle array, const HostTensorDesc& desc, std::size_t element_size);

 private:
  PendingInput() = default;
  void release_array();
  struct ArrayInput;
  static bool laid_out_as_the_model(const ArrayInput& a);
  struct ArrayInput {
    // Keeps the elements alive while the copy runs without the lock.
    PyObject* owner = nullptr;
    const std::uint8_t* data = nullptr;
    SmallNumbers<Py_ssize_t> shape;
    SmallNumbers<Py_ssize_t> src_strides;  // in bytes
    std::uint64_t size = 0;
    DimNumbers dst_strides;  // in bytes
    std::size_t element_size = 0;
    bool layout_ok = true;
    bool copied = false;
  };
  std::variant<std::monostate, HostBuffer, ArrayInput> v_;
};

using HostTensorDescs = std::vector<HostTensorDesc>;
using DescsByName = std::map<std::string, HostTensorDesc, std::less<>>;

// Inputs of up to this many bytes in all are copied and sent on the event
// loop's thread when the request queue has room; larger ones are copied off
// it, on the runtime.
inline constexpr std::uint64_t kCopiedOnTheLoop = std::uint64_t{1} << 20;
inline std::uint64_t input_bytes(const HostTensorDescs& descs) {
  std::uint64_t n = 0;
  for (const auto& d : descs) n += d.size;
  return n;
}

// The `inputs` argument: one value, or a sequence of one value per input.
std::vector<PendingInput> from_pytensors(py::handle inputs, const HostTensorDescs& descs);
// A dict from input name to value; pairs in the dict's order.
std::vector<std::pair<PendingInput, std::string>> from_named_pytensors(py::handle inputs,
                                                                       const DescsByName& descs);
PendingInput from_pytensor(py::handle value, const HostTensorDesc& desc);

// How an output of one element type becomes a NumPy array: the array's
// NumPy type number and the element size.
struct OutputConverter {
  int npy;
  std::size_t element_size;
};
// The converter of a type, or TypeError "bad array type: got {NAME}" for a
// type without one.
std::expected<OutputConverter, PyErrValue> output_converter(DataTypeValue dtype);
struct OutputTriple {
  HostBuffer buffer;
  OutputConverter converter;
  // The description paired with it, borrowed from the list given to
  // pair_outputs (which outlives the triples): copying it would allocate its
  // shape and strides for every output of every run.
  const HostTensorDesc& desc;
};
// Pairs buffers and descriptions and picks every output's converter (no
// Python object touched; the lock is not needed): the converter's TypeError
// for a type without one, before any other check; then OskavelRuntimeError
// for a buffer whose length its description does not allow (naming the
// output and both sizes). A count mismatch is an invariant stop.
std::expected<std::vector<OutputTriple>, PyErrValue> pair_outputs(std::vector<HostBuffer> buffers,
                                                                  const HostTensorDescs& descs);
// The arrays (the lock must be held).
py::list to_pytensors(std::vector<OutputTriple> triples);
py::object array_from_output(OutputTriple triple);
// A zero-filled C-ordered array of the description's shape.
py::object allocate_pytensor(const HostTensorDesc& desc);

}  // namespace oskavel_rt_python
