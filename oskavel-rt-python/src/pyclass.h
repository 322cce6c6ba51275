// Helpers for the module's classes: the scope that gives a class its
// `__module__`, classes without a constructor, and the reader/writer access
// flag every object guards its native value with.
#pragma once

#include <cxxabi.h>

#include <array>
#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

namespace oskavel_rt_python {

namespace py = pybind11;

// A module object that is not imported anywhere and only names the classes
// made in it ("oskavel.runtime", "oskavel.runtime.sync", ...); one per name.
py::module_ class_scope(const std::string& module_name);

// Calling the class raises TypeError "No constructor defined".
template <typename Class>
void no_constructor(Class& cls) {
  cls.def("__init__",
          [](py::handle, py::args, py::kwargs) { throw py::type_error("No constructor defined"); });
}

// Turns the class's methods into plain method descriptors (as CPython's
// own classes have), so that `__text_signature__` and inspect.signature read
// the docstrings' "name($self, ...)" lines as they are meant.
void native_methods(py::handle cls);

// While the module is being built, classes are finished together at its end
// (a subclass defined meanwhile still sees its base's functions).
void defer_native_methods(py::handle cls);
void apply_native_methods();

// A method CPython calls directly (fast call with keywords), without
// pybind11's dispatcher: its overload search, argument casters, keyword
// dict and per-call type look-up by name were a measurable part of a small
// run. It reads the argument forms it knows (read_args) and hands any other
// call to the method's pybind11 function (`call_fallback`), so argument
// errors keep their texts. Registered before the class is finished; the
// docstring, and with it the signature, stays the pybind11 method's.
using DirectMethod = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);
// `fallback` receives the method's pybind11 function (a new reference) when
// the class is finished.
void direct_method(py::handle cls, const char* name, DirectMethod method, PyObject** fallback);
PyObject* call_fallback(PyObject* fallback, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames);

// The arguments of a call by position or by keyword into `out`, in the
// order of `names` (the first `required` must be given; the others stay
// null when not given); false for any other form (too many, unknown or
// repeated names), which the caller hands to its fallback.
template <std::size_t N>
bool read_args(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               const std::array<const char*, N>& names, std::size_t required,
               std::array<PyObject*, N>& out) {
  if (nargs < 0 || static_cast<std::size_t>(nargs) > N) return false;
  out.fill(nullptr);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    std::size_t at = N;
    for (std::size_t j = 0; j < N && at == N; ++j)
      if (PyUnicode_CompareWithASCIIString(key, names[j]) == 0) at = j;
    if (at == N || out[at] != nullptr) return false;
    out[at] = args[nargs + k];
  }
  for (std::size_t j = 0; j < required; ++j)
    if (out[j] == nullptr) return false;
  return true;
}

// The native object of `self`, an instance of Obj's class (the method
// descriptor checked its type): the value pointer when the object is of the
// class itself, pybind11's cast otherwise.
template <typename Obj>
const Obj& native_self(PyObject* self) {
  static py::detail::type_info* const info = py::detail::get_type_info(typeid(Obj));
  if (info != nullptr && Py_TYPE(self) == info->type) {
    auto vh = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder(info, false);
    if (vh && vh.holder_constructed()) return *vh.template value_ptr<Obj>();
  }
  return py::handle(self).cast<const Obj&>();
}

// Runs a direct method's body: its C++ exceptions become Python errors as
// pybind11's dispatcher makes them (the module's translators included).
template <typename Body>
PyObject* direct_call(Body&& body) {
  try {
    return body();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

// A direct method made of its parts: the arguments in `Names` (the first
// `Required` must be given) read for `Body(self, arguments)`, run as
// direct_call runs it; any other call form goes to the pybind11 function
// kept in `*Fallback`.
template <PyObject** Fallback, const auto& Names, std::size_t Required, auto Body>
PyObject* direct(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, std::size(Names)> a;
  if (!read_args(args, nargs, kwnames, Names, Required, a))
    return call_fallback(*Fallback, self, args, nargs, kwnames);
  return direct_call([&] { return Body(self, a); });
}

template <PyObject** Fallback, const auto& Names, std::size_t Required, auto Body>
void direct_method(py::handle cls, const char* name) {
  direct_method(cls, name, &direct<Fallback, Names, Required, Body>, Fallback);
}

template <typename Class>
void finish_class(Class& cls, const char* module_name) {
  cls.attr("__module__") = module_name;
  defer_native_methods(cls);
}

// A constructor through `__new__` (a plain function taking the class first)
// with the class's own text signature: the instance comes from `make`. An
// empty docstring after the signature leaves `__doc__` None.
void set_constructor(py::handle cls, py::cpp_function make_new);

// The access flag: any number of shared holders, or one exclusive holder.
// Changed only with the interpreter lock held.
class BorrowFlag {
 public:
  class Shared {
   public:
    explicit Shared(const BorrowFlag& f);
    Shared(Shared&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
    ~Shared();

   private:
    const BorrowFlag* f_;
  };
  class Exclusive {
   public:
    explicit Exclusive(const BorrowFlag& f);
    Exclusive(Exclusive&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
    ~Exclusive();

   private:
    const BorrowFlag* f_;
  };
  // Raise RuntimeError "Already mutably borrowed" / "Already borrowed".
  Shared shared() const { return Shared(*this); }
  Exclusive exclusive() const { return Exclusive(*this); }

 private:
  mutable std::int64_t state_ = 0;  // >0 shared holders, -1 exclusive
};

// Cyclic garbage collection for a class whose native value holds Python
// references: `Visit(obj, visit, arg)` visits each of them and `Clear(obj)`
// drops them (both with the interpreter lock held).
template <typename Obj, int (*Visit)(Obj&, visitproc, void*), void (*Clear)(Obj&)>
py::custom_type_setup gc_support() {
  return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
    auto* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      Py_VISIT(Py_TYPE(self));
      if (!py::detail::is_holder_constructed(self)) return 0;
      return Visit(py::cast<Obj&>(py::handle(self)), visit, arg);
    };
    type->tp_clear = [](PyObject* self) -> int {
      if (py::detail::is_holder_constructed(self)) Clear(py::cast<Obj&>(py::handle(self)));
      return 0;
    };
  });
}

// `__enter__` and `__iter__` of a class whose object carries a `flag`: the
// object itself, after the same borrow check as every other method.
template <typename Obj>
py::object return_self(py::handle self) {
  auto access = self.cast<const Obj&>().flag.shared();
  return py::reinterpret_borrow<py::object>(self);
}

}  // namespace oskavel_rt_python
