// Helpers for the module's classes: the scope that gives a class its
// `__module__`, classes without a constructor, and the reader/writer access
// flag every object guards its native value with.
#pragma once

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

template <typename Class>
void finish_class(Class& cls, const char* module_name) {
  cls.attr("__module__") = module_name;
  defer_native_methods(cls);
}

// A constructor through `__new__` (a plain function taking the class first)
// with the class's own text signature: the instance comes from `make`.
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
  // Whether shared access could be taken now.
  bool can_share() const { return state_ >= 0; }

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
