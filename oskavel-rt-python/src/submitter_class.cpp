// The Submitter class in both forms: submits (the awaitable one reports a
// conversion error on the future, the blocking one at the call), and the
// close that waits for submits in flight.
#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/queue.h"

namespace oskavel_rt_python {
namespace {

using oskavel_rt_core::npu::HostBuffer;

// A request never handed over (refused, failed or its wait stopped by an
// exception) takes its context out of the table again.
struct UnsentContext {
  Contexts* contexts;
  std::uint64_t tag;
  ~UnsentContext() {
    if (contexts != nullptr) contexts->discard(tag);
  }
};

Work submit_work(std::weak_ptr<CoreSubmitter> weak, PyResult<std::vector<PendingInput>> inputs,
                 PyRef context, std::shared_ptr<Contexts> contexts) {
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  std::shared_ptr<CoreSubmitter> core = weak.lock();
  if (!core)
    co_return std::unexpected(PyErrValue(&oskavel_runtime_error, "Submitter has been closed"));
  const std::uint64_t tag = contexts->insert(std::move(context));
  UnsentContext unsent{contexts.get(), tag};
  std::vector<HostBuffer> buffers;
  for (auto& p : *inputs) buffers.push_back(std::move(p).into_buffer());
  auto r = co_await core->submit_encoded(std::move(buffers), TagCodec::encode(tag));
  if (!r) co_return std::unexpected(runtime_error_to_pyerr(r.error()));
  unsent.contexts = nullptr;  // handed over
  co_return PyRef();
}

Work submit_blocking_work(std::shared_ptr<CoreSubmitter> core, std::vector<PendingInput> inputs,
                          std::uint64_t tag, std::shared_ptr<Contexts> contexts) {
  UnsentContext unsent{contexts.get(), tag};
  std::vector<HostBuffer> buffers;
  for (auto& p : inputs) buffers.push_back(std::move(p).into_buffer());
  auto r = co_await core->submit_encoded(std::move(buffers), TagCodec::encode(tag));
  if (!r) co_return std::unexpected(runtime_error_to_pyerr(r.error()));
  unsent.contexts = nullptr;  // handed over
  co_return PyRef();
}

PyResult<std::vector<PendingInput>> convert_quietly(py::handle inputs, const HostTensorDescs& d) {
  try {
    return from_pytensors(inputs, d);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  }
  return std::unexpected(PyErrValue::fetch());
}

// Takes the core submitter out of the object (the first close).
std::shared_ptr<CoreSubmitter> take_core(const SubmitterValue& v) {
  return std::exchange(const_cast<SubmitterValue&>(v).core, nullptr);
}

// Every close waits for the first one, which closes `core`.
asio::awaitable<bool> close_submitter(const SubmitterValue& v,
                                      std::shared_ptr<CoreSubmitter> core) {
  auto rec = v.close_record;
  return submitter_close(rec.get(), rec, std::move(core));
}

}  // namespace

py::object submitter_class(bool blocking) {
  static py::object* classes[2] = {nullptr, nullptr};
  if (classes[blocking] != nullptr) return *classes[blocking];
  if (!blocking) {
    py::class_<AsyncSubmitterObj> cls(class_scope("oskavel.runtime"), "Submitter", "",
                                      contexts_gc<AsyncSubmitterObj>());
    no_constructor(cls);
    add_model_members(cls);
    cls.def(
        "submit",
        [](const AsyncSubmitterObj& self, py::handle inputs, py::handle context) {
          drain_released();
          auto access = self.flag.shared();
          auto converted = convert_quietly(inputs, self.value.inputs);
          return future(submit_work(self.value.core, std::move(converted),
                                    PyRef::borrow(context.ptr()), self.value.contexts));
        },
        py::arg("inputs"), py::arg("context") = py::none(),
        "submit($self, inputs, context=None)\n--\n\n");
    add_async_close(cls, "Submitter", [](const AsyncSubmitterObj& self) {
      // Only taking the core submitter out needs the object.
      std::shared_ptr<CoreSubmitter> core;
      {
        auto access = self.flag.exclusive();
        core = take_core(self.value);
      }
      return close_submitter(self.value, std::move(core));
    });
    finish_class(cls, "oskavel.runtime");
    classes[0] = new py::object(cls);
  } else {
    py::class_<SyncSubmitterObj> cls(class_scope("oskavel.runtime.sync"), "Submitter", "",
                                     contexts_gc<SyncSubmitterObj>());
    no_constructor(cls);
    add_model_members(cls);
    cls.def(
        "submit",
        [](const SyncSubmitterObj& self, py::handle inputs, py::handle context) {
          drain_released();
          auto access = self.flag.shared();
          if (!self.value.core)
            throw_error(PyErrValue(&oskavel_runtime_error, "Submitter has been closed"));
          auto pending = from_pytensors(inputs, self.value.inputs);
          const std::uint64_t tag = self.value.contexts->insert(PyRef::borrow(context.ptr()));
          auto r = flatten(block_on(
              submit_blocking_work(self.value.core, std::move(pending), tag, self.value.contexts)));
          drain_released();
          if (!r) throw_error(r.error());
        },
        py::arg("inputs"), py::arg("context") = py::none(),
        "submit($self, inputs, context=None)\n--\n\n");
    add_blocking_close<Borrow::Exclusive>(cls, "Submitter", [](const SyncSubmitterObj& self) {
      return close_submitter(self.value, take_core(self.value));
    });
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

}  // namespace oskavel_rt_python
