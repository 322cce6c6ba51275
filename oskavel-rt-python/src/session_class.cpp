// The legacy Session class: a blocking Runner with the deprecated aliases,
// TensorArray results and the legacy errors of its runs.
#include "oskavel-rt-python/src/legacy_classes.h"
#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {
namespace {

py::object make_session_class() {
  // Called for its effect: pybind11 needs the base class registered before a subclass that names
  // it.
  runner_class(true);
  auto session = legacy_class<SessionObj>("Session");
  session
      .def(
          "run",
          [](const SessionObj& self, py::handle inputs) {
            // Taken before `closed` is read, since `close` changes that field under exclusive
            // access.
            auto access = self.flag.shared();
            check_open(self.closed, "Session");
            py::list out;
            try {
              out = run_blocking(self.value, inputs);
            } catch (py::error_already_set& e) {
              // Putting the error back and fetching it turns pybind11's exception into a
              // `PyErrValue`, which can be tested and remapped.
              e.restore();
              PyErrValue err = PyErrValue::fetch();
              // A TypeError or ValueError of the run counts as bad inputs, and its own text is
              // replaced by the legacy one. Other errors go through the remapping.
              if (is_instance(err, PyExc_TypeError) || is_instance(err, PyExc_ValueError))
                throw_error(PyErrValue(&invalid_input_error, "Invalid input tensors"));
              throw_error(remap_compat_error(std::move(err)));
            } catch (py::builtin_exception&) {
              // pybind11's own exceptions, such as a failed cast, are C++ objects with no Python
              // error set yet, so the handler above does not catch them.
              throw_error(PyErrValue(&invalid_input_error, "Invalid input tensors"));
            }
            return build_tensor_array(
                pair_with_names(items_of(out), names_of(self.value.model->outputs)));
          },
          py::arg("inputs"), "run($self, inputs)\n--\n\n")
      .def(
          "run_with",
          [](const SessionObj& self, py::handle output_names, py::handle inputs) {
            auto access = self.flag.shared();
            // Arguments of the wrong type fail as arguments do, before the
            // closed check and outside the legacy translation of run errors.
            check_run_with_args(output_names, inputs);
            check_open(self.closed, "Session");
            py::list out;
            try {
              out = run_with_blocking(self.value, output_names, inputs);
            } catch (py::error_already_set& e) {
              e.restore();
              // Remapped before the tests, unlike in `run`: an unknown output name must be
              // recognised and keep its own error, even where it also counts as a ValueError.
              PyErrValue err = remap_compat_error(PyErrValue::fetch());
              if (is_instance(err, PyExc_TypeError) ||
                  (is_instance(err, PyExc_ValueError) &&
                   !is_instance(err, tensor_name_not_found_error())))
                throw_error(PyErrValue(&invalid_input_error, "Invalid input tensors"));
              throw_error(err);
            } catch (py::builtin_exception& e) {
              // Sets the Python error that this C++ exception stands for, so that it can be
              // fetched and remapped like the others.
              e.set_error();
              PyErrValue err = remap_compat_error(PyErrValue::fetch());
              if (!is_instance(err, tensor_name_not_found_error()))
                throw_error(PyErrValue(&invalid_input_error, "Invalid input tensors"));
              throw_error(err);
            }
            // Names as given, one per item (an item that is no str has none).
            std::vector<std::optional<std::string>> names;
            // The unchecked cast relies on `check_run_with_args` having refused anything but a
            // list. For example, `["a", 3]` gives the name "a" and then none.
            for (auto item : py::reinterpret_borrow<py::list>(output_names)) {
              if (PyUnicode_Check(item.ptr()))
                names.push_back(utf8_text(item, "argument 'output_names': an item"));
              else
                names.push_back(std::nullopt);
            }
            // Names and outputs are paired by position, so the counts must agree. The list belongs
            // to the caller and can change while the run has the lock released; with 2 names for 3
            // outputs, all three go unnamed rather than wrongly named.
            if (names.size() != static_cast<std::size_t>(py::len(out))) {
              names.assign(static_cast<std::size_t>(py::len(out)), std::nullopt);
            }
            return build_tensor_array(pair_with_names(items_of(out), std::move(names)));
          },
          py::arg("output_names"), py::arg("inputs"),
          "run_with($self, output_names, inputs)\n--\n\n")
      .def(
          "close",
          [](py::handle self_obj) {
            auto& self = self_obj.cast<SessionObj&>();
            // Runs hold shared access for their whole length, so a close can't overlap one.
            auto access = self.flag.exclusive();
            // Set before the wait, so the session counts as closed even when the close fails or
            // runs out of time; later runs are refused by `check_open`.
            self.closed = true;
            auto r = block_on(close_runner_with_timeout(self.value.core, self.value.owned_runtime));
            if (!r) throw_error(r.error());
            return *r;
          },
          "close($self)\n--\n\n")
      .def(
          "__exit__",
          [](const SessionObj& self, py::handle t, py::handle v, py::handle tb) {
            // Looked up on the base class, because the same lookup on the object would find this
            // method again and never end. The base's result is dropped, so an exception from the
            // `with` body goes on.
            py::object base_exit = runner_class(true).attr("__exit__");
            base_exit(py::cast(&self, py::return_value_policy::reference), t, v, tb);
          },
          py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
          "__exit__($self, exc_type, exc_value, traceback)\n--\n\n");
  finish_class(session, "oskavel.runtime.session");

  return session;
}

}  // namespace

// The class is made once and kept for good, as pybind11 refuses to register the same C++ type a
// second time.
py::object session_class() {
  static py::object* slot = nullptr;
  if (slot == nullptr) slot = new py::object(make_session_class());
  return *slot;
}

}  // namespace oskavel_rt_python
