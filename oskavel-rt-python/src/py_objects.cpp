// Process-wide caches of Python objects.
#include "oskavel-rt-python/src/py_objects.h"

#include <fmt/format.h>

#include "oskavel-rt-python/src/embedded_sources.h"
#include "oskavel-rt-python/src/model.h"

namespace oskavel_rt_python {
namespace {

// A slot filled once by the first successful build; never emptied (leaked,
// so nothing is released after the interpreter is gone).
template <typename T, typename Build>
const T& cached(T*& slot, Build build) {
  // Building can run Python code, and that code may come back here or let another thread run, so
  // the slot is tested again after the build. If it was filled meanwhile, the first value stays
  // and this one is dropped, which gives every caller the same object.
  if (slot == nullptr) {
    T value = build();
    if (slot == nullptr) slot = new T(std::move(value));
  }
  return *slot;
}

// A failed import and a missing attribute both throw, so a `cached` build that uses this stores
// nothing.
py::object attr_of(const char* module, const char* name) {
  return py::module_::import(module).attr(name);
}

// The one dict serves as globals and locals, so the source's top-level definitions land in it and
// its functions find each other there. The returned dict is the caller's own, now filled.
py::dict run_source(const char* text, py::dict globals) {
  py::object code = py::reinterpret_steal<py::object>(
      Py_CompileStringExFlags(text, "<string>", Py_file_input, nullptr, -1));
  if (!code) throw py::error_already_set();
  py::object r =
      py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr()));
  if (!r) throw py::error_already_set();
  return globals;
}

}  // namespace

py::module_ numpy_module() {
  static py::module_* slot = nullptr;
  return cached(slot, [] { return py::module_::import("numpy"); });
}
py::object numpy_ndarray() {
  static py::object* slot = nullptr;
  return cached(slot, [] { return py::object(numpy_module().attr("ndarray")); });
}
py::object numpy_generic() {
  static py::object* slot = nullptr;
  return cached(slot, [] { return py::object(numpy_module().attr("generic")); });
}
py::object numpy_asarray() {
  static py::object* slot = nullptr;
  return cached(slot, [] { return py::object(numpy_module().attr("asarray")); });
}
py::tuple numpy_array_types() {
  static py::tuple* slot = nullptr;
  return cached(slot, [] { return py::make_tuple(numpy_ndarray(), numpy_generic()); });
}
py::object builtins_print() {
  static py::object* slot = nullptr;
  return cached(slot, [] { return attr_of("builtins", "print"); });
}
py::object yaml_dump() {
  static py::object* slot = nullptr;
  return cached(slot, [] { return attr_of("yaml", "dump"); });
}
py::object pathlib_path() {
  static py::object* slot = nullptr;
  return cached(slot, [] { return attr_of("pathlib", "Path"); });
}

py::object tensor_alias() {
  static py::object* slot = nullptr;
  return cached(slot, [] {
    py::object u = attr_of("typing", "Union");
    // Subscripting with a tuple is `Union[ndarray, generic]`: each element becomes a member.
    return py::object(u[numpy_array_types()]);
  });
}
py::object tensor_array_alias() {
  static py::object* slot = nullptr;
  return cached(slot, [] {
    py::object l = attr_of("typing", "List");
    return py::object(l[tensor_alias()]);
  });
}
py::object model_source_alias() {
  static py::object* slot = nullptr;
  return cached(slot, [] {
    py::object u = attr_of("typing", "Union");
    py::object path_like = attr_of("os", "PathLike");
    py::object supports_bytes = attr_of("typing", "SupportsBytes");
    py::object builtins = py::module_::import("builtins");
    // typing flattens nested unions, so `a` and `b` join into one union of str, PathLike, bytes
    // and SupportsBytes.
    py::object a = u[py::make_tuple(builtins.attr("str"), path_like)];
    py::object b = u[py::make_tuple(builtins.attr("bytes"), supports_bytes)];
    return py::object(u[py::make_tuple(a, b)]);
  });
}

const EmbeddedTensorTypes& embedded_tensor_types() {
  static EmbeddedTensorTypes* slot = nullptr;
  return cached(slot, [] {
    py::dict g;
    // The names set here are the ones the source can use without importing them. They must be in
    // place before it runs.
    g["__builtins__"] = py::module_::import("builtins");
    g["numpy"] = numpy_module();
    g["DataType"] = model_classes()[1];
    run_source(kEmbeddedTensorSource, g);
    // A name the source did not define raises KeyError here, before the slot is filled.
    return EmbeddedTensorTypes{g["Tensor"], g["TensorArray"], g["wrap_deprecated_positional_args"]};
  });
}

const ContextfulTypes& contextful_types() {
  static ContextfulTypes* slot = nullptr;
  return cached(slot, [] {
    py::dict g;
    py::object builtins = py::module_::import("builtins");
    g["__builtins__"] = builtins;
    // `__builtins__` serves the implicit lookup of builtin names, `builtins` the source's explicit
    // uses of the module.
    g["builtins"] = builtins;
    g["gather"] = attr_of("asyncio", "gather");
    run_source(kEmbeddedAsyncSource, g);
    // `tuple` is read from the dict alone, with no fall back to the builtin, so the source has to
    // define its own.
    return ContextfulTypes{g["tuple"], g["atuple"], g["await_"], g["aenter"]};
  });
}

std::string type_name(py::handle o) {
  // The bare name without its module: a numpy array gives "ndarray", not "numpy.ndarray".
  return py::str(py::type::handle_of(o).attr("__name__")).cast<std::string>();
}

std::string utf8_text(py::handle str, std::string_view what) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  // The buffer belongs to the str, hence the copy. Taking the size along keeps text with embedded
  // null characters whole.
  if (bytes != nullptr) return std::string(bytes, static_cast<std::size_t>(size));
  // The codec's own text names the character and its position.
  py::error_already_set codec;
  // Constructing `codec` took the pending error out of the interpreter, so `str()` runs with none
  // set and the ValueError is the only one raised.
  const std::string reason = py::str(codec.value()).cast<std::string>();
  throw py::value_error(fmt::format("{} is no valid text: {}", what, reason));
}

}  // namespace oskavel_rt_python
