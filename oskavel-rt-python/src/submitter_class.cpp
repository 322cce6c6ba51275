// The Submitter class in both forms: submits (the awaitable one reports a
// conversion error on the future, the blocking one at the call), and the
// close that waits for submits in flight.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "npu-utils/src/mutex.h"
#include "npu-utils/src/thread_annotations.h"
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
  std::vector<PendingInput> pending = CO_TRY(std::move(inputs));
  std::shared_ptr<CoreSubmitter> core = weak.lock();
  if (!core)
    co_return std::unexpected(PyErrValue(&oskavel_runtime_error, "Submitter has been closed"));
  const std::uint64_t tag = contexts->insert(std::move(context));
  UnsentContext unsent{contexts.get(), tag};
  std::vector<HostBuffer> buffers;
  for (auto& p : pending) buffers.push_back(std::move(p).into_buffer());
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

// Awaitable submits that found the request queue full, waiting for room in
// the order of their calls, all of one event loop. None holds a coroutine
// on the runtime: a watch on the queue, woken by the thread that takes
// requests from it once a group of them fits, sends the waiting requests
// on that thread and posts one task to their loop, which completes their
// futures, so a group of submits costs the loop one wake-up. The sends need
// nothing of the loop: the submits of a loop that ended while they waited
// (their futures never awaited) are still sent. A submit cancelled while
// it waits sends nothing. The watch and a look due after the group's time
// hold the line while it waits, and the line a share of the submitter, so a
// request is sent even when its submitter object goes first, and a close
// waits for the line within its bound as for any submit in flight.
struct AsyncSubmits : std::enable_shared_from_this<AsyncSubmits> {
  struct Waiting {
    PyRef future;
    PyRef on_done;  // the future's done callback that withdraws the request
    CoreSubmitter::Waiting request;
    std::uint64_t tag = 0;
  };
  // A request sent, its future to complete on the loop.
  struct Sent {
    PyRef future;
    PyRef on_done;
    SubmitResult result;
  };
  // Set with the interpreter lock held, on the loop's thread, while nothing
  // waits: the loop the requests wait on (read by the senders under the
  // lock), and its tasks (set and read under the lock only).
  PyRef loop;
  LoopTasks tasks GUARDED_BY(mutex);
  std::shared_ptr<Contexts> contexts;
  // Everything below is guarded by `mutex`; the lock is never held while
  // sending, nor with the interpreter lock taken inside it.
  npu_utils::Mutex mutex;
  std::deque<Waiting> waiting GUARDED_BY(mutex);
  // A thread sends waiting requests (the one request it took is out of the
  // line meanwhile): a submit that finds the line empty then still waits
  // behind it.
  bool sending GUARDED_BY(mutex) = false;
  // Requests wait or are being sent: read without the lock by a submit that
  // would otherwise send at once.
  std::atomic<bool> busy{false};
  void note_busy() REQUIRES(mutex) {
    busy.store(sending || !waiting.empty(), std::memory_order_release);
  }
  // A share of the submitter while requests wait.
  std::shared_ptr<CoreSubmitter> core GUARDED_BY(mutex);
  // Each time the line empties: a look due from an earlier wait is then for
  // nothing.
  std::uint64_t round GUARDED_BY(mutex) = 0;
  bool look_due GUARDED_BY(mutex) = false;  // a look after the group's time is on
  // The group's time passed: woken again by any room, so a queue that
  // frees a few places only (its answers not taken) still takes requests.
  bool any_room GUARDED_BY(mutex) = false;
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

// Woken by the thread that took requests from the queue, or that ended it:
// sends there.
class RoomWatch final : public SelectWaiter {
 public:
  explicit RoomWatch(std::shared_ptr<AsyncSubmits> line) : line_(std::move(line)) {}

 private:
  void on_wake() override { send_waiting(std::exchange(line_, nullptr)); }
  std::shared_ptr<AsyncSubmits> line_;
};

// Has the queue wake the line once there is room for a group (or any, after
// the group's time; the lock not held); false when there is room now.
bool watch_for_room(const std::shared_ptr<AsyncSubmits>& line,
                    const std::shared_ptr<CoreSubmitter>& core, bool any_room) {
  auto watch = std::make_shared<RoomWatch>(line);
  return core->watch_room(watch, any_room ? 1 : room_group(*core));
}

// Completes the futures of sent requests (on the loop's thread, the lock
// held); one cancelled meanwhile has nothing to take (its request went out).
LoopTask complete_task(std::vector<AsyncSubmits::Sent> sent) {
  return [sent = std::move(sent)]() mutable {
    static PyObject* remove_name = PyUnicode_InternFromString("remove_done_callback");
    for (auto& s : sent) {
      if (future_done(s.future)) continue;
      // Completed, the future has nothing to withdraw: its callback would be
      // one more handle scheduled on the loop for nothing.
      if (s.on_done &&
          (remove_name == nullptr ||
           !PyRef::steal(PyObject_CallMethodOneArg(s.future.get(), remove_name, s.on_done.get()))))
        PyErr_Clear();
      PyOutcome out = PyRef();
      if (!s.result) out = std::unexpected(runtime_error_to_pyerr(s.result.error()));
      if (!set_outcome(s.future.get(), std::move(out))) PyErr_WriteUnraisable(s.future.get());
    }
  };
}

// Nothing waits (the lock held): the next wait starts with a group again.
// The submitter's share is handed back, to let go after the lock: the last
// share's end may end the session, whose end wakes the queue's watches.
[[nodiscard]] std::shared_ptr<CoreSubmitter> line_emptied(AsyncSubmits& line) REQUIRES(line.mutex) {
  ++line.round;
  line.look_due = false;
  line.any_room = false;
  return std::move(line.core);
}

// Sends the waiting requests in order while the queue has room, on this
// thread (any, the interpreter lock not needed), and has their loop complete
// their futures; a full queue has the line woken again once there is room.
// One thread sends at a time: another that comes meanwhile leaves the line
// to it.
void send_waiting(const std::shared_ptr<AsyncSubmits>& line) {
  if (!line) return;
  for (;;) {
    std::vector<AsyncSubmits::Sent> sent;
    std::shared_ptr<CoreSubmitter> core, emptied;
    npu_utils::UniqueLock lock(line->mutex);
    if (line->sending || line->waiting.empty()) return;
    line->sending = true;
    line->note_busy();
    core = line->core;
    bool full = false;
    while (!line->waiting.empty()) {
      AsyncSubmits::Waiting w = std::move(line->waiting.front());
      line->waiting.pop_front();
      lock.unlock();
      auto tried = core->try_send_waiting(std::move(w.request));
      if (tried && !*tried) line->contexts->discard(w.tag);
      lock.lock();
      if (!tried) {
        w.request = std::move(tried.error());
        line->waiting.push_front(std::move(w));
        full = true;
        break;
      }
      sent.push_back({std::move(w.future), std::move(w.on_done), std::move(*tried)});
    }
    line->sending = false;
    line->note_busy();
    const bool any_room = line->any_room;
    LoopTasks tasks = line->tasks;
    if (!full) emptied = line_emptied(*line);
    lock.unlock();
    if (!sent.empty()) tasks.post(complete_task(std::move(sent)));
    // Room came back meanwhile: sent again at once.
    if (!full || watch_for_room(line, core, any_room)) return;
  }
}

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
  if (look != nullptr) {
    std::shared_ptr<CoreSubmitter> core;
    {
      npu_utils::MutexLock lock(look->line->mutex);
      if (look->line->round == look->round && look->line->look_due) {
        look->line->look_due = false;
        look->line->any_room = true;
        core = look->line->core;
      }
    }
    // Any room will do from now on: a watch for one place.
    if (core && !watch_for_room(look->line, core, true)) send_waiting(look->line);
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}
PyMethodDef g_room_look_def = {"_room_look_due", reinterpret_cast<PyCFunction>(room_look_due),
                               METH_NOARGS, nullptr};

// Has the loop look again after the group's time (once a wait; on the
// loop's thread, the interpreter lock held, the line's not); false when the
// loop refuses the call: any room will do then.
bool start_room_look(const std::shared_ptr<AsyncSubmits>& line, std::uint64_t round) {
  static PyObject* name = PyUnicode_InternFromString("call_later");
  PyRef capsule = PyRef::steal(
      PyCapsule_New(new RoomLook{line, round}, "oskavel.room_look", &delete_room_look));
  PyRef callback =
      capsule ? PyRef::steal(PyCFunction_New(&g_room_look_def, capsule.get())) : PyRef();
  PyRef delay =
      PyRef::steal(PyFloat_FromDouble(std::chrono::duration<double>(kRoomGroupTime).count()));
  PyRef handle;
  if (callback && delay && name != nullptr)
    handle = PyRef::steal(
        PyObject_CallMethodObjArgs(line->loop.get(), name, delay.get(), callback.get(), nullptr));
  if (handle) return true;
  PyErr_Clear();
  return false;
}

// The done callback of a waiting submit's future: cancelled, its request
// leaves the line unsent, and its context the table, at once (one being
// sent or sent already goes out).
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
    // Taken out under the lock, let go after it.
    std::optional<AsyncSubmits::Waiting> gone;
    std::shared_ptr<CoreSubmitter> emptied;
    {
      npu_utils::MutexLock lock(line->mutex);
      auto found = std::find_if(line->waiting.begin(), line->waiting.end(),
                                [future](const auto& w) { return w.future.get() == future; });
      if (found != line->waiting.end()) {
        gone.emplace(std::move(*found));
        line->waiting.erase(found);
        line->contexts->discard(gone->tag);
        if (line->waiting.empty() && !line->sending) emptied = line_emptied(*line);
        line->note_busy();
      }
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
  return close_submitter_with_timeout(rec.get(), rec, std::move(core));
}

// A request that waits for room joins the line (the running loop's, or
// none yet): its future, completed once it is sent. Null when it may not
// wait there (the line waits on another loop, the loop watches no
// descriptor): it waits on the runtime then. With `behind`, it joins only
// behind others; `request` stays the caller's when it does not join (or
// the call fails: its context is the caller's to discard).
PyRef join_line(const SubmitterValue& v, const std::shared_ptr<CoreSubmitter>& core,
                CoreSubmitter::Waiting& request, std::uint64_t tag, bool behind) {
  const std::shared_ptr<AsyncSubmits>& line = v.async_submits;
  PyRef loop = running_event_loop();
  if (!loop) throw py::error_already_set();
  bool first = false;
  bool start_look = false;
  std::uint64_t round = 0;
  {
    npu_utils::UniqueLock lock(line->mutex);
    const bool idle = line->waiting.empty() && !line->sending;
    if (idle && behind) return {};
    if (!idle && loop.get() != line->loop.get()) return {};
    if (idle && loop.get() != line->loop.get()) {
      // A new loop's first wait (the interpreter lock held: nothing else
      // sets these). Made without the line's lock: the loop's tasks look
      // the loop's inbox up.
      lock.unlock();
      LoopTasks tasks = LoopTasks::of(loop.get());
      lock.lock();
      if (!line->waiting.empty() || line->sending) return {};
      line->tasks = std::move(tasks);
      // The last loop's reference goes after the lock.
      std::swap(line->loop, loop);
    }
    if (!line->tasks) return {};
  }
  PyRef waiting = loop_future().first;
  PyRef on_done = waiting ? withdraw_on_cancel(line, waiting.get()) : PyRef();
  if (!on_done) throw py::error_already_set();
  PyRef result = waiting.clone();
  std::shared_ptr<CoreSubmitter> watched;
  bool any_room = false;
  {
    npu_utils::MutexLock lock(line->mutex);
    if (!line->contexts) line->contexts = v.contexts;
    first = line->waiting.empty() && !line->sending;
    line->waiting.push_back({std::move(waiting), std::move(on_done), std::move(request), tag});
    line->note_busy();
    if (!line->core) line->core = core;
    start_look = first && !line->look_due && !line->any_room;
    if (start_look) {
      line->look_due = true;
      round = line->round;
    }
    if (first) watched = line->core;
    any_room = line->any_room;
  }
  if (first) {
    if (start_look && !start_room_look(line, round)) {
      npu_utils::MutexLock lock(line->mutex);
      line->look_due = false;
      line->any_room = true;
      any_room = true;
    }
    if (!watch_for_room(line, watched, any_room)) send_waiting(line);
  }
  return result;
}

// A submit of the awaitable form: a conversion error goes to the future.
py::object async_submit(const AsyncSubmitterObj& self, py::handle inputs, py::handle context) {
  drain_released();
  require_runtime_threads();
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
  std::optional<std::expected<SubmitResult, CoreSubmitter::Waiting>> tried;
  if (self.value.async_submits->busy.load(std::memory_order_acquire)) {
    // Submits wait in the line: this one waits behind them, so the requests
    // go out in call order.
    auto request = core->waiting_request(std::move(buffers), TagCodec::encode(tag));
    if (!request) return finished(std::unexpected(runtime_error_to_pyerr(request.error())));
    if (PyRef behind = join_line(self.value, core, *request, tag, true)) {
      unsent.contexts = nullptr;  // the line owns it now
      return py::reinterpret_steal<py::object>(behind.release());
    }
    tried = core->try_send_waiting(std::move(*request));
  } else {
    tried = core->try_submit_encoded(std::move(buffers), TagCodec::encode(tag));
  }
  if (!*tried) {
    if (PyRef joined = join_line(self.value, core, tried->error(), tag, false)) {
      unsent.contexts = nullptr;  // the line owns it now
      return py::reinterpret_steal<py::object>(joined.release());
    }
    unsent.contexts = nullptr;  // the send that waits owns it now
    return future(send_work(std::move(core), std::move(tried->error()), tag, self.value.contexts));
  }
  if (!**tried) return finished(std::unexpected(runtime_error_to_pyerr((*tried)->error())));
  unsent.contexts = nullptr;  // handed over
  return finished(PyRef());
}

// A submit of the blocking form: a full queue is waited for here.
void sync_submit(const SyncSubmitterObj& self, py::handle inputs, py::handle context) {
  drain_released();
  require_runtime_threads();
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
  pending.clear();  // the arrays go back with the lock held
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
