// The Submitter class in both forms: submits (the awaitable one reports a
// conversion error on the future, the blocking one at the call), and the
// close that waits for submits in flight.
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "oskavel-rt-python/src/class_methods.h"
#include "oskavel-rt-python/src/queue.h"

namespace oskavel_rt_python {
namespace {

using oskavel_rt_core::channel::detail::SelectWaiter;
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

}  // namespace

// Awaitable submits that found the request queue full, waiting on an event
// loop for room, in the order of their calls. None holds a coroutine on the
// runtime: a watch on the queue, woken by the thread that takes requests
// from it once a group of them fits, has the loop's thread send the waiting
// requests itself and complete their futures, so a group of submits costs
// the loop one wake-up. A submit cancelled while it waits sends nothing.
// All but the watch is touched with the interpreter lock held, on the
// loop's thread. The watch, a look due after the group's time and the
// loop's tasks for it hold the line while it waits, so a request is sent
// even when its submitter object goes first.
struct AsyncSubmits : std::enable_shared_from_this<AsyncSubmits> {
  struct Waiting {
    PyRef future;
    CoreSubmitter::Waiting request;
    std::uint64_t tag = 0;
    PyRef on_done;  // the future's done callback that withdraws the request
  };
  std::deque<Waiting> waiting;
  // A share of the submitter while requests wait (a close waits for them,
  // as for any submit in flight).
  std::shared_ptr<CoreSubmitter> core;
  std::shared_ptr<Contexts> contexts;
  PyRef loop;       // the loop they wait on
  LoopTasks tasks;  // its tasks
  // Each time the line empties: a look due from an earlier wait is then for
  // nothing.
  std::uint64_t round = 0;
  bool look_due = false;  // a look after the group's time is on
  // The group's time passed: woken again by any room, so a queue that
  // frees a few places only (its answers not taken) still takes requests.
  bool any_room = false;
  // The watch set on the queue, if any, and the room it waits for.
  std::mutex mutex;
  std::weak_ptr<SelectWaiter> watch;
  std::size_t watched_room = 0;
};

std::shared_ptr<AsyncSubmits> make_async_submits() {
  return std::make_shared<AsyncSubmits>();
}

namespace {

// The room a waiting submit waits for: an eighth of the queue, so the loop
// is woken once for that many requests instead of once for each.
std::size_t room_group(const CoreSubmitter& core) {
  const std::size_t capacity = core.queue_capacity().value_or(1);
  return std::max<std::size_t>(1, capacity / 8);
}
// How long the group may take before any room will do.
constexpr std::chrono::milliseconds kRoomGroupTime{2};

void send_waiting(const std::shared_ptr<AsyncSubmits>& line);

// Sends the requests waiting on the loop of `tasks`, when they still wait
// there.
LoopTask send_task(std::shared_ptr<AsyncSubmits> line, LoopTasks tasks) {
  return [line = std::move(line), tasks = std::move(tasks)] {
    if (line->tasks == tasks) send_waiting(line);
  };
}

// Woken by the thread that took requests from the queue, or that ended it.
class RoomWatch final : public SelectWaiter {
 public:
  RoomWatch(std::shared_ptr<AsyncSubmits> line, LoopTasks tasks)
      : line_(std::move(line)), tasks_(std::move(tasks)) {}

 private:
  void on_wake() override { tasks_.post(send_task(std::move(line_), tasks_)); }
  std::shared_ptr<AsyncSubmits> line_;
  LoopTasks tasks_;
};

// The group's time is up.
struct RoomLook {
  std::shared_ptr<AsyncSubmits> line;
  std::uint64_t round;
};
void delete_room_look(PyObject* capsule) {
  delete static_cast<RoomLook*>(PyCapsule_GetPointer(capsule, "oskavel.room_look"));
}
PyObject* room_look_due(PyObject* capsule, PyObject*) {
  auto* look = static_cast<RoomLook*>(PyCapsule_GetPointer(capsule, "oskavel.room_look"));
  if (look != nullptr && look->line->round == look->round && look->line->look_due) {
    look->line->look_due = false;
    look->line->any_room = true;
    send_waiting(look->line);
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}
PyMethodDef g_room_look_def = {"_room_look_due", reinterpret_cast<PyCFunction>(room_look_due),
                               METH_NOARGS, nullptr};

// Has the loop look again after the group's time (once a wait).
void start_room_look(const std::shared_ptr<AsyncSubmits>& line) {
  if (line->look_due || line->any_room) return;
  static PyObject* name = PyUnicode_InternFromString("call_later");
  PyRef capsule = PyRef::steal(
      PyCapsule_New(new RoomLook{line, line->round}, "oskavel.room_look", &delete_room_look));
  PyRef callback =
      capsule ? PyRef::steal(PyCFunction_New(&g_room_look_def, capsule.get())) : PyRef();
  PyRef delay =
      PyRef::steal(PyFloat_FromDouble(std::chrono::duration<double>(kRoomGroupTime).count()));
  PyRef handle;
  if (callback && delay && name != nullptr)
    handle = PyRef::steal(
        PyObject_CallMethodObjArgs(line->loop.get(), name, delay.get(), callback.get(), nullptr));
  if (!handle) {
    // A loop that refuses the call: any room will do from now on.
    PyErr_Clear();
    line->any_room = true;
    return;
  }
  line->look_due = true;
}

// The queue is full for the first waiting request: sent again once there is
// room for a group (or any, after the group's time), or at once when that is
// so already.
void await_room(const std::shared_ptr<AsyncSubmits>& line) {
  start_room_look(line);
  const std::size_t room = line->any_room ? 1 : room_group(*line->core);
  {
    // A watch for as much room or less wakes the line as soon.
    std::lock_guard lock(line->mutex);
    auto armed = line->watch.lock();
    if (armed && !armed->fired() && line->watched_room <= room) return;
  }
  auto watch = std::make_shared<RoomWatch>(line, line->tasks);
  if (!line->core->watch_room(watch, room)) {
    line->tasks.post_soon(send_task(line, line->tasks), line->loop.get());
    return;
  }
  std::lock_guard lock(line->mutex);
  line->watch = watch;
  line->watched_room = room;
}

// Nothing waits: the submitter's share goes, and the next wait starts with
// a group again.
void line_emptied(AsyncSubmits& line) {
  line.core.reset();
  ++line.round;
  line.look_due = false;
  line.any_room = false;
}

// The done callback of a waiting submit's future: cancelled, its request
// leaves the line unsent, and its context the table, at once.
struct Withdraw {
  std::weak_ptr<AsyncSubmits> line;
};
void delete_withdraw(PyObject* capsule) {
  delete static_cast<Withdraw*>(PyCapsule_GetPointer(capsule, "oskavel.withdraw"));
}
PyObject* withdraw_submit(PyObject* capsule, PyObject* future) {
  auto* withdraw = static_cast<Withdraw*>(PyCapsule_GetPointer(capsule, "oskavel.withdraw"));
  auto line = withdraw != nullptr ? withdraw->line.lock() : nullptr;
  if (line) {
    auto found = std::find_if(line->waiting.begin(), line->waiting.end(),
                              [future](const auto& w) { return w.future.get() == future; });
    if (found != line->waiting.end()) {
      line->contexts->discard(found->tag);
      line->waiting.erase(found);
      if (line->waiting.empty()) line_emptied(*line);
    }
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}
PyMethodDef g_withdraw_def = {"_withdraw", reinterpret_cast<PyCFunction>(withdraw_submit), METH_O,
                              nullptr};

// Sets the callback above on `future`; null with the error set when that
// failed.
PyRef withdraw_on_cancel(const std::shared_ptr<AsyncSubmits>& line, PyObject* future) {
  static PyObject* name = PyUnicode_InternFromString("add_done_callback");
  PyRef capsule =
      PyRef::steal(PyCapsule_New(new Withdraw{line}, "oskavel.withdraw", &delete_withdraw));
  PyRef callback =
      capsule ? PyRef::steal(PyCFunction_New(&g_withdraw_def, capsule.get())) : PyRef();
  if (!callback || name == nullptr ||
      !PyRef::steal(PyObject_CallMethodOneArg(future, name, callback.get())))
    return {};
  return callback;
}

// Sends the waiting requests in order while the queue has room, completing
// their futures.
void send_waiting(const std::shared_ptr<AsyncSubmits>& line) {
  static PyObject* remove_name = PyUnicode_InternFromString("remove_done_callback");
  while (!line->waiting.empty()) {
    AsyncSubmits::Waiting& w = line->waiting.front();
    if (future_done(w.future)) {
      // Cancelled, its callback not run yet: withdrawn here.
      line->contexts->discard(w.tag);
      line->waiting.pop_front();
      continue;
    }
    auto sent = line->core->try_send_waiting(std::move(w.request));
    if (!sent) {
      w.request = std::move(sent.error());
      await_room(line);
      return;
    }
    PyRef future = std::move(w.future);
    PyRef on_done = std::move(w.on_done);
    const std::uint64_t tag = w.tag;
    line->waiting.pop_front();
    // Completed, the future has nothing to withdraw: its callback would be
    // one more handle scheduled on the loop for nothing.
    if (on_done && (remove_name == nullptr || !PyRef::steal(PyObject_CallMethodOneArg(
                                                  future.get(), remove_name, on_done.get()))))
      PyErr_Clear();
    PyOutcome out = PyRef();
    if (!*sent) {
      line->contexts->discard(tag);
      out = std::unexpected(runtime_error_to_pyerr(sent->error()));
    }
    if (!set_outcome(future.get(), std::move(out))) PyErr_WriteUnraisable(future.get());
  }
  line_emptied(*line);
}

// Whether a submit of the running loop `loop` may wait in the line: it
// waits on no other loop that still runs, and the loop watches a descriptor.
bool may_wait_on(AsyncSubmits& line, PyRef loop) {
  if (loop.get() == line.loop.get()) return static_cast<bool>(line.tasks);
  if (!line.waiting.empty()) {
    static PyObject* name = PyUnicode_InternFromString("is_closed");
    PyRef closed = PyRef::steal(PyObject_CallMethodNoArgs(line.loop.get(), name));
    if (!closed) PyErr_Clear();
    if (closed.get() != Py_True) return false;
    // A closed loop's submits are never awaited again; the requests of
    // those not cancelled are still sent, on the runtime, as a submit that
    // waits there sends its own.
    for (auto& w : line.waiting) {
      if (future_done(w.future)) {
        line.contexts->discard(w.tag);
        continue;
      }
      asio::co_spawn(shared_executor(),
                     send_work(line.core, std::move(w.request), w.tag, line.contexts),
                     asio::detached);
    }
    line.waiting.clear();
    line.core.reset();
  }
  line.tasks = LoopTasks::of(loop.get());
  line.loop = std::move(loop);
  ++line.round;
  line.look_due = false;
  line.any_room = false;
  std::lock_guard lock(line.mutex);
  line.watch.reset();
  return static_cast<bool>(line.tasks);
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

// A request that waits for room joins the line of the running loop: its
// future, completed once it is sent.
py::object join_line(const SubmitterValue& v, std::shared_ptr<CoreSubmitter> core,
                     CoreSubmitter::Waiting request, std::uint64_t tag) {
  const std::shared_ptr<AsyncSubmits>& line = v.async_submits;
  PyRef waiting = loop_future().first;
  PyRef on_done = waiting ? withdraw_on_cancel(line, waiting.get()) : PyRef();
  if (!on_done) {
    v.contexts->discard(tag);
    throw py::error_already_set();
  }
  if (!line->contexts) line->contexts = v.contexts;
  line->waiting.push_back({waiting.clone(), std::move(request), tag, std::move(on_done)});
  if (!line->core) line->core = std::move(core);
  if (line->waiting.size() == 1) await_room(line);
  return py::reinterpret_steal<py::object>(waiting.release());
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
  const std::shared_ptr<AsyncSubmits>& line = self.value.async_submits;
  if (!line->waiting.empty()) {
    // Submits wait on this loop already: this one waits behind them, so the
    // requests go out in call order.
    PyRef loop = running_event_loop();
    if (!loop) throw py::error_already_set();
    if (loop.get() == line->loop.get()) {
      auto request = core->waiting_request(std::move(buffers), TagCodec::encode(tag));
      if (!request) return finished(std::unexpected(runtime_error_to_pyerr(request.error())));
      unsent.contexts = nullptr;  // the line owns it now
      return join_line(self.value, std::move(core), std::move(*request), tag);
    }
  }
  auto tried = core->try_submit_encoded(std::move(buffers), TagCodec::encode(tag));
  if (!tried) {
    unsent.contexts = nullptr;  // the send that waits owns it now
    PyRef loop = running_event_loop();
    if (!loop) throw py::error_already_set();
    if (!may_wait_on(*line, std::move(loop)))
      return future(send_work(std::move(core), std::move(tried.error()), tag, self.value.contexts));
    return join_line(self.value, std::move(core), std::move(tried.error()), tag);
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
