// The `profiler` submodule: `Resource` and `RecordFormat` (named values with
// integer equality), `profile` (a context manager around a profiled stretch,
// then frames, reports and a Chrome trace of what it collected, computed by
// the package's `oskavel._profiler`) and `ProfilerRecordObject`, the record
// span of `profile.record(name)`.
#include <fmt/format.h>

#include "oskavel-rt-python/src/module.h"
#include "oskavel-rt-python/src/profiler/profile.h"
#include "oskavel-rt-python/src/py_objects.h"
#include "oskavel-rt-python/src/pyclass.h"
#include "oskavel-telemetry/src/tracing.h"

namespace oskavel_rt_python {
namespace {

constexpr const char* kModuleName = "oskavel.runtime.profiler";

struct PyResource {
  Resource value;
};
struct PyRecordFormat {
  RecordFormat value;
};

// The caller's file object, kept to flush it when the profile is entered:
// weakly where it allows that, so the profile keeps no file of the caller's
// open.
struct CallerFile {
  PyRef ref;
  bool weak = false;
};

struct ProfileObj {
  ProfileValue value;
  CallerFile file;
  BorrowFlag flag;
};

struct RecordObj {
  std::string name;
  std::optional<oskavel_telemetry::Span> span;
  BorrowFlag flag;
};

[[noreturn]] void raise(PyObject* cls, const std::string& text) {
  PyErr_SetString(cls, text.c_str());
  throw py::error_already_set();
}

[[noreturn]] void raise(const PyErrValue& error) {
  error.restore();
  throw py::error_already_set();
}

void check(const ProfileResult& done) {
  if (!done) raise(done.error());
}

std::string text_arg(py::handle v, const char* name) {
  if (!PyUnicode_Check(v.ptr()))
    raise(PyExc_TypeError,
          fmt::format("argument '{}': '{}' object cannot be converted to 'PyString'", name,
                      type_name(v)));
  return utf8_text(v, fmt::format("argument '{}'", name));
}

template <typename T>
T member_arg(py::handle v, const char* name, const char* class_name) {
  if (!py::isinstance<T>(v))
    raise(PyExc_TypeError, fmt::format("argument '{}': '{}' object cannot be converted to '{}'",
                                       name, type_name(v), class_name));
  return v.cast<T>();
}

// Equal to a member of the same class or to anything with an integer value.
template <typename T>
py::object equals(const T& self, py::handle other) {
  const long long mine = static_cast<long long>(self.value);
  if (py::isinstance<T>(other)) return py::bool_(other.cast<const T&>().value == self.value);
  PyObject* index = PyNumber_Index(other.ptr());
  if (index != nullptr) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (!(x == -1 && PyErr_Occurred()) && overflow == 0) return py::bool_(x == mine);
  }
  PyErr_Clear();
  return py::reinterpret_borrow<py::object>(Py_NotImplemented);
}

template <typename T>
void add_named_values(py::class_<T>& cls, const char* class_name,
                      std::initializer_list<std::pair<const char*, decltype(T::value)>> members) {
  no_constructor(cls);
  const std::string prefix = std::string(class_name) + ".";
  std::vector<std::string> names(static_cast<std::size_t>(members.size()));
  for (const auto& [name, value] : members) names[static_cast<std::size_t>(value)] = name;
  cls.def("__int__", [](const T& self) { return static_cast<int>(self.value); })
      .def("__repr__",
           [prefix, names](const T& self) {
             return prefix + names[static_cast<std::size_t>(self.value)];
           })
      .def("__eq__", [](const T& self, py::handle other) { return equals(self, other); })
      .def("__ne__", [](const T& self, py::handle other) {
        py::object r = equals(self, other);
        if (r.ptr() == Py_NotImplemented) return r;
        return py::object(py::bool_(!r.cast<bool>()));
      });
  for (const auto& [name, value] : members) cls.attr(name) = py::cast(T{value});
}

// Calls `function` of the tables module with the loaded table first.
template <typename... Args>
py::object with_table(const ProfileObj& self, const char* function, Args&&... args) {
  auto access = self.flag.shared();
  if (self.value.data_frame() == Py_None) raise(profiler_error(), "DataFrame is empty.");
  PyObject* tables = tables_module();
  if (tables == nullptr) throw py::error_already_set();
  return py::reinterpret_borrow<py::object>(tables).attr(function)(
      py::reinterpret_borrow<py::object>(self.value.data_frame()), std::forward<Args>(args)...);
}

py::object make_resource_class(py::module_& scope) {
  py::class_<PyResource> cls(scope, "Resource", "");
  add_named_values(cls, "Resource",
                   {{"Cpu", Resource::Cpu}, {"Npu", Resource::Npu}, {"All", Resource::All}});
  cls.def(
      "valid_cats",
      [](const PyResource& self) {
        py::list out;
        for (const std::string& cat : valid_cats(self.value)) out.append(py::str(cat));
        return out;
      },
      "valid_cats($self)\n--\n\n");
  finish_class(cls, kModuleName);
  return cls;
}

py::object make_record_format_class(py::module_& scope) {
  py::class_<PyRecordFormat> cls(scope, "RecordFormat", "");
  add_named_values(cls, "RecordFormat",
                   {{"ChromeTrace", RecordFormat::ChromeTrace},
                    {"PandasDataFrame", RecordFormat::PandasDataFrame}});
  finish_class(cls, kModuleName);
  return cls;
}

py::object make_record_class(py::module_& scope) {
  py::class_<RecordObj> cls(scope, "ProfilerRecordObject", "");
  no_constructor(cls);
  cls.def(
         "__enter__",
         [](py::handle handle) {
           auto& self = handle.cast<RecordObj&>();
           auto access = self.flag.exclusive();
           auto span = OSK_INFO_SPAN("telemetry", "Span", (("name", self.name)));
           // Entered and left at once: the runtime's spans meanwhile are not
           // its children.
           {
             auto entered = span.enter();
           }
           self.span = std::move(span);  // closes one left open by an earlier entry
           return py::reinterpret_borrow<py::object>(handle);
         },
         "__enter__($self)\n--\n\n")
      .def(
          "__exit__",
          [](RecordObj& self, py::handle, py::handle, py::handle) {
            auto access = self.flag.exclusive();
            if (!self.span)
              raise(profiler_error(), "ProfilerRecordObject is exited without entered");
            self.span.reset();
          },
          py::arg("_exc_type"), py::arg("_exc_value"), py::arg("_traceback"),
          "__exit__($self, _exc_type, _exc_value, _traceback)\n--\n\n");
  finish_class(cls, kModuleName);
  return cls;
}

// What the caller wrote to its file object and the object still buffers
// goes to the descriptor before the profile writes through it: left for
// the file's own flush or close, it came after the trace's closing bracket
// or the table's rows. A closed file has nothing to give.
void flush_file(py::handle file) {
  if (!py::hasattr(file, "flush")) return;
  if (py::hasattr(file, "closed") && py::bool_(file.attr("closed"))) return;
  file.attr("flush")();
}

void flush_file(const CallerFile& file) {
  if (!file.ref) return;
  py::object target = py::reinterpret_borrow<py::object>(file.ref.get());
  if (file.weak) target = target();  // None once the caller's file is gone
  if (!target.is_none()) flush_file(target);
}

struct FileArg {
  std::optional<int> fd;
  CallerFile file;
};

FileArg file_arg(const py::kwargs& kwargs) {
  if (!kwargs.contains("file")) return {};
  py::object file = kwargs["file"];
  py::object number = file.attr("fileno")();
  const long v = PyLong_AsLong(number.ptr());
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (v < INT32_MIN || v > INT32_MAX)
    raise(PyExc_OverflowError, "the file's descriptor does not fit a 32-bit integer");
  // A data-frame profile writes its header at once.
  flush_file(file);
  CallerFile kept;
  if (PyObject* ref = PyWeakref_NewRef(file.ptr(), nullptr); ref != nullptr) {
    kept = {PyRef::steal(ref), true};
  } else {
    PyErr_Clear();
    kept = {PyRef::borrow(file.ptr()), false};
  }
  return {static_cast<int>(v), std::move(kept)};
}

void add_frame_and_report_methods(py::class_<ProfileObj>& cls) {
  cls.def(
         "get_pandas_dataframe", [](const ProfileObj& self) { return with_table(self, "frame"); },
         "get_pandas_dataframe($self)\n--\n\n")
      .def(
          "get_pandas_dataframe_with_filter",
          [](const ProfileObj& self, py::handle column, py::handle value) {
            return with_table(self, "frame", text_arg(column, "column"), text_arg(value, "value"));
          },
          py::arg("column"), py::arg("value"),
          "get_pandas_dataframe_with_filter($self, column, value)\n--\n\n")
      .def(
          "get_cpu_pandas_dataframe",
          [](const ProfileObj& self) { return with_table(self, "frame", "cat", "Runtime"); },
          "get_cpu_pandas_dataframe($self)\n--\n\n")
      .def(
          "get_npu_pandas_dataframe",
          [](const ProfileObj& self) { return with_table(self, "frame", "cat", "NPU"); },
          "get_npu_pandas_dataframe($self)\n--\n\n");
  static constexpr std::pair<const char*, const char*> kReports[] = {
      {"print_npu_operators", "print_npu_operators($self)\n--\n\n"},
      {"print_npu_executions", "print_npu_executions($self)\n--\n\n"},
      {"print_external_operators", "print_external_operators($self)\n--\n\n"},
      {"print_inferences", "print_inferences($self)\n--\n\n"},
      {"print_summary", "print_summary($self)\n--\n\n"},
  };
  for (const auto& entry : kReports) {
    const char* report = entry.first;
    cls.def(report, [report](const ProfileObj& self) { with_table(self, report); }, entry.second);
  }
  cls.def(
      "export_chrome_trace",
      [](const ProfileObj& self, py::handle filename) {
        const std::string name = text_arg(filename, "filename");
        auto access = self.flag.shared();
        // Whatever the exporter has written so far, the profile's state aside.
        std::string os_error;
        auto bytes = py::reinterpret_steal<py::object>(
            read_from(self.value.own_fd(), self.value.start(), true, os_error));
        if (!os_error.empty()) raise(PyExc_OSError, os_error);
        if (!bytes) throw py::error_already_set();
        PyObject* tables = tables_module();
        if (tables == nullptr) throw py::error_already_set();
        py::reinterpret_borrow<py::object>(tables).attr("export_chrome_trace")(bytes, name);
      },
      py::arg("filename"), "export_chrome_trace($self, filename)\n--\n\n");
}

py::object make_profile_class(py::module_& scope) {
  py::class_<ProfileObj> cls(scope, "profile",
                             "profile(resource=..., format=..., **kwargs)\n--\n\n");
  set_constructor(cls,
                  py::cpp_function(
                      [](py::handle, py::handle resource, py::handle format, py::kwargs kwargs) {
                        const auto r = member_arg<PyResource>(resource, "resource", "Resource");
                        const auto f = member_arg<PyRecordFormat>(format, "format", "RecordFormat");
                        FileArg file = file_arg(kwargs);
                        auto value = ProfileValue::create(r.value, f.value, file.fd);
                        if (!value) raise(value.error());
                        return py::cast(ProfileObj{std::move(*value), std::move(file.file), {}});
                      },
                      py::arg("cls"), py::arg("resource") = PyResource{Resource::All},
                      py::arg("format") = PyRecordFormat{RecordFormat::ChromeTrace}));
  cls.def(
         "__enter__",
         [](py::handle handle) {
           auto& self = handle.cast<ProfileObj&>();
           // A Chrome trace is first written once the profile runs: what the
           // caller wrote since the profile was made comes before it. (A
           // data-frame profile's header is in the file already; the caller's
           // text now comes after its rows.) The descriptor's offset is
           // shared: the caller's file writes on after the profile's text.
           if (self.value.format() == RecordFormat::ChromeTrace) flush_file(self.file);
           auto access = self.flag.exclusive();
           check(self.value.enable());
           return py::reinterpret_borrow<py::object>(handle);
         },
         "__enter__($self)\n--\n\n")
      .def(
          "__exit__",
          [](ProfileObj& self, py::handle, py::handle, py::handle) {
            auto access = self.flag.exclusive();
            check(self.value.end());
          },
          py::arg("_exc_type"), py::arg("_exc_value"), py::arg("_traceback"),
          "__exit__($self, _exc_type, _exc_value, _traceback)\n--\n\n")
      .def(
          "pause",
          [](ProfileObj& self) {
            auto access = self.flag.exclusive();
            check(self.value.set_recording(false));
          },
          "pause($self)\n--\n\n")
      .def(
          "resume",
          [](ProfileObj& self) {
            auto access = self.flag.exclusive();
            check(self.value.set_recording(true));
          },
          "resume($self)\n--\n\n")
      .def(
          "record",
          [](const ProfileObj& self, py::handle name) {
            auto access = self.flag.shared();
            return py::cast(RecordObj{text_arg(name, "name"), std::nullopt, {}});
          },
          py::arg("name"), "record($self, name)\n--\n\n");
  add_frame_and_report_methods(cls);
  finish_class(cls, kModuleName);
  return cls;
}

}  // namespace

void init_profiler(py::module_& m) {
  py::module_ scope = class_scope(kModuleName);
  py::object resource = make_resource_class(scope);
  py::object format = make_record_format_class(scope);
  make_record_class(scope);  // reached only through `profile.record`
  add_name(m, "profile", make_profile_class(scope));
  add_name(m, "RecordFormat", format);
  add_name(m, "Resource", resource);
}

}  // namespace oskavel_rt_python
