// The Submitter class in both forms: submits (the awaitable one reports a
// conversion error on the future, the blocking one at the call), and the
// close that waits for submits in flight.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/queue.h"

namespace oskavel_rt_python {
namespace {

using oskavel_rt_core::npu::HostBuffer;
using oskavel_rt_core::session::SubmitResult;

// Inputs a blocking submit copies into buffers on its stack; more go to a
// list on the heap.
constexpr std::size_t kInputsOnStack = 8;
// Inputs of up to this many bytes in all a blocking submit copies without
// giving up the GIL (a few microseconds of copying at most).
constexpr std::uint64_t kCopiedHoldingTheGil = std::uint64_t{64} << 10;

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

// Sends a request that found the queue full, once there is room.
Work send_work(std::shared_ptr<CoreSubmitter> core, CoreSubmitter::Waiting waiting,
               std::uint64_t tag, std::shared_ptr<Contexts> contexts) {
  UnsentContext unsent{contexts.get(), tag};
  auto r = co_await core->send_when_room(std::move(waiting));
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

// A submit of the awaitable form: a conversion error goes to the future.
py::object async_submit(const AsyncSubmitterObj& self, py::handle inputs, py::handle context) {
  drain_released();
  auto access = self.flag.shared();
  auto converted = convert_quietly(inputs, self.value.inputs);
  std::shared_ptr<CoreSubmitter> core = self.value.core;
  if (!converted || !core || input_bytes(self.value.inputs) > kCopiedOnTheLoop)
    return future(
        submit_work(core, std::move(converted), PyRef::borrow(context.ptr()), self.value.contexts));
  // Room in the queue: sent within the call, no hand-off.
  const std::uint64_t tag = self.value.contexts->insert(PyRef::borrow(context.ptr()));
  UnsentContext unsent{self.value.contexts.get(), tag};
  std::vector<HostBuffer> buffers;
  buffers.reserve(converted->size());
  for (auto& p : *converted) buffers.push_back(std::move(p).into_buffer());
  auto tried = core->try_submit_encoded(std::move(buffers), TagCodec::encode(tag));
  if (!tried) {
    unsent.contexts = nullptr;  // the send that waits owns it now
    return future(send_work(std::move(core), std::move(tried.error()), tag, self.value.contexts));
  }
  if (!*tried) return finished(std::unexpected(runtime_error_to_pyerr(tried->error())));
  unsent.contexts = nullptr;  // handed over
  return finished(PyRef());
}

// A submit of the blocking form: a full queue is waited for here.
void sync_submit(const SyncSubmitterObj& self, py::handle inputs, py::handle context) {
  drain_released();
  auto access = self.flag.shared();
  // A share of the submitter until the request is handed over.
  std::shared_ptr<CoreSubmitter> core = self.value.core;
  if (!core) throw_error(PyErrValue(&oskavel_runtime_error, "Submitter has been closed"));
  auto pending = from_pytensors(inputs, self.value.inputs);
  const std::uint64_t tag = self.value.contexts->insert(PyRef::borrow(context.ptr()));
  UnsentContext unsent{self.value.contexts.get(), tag};
  std::optional<std::expected<SubmitResult, CoreSubmitter::Waiting>> tried;
  {
    // Small inputs are copied and sent holding the GIL: giving it up and
    // taking it back costs more than their copy and a send that finds room.
    std::optional<GilRelease> released;
    if (input_bytes(self.value.inputs) > kCopiedHoldingTheGil) released.emplace();
    // The copies stand on the stack for a model of a few inputs: the
    // request takes them from there, and no list is made and freed for it.
    std::array<HostBuffer, kInputsOnStack> on_stack;
    std::vector<HostBuffer> on_heap;
    std::span<HostBuffer> buffers(on_stack.data(), pending.size());
    if (pending.size() > on_stack.size()) {
      on_heap.resize(pending.size());
      buffers = on_heap;
    }
    for (std::size_t i = 0; i < pending.size(); ++i) buffers[i] = pending[i].copy_to_buffer();
    tried = core->try_submit_from(buffers, TagCodec::encode(tag));
  }
  pending.clear();  // the views go back with the lock held
  PyResult<PyRef> r = PyRef();
  if (!*tried) {
    // A full queue: waited for on the runtime, signals handled here.
    unsent.contexts = nullptr;  // the send that waits owns it now
    r = flatten(
        block_on(send_work(std::move(core), std::move(tried->error()), tag, self.value.contexts)));
  } else if (!**tried) {
    r = std::unexpected(runtime_error_to_pyerr((*tried)->error()));
  } else {
    unsent.contexts = nullptr;  // handed over
  }
  drain_released();
  if (!r) throw_error(r.error());
}

// `submit(inputs, context=None)` called directly (see direct_method); other
// argument forms go to the pybind11 method.
PyObject* g_async_submit = nullptr;
PyObject* g_sync_submit = nullptr;
constexpr std::array<const char*, 2> kSubmitArgs{"inputs", "context"};

PyObject* async_submit_direct(PyObject* self, const std::array<PyObject*, 2>& a) {
  return async_submit(native_self<AsyncSubmitterObj>(self), a[0], a[1] ? a[1] : Py_None)
      .release()
      .ptr();
}

PyObject* sync_submit_direct(PyObject* self, const std::array<PyObject*, 2>& a) {
  sync_submit(native_self<SyncSubmitterObj>(self), a[0], a[1] ? a[1] : Py_None);
  Py_RETURN_NONE;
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
    cls.def("submit", &async_submit, py::arg("inputs"), py::arg("context") = py::none(),
            "submit($self, inputs, context=None)\n--\n\n");
    direct_method<&g_async_submit, kSubmitArgs, 1, async_submit_direct>(cls, "submit");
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
    cls.def("submit", &sync_submit, py::arg("inputs"), py::arg("context") = py::none(),
            "submit($self, inputs, context=None)\n--\n\n");
    direct_method<&g_sync_submit, kSubmitArgs, 1, sync_submit_direct>(cls, "submit");
    add_blocking_close<Borrow::Exclusive>(cls, "Submitter", [](const SyncSubmitterObj& self) {
      return close_submitter(self.value, take_core(self.value));
    });
    finish_class(cls, "oskavel.runtime.sync");
    classes[1] = new py::object(cls);
  }
  return *classes[blocking];
}

}  // namespace oskavel_rt_python
