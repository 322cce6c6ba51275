// Class scopes and access flags.
#include "oskavel-rt-python/src/pyclass.h"

#include <map>

#include <array>
#include <utility>
#include <vector>

#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {
namespace {

// Method descriptors cannot carry data of their own, so each gets a
// trampoline of its own from a fixed table, calling the bound function.
constexpr std::size_t kMaxMethods = 256;
// Slot n holds the function that `kTrampolines[n]` calls. `native_methods` gives it a reference
// that is not released, as the descriptor can be called for as long as its class lives.
std::array<PyObject*, kMaxMethods> g_targets{};
// The next free slot. Slots are handed out in order and not reused.
std::size_t g_used = 0;

// Each N gives a function with an address of its own, which is all that tells one method from
// another. The target is read at call time, so the table can be built before any target is known.
template <std::size_t N>
PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_fallback(g_targets[N], self, args, nargs, kwnames);
}

template <std::size_t... I>
constexpr std::array<_PyCFunctionFastWithKeywords, sizeof...(I)> make_table(
    std::index_sequence<I...>) {
  return {&trampoline<I>...};
}
constexpr auto kTrampolines = make_table(std::make_index_sequence<kMaxMethods>{});

// The direct methods registered for classes not finished yet, by class and
// name.
struct DirectEntry {
  DirectMethod method;
  PyObject** fallback;
};
// Keyed by the bare class pointer, without a reference. An entry stays until `native_methods`
// meets the method.
std::map<std::pair<PyObject*, std::string>, DirectEntry>& direct_entries() {
  static auto* entries = new std::map<std::pair<PyObject*, std::string>, DirectEntry>;
  return *entries;
}

}  // namespace

PyObject* call_fallback(PyObject* fallback, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  // `args` holds the positional values, then the keyword values named by `kwnames`. With two
  // positional and one keyword argument, `total` is 3, `argv` takes 4 entries with `self`, and the
  // count passed on is 3, as keyword values are not part of it.
  const Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
  PyObject* small[8];
  std::vector<PyObject*> big;
  PyObject** argv = small;
  // Up to seven arguments and `self` fit on the stack.
  if (total + 1 > 8) {
    big.resize(static_cast<std::size_t>(total + 1));
    argv = big.data();
  }
  argv[0] = self;
  for (Py_ssize_t i = 0; i < total; ++i) argv[i + 1] = args[i];
  return PyObject_Vectorcall(fallback, argv, static_cast<std::size_t>(nargs + 1), kwnames);
}

void direct_method(py::handle cls, const char* name, DirectMethod method, PyObject** fallback) {
  direct_entries()[{cls.ptr(), name}] = DirectEntry{method, fallback};
}

// Only the class's own dict is walked; inherited methods are converted with the class that defines
// them.
void native_methods(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  py::dict dict = py::reinterpret_borrow<py::dict>(type->tp_dict);
  // Collected first and assigned after the loop, because assigning changes the dict being walked.
  std::vector<std::pair<std::string, py::object>> replace;
  for (auto item : dict) {
    const std::string name = py::str(item.first);
    py::handle value = item.second;
    // pybind11 wraps a method's function in an instancemethod; other attributes, such as
    // constants, stay as they are.
    if (!PyInstanceMethod_Check(value.ptr())) continue;
    PyObject* func = PyInstanceMethod_GET_FUNCTION(value.ptr());
    if (!PyCFunction_Check(func)) continue;
    const char* raw = reinterpret_cast<PyCFunctionObject*>(func)->m_ml->ml_doc;
    if (raw == nullptr) continue;
    const std::string text = raw;
    // CPython reads a signature only from a docstring that begins with the method's name:
    // "pause($self)" qualifies for `pause`.
    if (text.rfind(name + "(", 0) != 0) continue;
    _PyCFunctionFastWithKeywords call = nullptr;
    auto& direct = direct_entries();
    // A direct method reaches its pybind11 function through `*fallback`, so it uses up no
    // trampoline slot.
    if (auto found = direct.find({cls.ptr(), name}); found != direct.end()) {
      call = found->second.method;
      *found->second.fallback = func;
      direct.erase(found);
    } else {
      if (g_used == kMaxMethods) throw std::runtime_error("too many native methods");
      const std::size_t n = g_used++;
      g_targets[n] = func;
      call = kTrampolines[n];
    }
    // This reference is the one kept in `g_targets` or `*fallback`. Without it the function could
    // die when the descriptor replaces the instancemethod that holds it.
    Py_INCREF(func);
    // The descriptor keeps the pointer to its definition, so the definition and both strings are
    // allocated to outlive this call.
    auto* def = new PyMethodDef{strdup(name.c_str()), as_py_cfunction(call),
                                METH_FASTCALL | METH_KEYWORDS, strdup(text.c_str())};
    PyObject* descr = PyDescr_NewMethod(type, def);
    if (descr == nullptr) throw py::error_already_set();
    replace.emplace_back(name, py::reinterpret_steal<py::object>(descr));
  }
  // Assigning through the type, not into its dict, keeps CPython's method cache and type slots in
  // step.
  for (auto& [name, descr] : replace) cls.attr(name.c_str()) = descr;
}

namespace {
std::vector<py::object>* g_deferred = new std::vector<py::object>;
bool g_applied = false;
}  // namespace

void defer_native_methods(py::handle cls) {
  // Once the deferred classes are done nothing would pick up a new one, so it is converted at
  // once.
  if (g_applied) {
    native_methods(cls);
    return;
  }
  g_deferred->push_back(py::reinterpret_borrow<py::object>(cls));
}

void apply_native_methods() {
  // Set before the loop, so a class finished during it is converted directly and does not grow the
  // vector being walked.
  g_applied = true;
  for (auto& cls : *g_deferred) native_methods(cls);
  g_deferred->clear();
}

void set_constructor(py::handle cls, py::cpp_function make_new) {
  // A builtin function does not bind on lookup, so it needs no staticmethod. Replacing `__new__`
  // is also what lets object's own initialiser, set below, accept arguments: it rejects them for a
  // class that overrides neither.
  cls.attr("__new__") = make_new;
  // The instance is whole when `__new__` returns it: initialisation accepts
  // the arguments and does nothing.
  reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_init = PyBaseObject_Type.tp_init;
  // A constructor's class carries its signature in its documentation; when
  // nothing follows it, `__doc__` is None, as CPython shows a builtin class
  // of that kind (the signature stays readable: it is read from the text).
  if (py::str(cls.attr("__doc__")).cast<std::string>().empty()) cls.attr("__doc__") = py::none();
}

py::module_ class_scope(const std::string& module_name) {
  static auto* scopes = new std::map<std::string, py::module_>;
  auto it = scopes->find(module_name);
  if (it != scopes->end()) return it->second;
  PyObject* m = PyModule_New(module_name.c_str());
  if (m == nullptr) throw py::error_already_set();
  auto mod = py::reinterpret_steal<py::module_>(m);
  scopes->emplace(module_name, mod);
  return mod;
}

BorrowFlag::Shared::Shared(const BorrowFlag& f) : f_(&f) {
  // Shared holders may overlap: two of them make the state 2, and only an exclusive holder's -1
  // turns a third away.
  if (f.state_ < 0) {
    f_ = nullptr;
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    throw py::error_already_set();
  }
  ++f.state_;
}
BorrowFlag::Shared::~Shared() {
  // Null after a move: the holder moved to gives the borrow back, so it is counted down once.
  if (f_ != nullptr) --f_->state_;
}

BorrowFlag::Exclusive::Exclusive(const BorrowFlag& f) : f_(&f) {
  // Any holder blocks this one, shared (above 0) or exclusive (-1), including one further up the
  // same call stack.
  if (f.state_ != 0) {
    f_ = nullptr;
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    throw py::error_already_set();
  }
  f.state_ = -1;
}
BorrowFlag::Exclusive::~Exclusive() {
  // Plain 0 is right, since no other holder could join while the state was -1.
  if (f_ != nullptr) f_->state_ = 0;
}

}  // namespace oskavel_rt_python
