// Running native work for a blocked Python thread or an asyncio future.
#include "oskavel-rt-python/src/work.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <variant>
#include <vector>

#include <asio/post.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/async_runtime/spin.h"
#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {

namespace {

// The spell of a thread blocked on work (see spin.h), learned from its own
// waits.
thread_local oskavel_rt_core::async_runtime::SpinWindow t_spin;

}  // namespace

void WorkSlot::cancel() {
  if (abandon) {
    abandon();
    return;
  }
  // The signal belongs to the strand the work runs on.
  asio::post(*strand_, [self = shared_from_this()] {
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

void WorkSlot::finish() {
  {
    npu_utils::MutexLock lock(mutex_);
    done_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool WorkSlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  const bool first = waiting_since_ == clock::time_point{};
  if (first) waiting_since_ = now;
  if (now >= deadline) return done();
  // The process's one wait policy: a spell learned from this thread's
  // recent waits, only while a spinner's place is free, else park at once.
  // A wait that already outlasted a deadline is long: it parks.
  if (first && t_spin.spin([this] { return done(); }, deadline - now)) return true;
  npu_utils::UniqueLock lock(mutex_);
  if (!cv_.wait_until(lock.native(), deadline, [this] { return done(); })) return false;
  t_spin.parked(clock::now() - waiting_since_);
  return true;
}

PyErrValue failure_to_pyerr(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const npu_utils::InvariantViolation& e) {
    return internal_failure(e.what());
  } catch (const asio::system_error& e) {
    if (e.code() == asio::error::operation_aborted)
      return internal_failure("the work was cancelled");
    return internal_failure(e.what());
  } catch (const std::exception& e) {
    return internal_failure(e.what());
  } catch (...) {
    return internal_failure("unknown native failure");
  }
}

std::optional<PyErrValue> wait_interruptibly(WorkSlot& slot) {
  using clock = std::chrono::steady_clock;
  if (slot.done()) return std::nullopt;
  std::optional<PyErrValue> interrupted;
  {
    GilRelease released;
    auto next_tick = clock::now() + std::chrono::seconds(1);
    while (!slot.wait_until(next_tick)) {
      // A tick: run Python's signal handlers with the lock held.
      {
        GilTakenBack taken;
        if (PyErr_CheckSignals() != 0) interrupted = PyErrValue::fetch();
      }
      if (interrupted) {
        slot.cancel();
        break;
      }
      next_tick = clock::now() + std::chrono::seconds(1);
    }
  }
  return interrupted;
}

PyObject* outcome_to_python(PyOutcome outcome) {
  if (!outcome) return outcome.error().restore();
  if (!*outcome) Py_RETURN_NONE;
  return outcome->release();
}

namespace {

class LoopInbox;

// An outcome made into Python objects already, or to be made on the loop.
using Outcome = std::variant<PyOutcome, Finish>;

// What a future and its work share; the capsule of the future's done
// callback holds it weakly.
struct FutureLink : WorkSlot {
  FutureLink() = default;
  explicit FutureLink(NoWork) : WorkSlot(NoWork{}) {}
  Unclaimed unclaimed;
  PyRef loop;
  PyRef future;
  // Where the outcome goes; without one (a loop that watches no
  // descriptor), through call_soon_threadsafe in `context`.
  std::shared_ptr<LoopInbox> inbox;
  PyRef context;
  // The future's done callback that cancels the work, if it has one.
  PyRef on_done;
  // A ready future's outcome until it is settled (see ready_await).
  std::optional<Outcome> soon;
  PyThreadState* thread = nullptr;  // the loop's, for a ready future
};

PyObject* cached_attr(PyObject*& slot, const char* module, const char* name) {
  if (slot != nullptr) return slot;
  PyObject* m = PyImport_ImportModule(module);
  if (m == nullptr) return nullptr;
  PyObject* a = PyObject_GetAttrString(m, name);
  Py_DECREF(m);
  if (a == nullptr) return nullptr;
  if (slot != nullptr) {
    Py_DECREF(a);
    return slot;
  }
  slot = a;
  return slot;
}

// The method names called on every future, interned once (the lock held):
// a name made for each call costs a string and a look-up in the interned
// table. Null when interning failed (the error set).
struct Names {
  PyObject* done = PyUnicode_InternFromString("done");
  PyObject* set_result = PyUnicode_InternFromString("set_result");
  PyObject* set_exception = PyUnicode_InternFromString("set_exception");
  PyObject* call_soon = PyUnicode_InternFromString("call_soon");
  PyObject* create_future = PyUnicode_InternFromString("create_future");
  PyObject* add_done_callback = PyUnicode_InternFromString("add_done_callback");
  PyObject* cancelled = PyUnicode_InternFromString("cancelled");
  PyObject* remove_done_callback = PyUnicode_InternFromString("remove_done_callback");
};
const Names& names() {
  static const Names* n = new Names();
  return *n;
}

// The native future class's await, and the ready kind's (see ready_await).
unaryfunc g_base_await = nullptr;
PyObject* ready_await(PyObject* self);

// The futures of a loop that makes them as asyncio's own loops do (its
// create_future is BaseEventLoop's): made here without calling that Python
// method, the future class called directly, or its ready subclass. Null
// when it is not such a loop or asyncio is not the one this was made for.
struct FutureKinds {
  PyObject* base_create = nullptr;   // BaseEventLoop.create_future
  PyObject* futures_dict = nullptr;  // asyncio.futures' namespace
  PyObject* future_type = nullptr;   // asyncio.futures.Future
  PyObject* ready_type = nullptr;    // its subclass awaited by ready_await
  PyObject* loop_kwnames = nullptr;  // ("loop",)
  bool made = false;
};
FutureKinds& future_kinds() {
  static FutureKinds k;
  if (k.made) return k;
  k.made = true;
  PyObject* futures = PyImport_ImportModule("asyncio.futures");
  PyObject* events = futures ? PyImport_ImportModule("asyncio.base_events") : nullptr;
  PyObject* loop_class = events ? PyObject_GetAttrString(events, "BaseEventLoop") : nullptr;
  PyObject* create = loop_class ? PyObject_GetAttrString(loop_class, "create_future") : nullptr;
  PyObject* type = futures ? PyObject_GetAttrString(futures, "Future") : nullptr;
  PyObject* kwnames = Py_BuildValue("(s)", "loop");
  PyObject* ready = nullptr;
  // Only the native future class has the await slot to extend.
  if (type != nullptr && PyType_Check(type) && reinterpret_cast<PyTypeObject*>(type)->tp_as_async &&
      reinterpret_cast<PyTypeObject*>(type)->tp_as_async->am_await) {
    ready =
        PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O){sNss}", "Future",
                              type, "__slots__", PyTuple_New(0), "__module__", "oskavel.runtime");
  }
  if (ready != nullptr && PyType_Check(ready) &&
      reinterpret_cast<PyTypeObject*>(ready)->tp_as_async != nullptr) {
    g_base_await = reinterpret_cast<PyTypeObject*>(type)->tp_as_async->am_await;
    reinterpret_cast<PyTypeObject*>(ready)->tp_as_async->am_await = &ready_await;
  } else {
    Py_CLEAR(ready);
  }
  if (create != nullptr && PyFunction_Check(create) && type != nullptr && kwnames != nullptr) {
    k.base_create = create;
    k.futures_dict = PyModule_GetDict(futures);
    Py_INCREF(k.futures_dict);
    k.future_type = type;
    k.ready_type = ready;
    k.loop_kwnames = kwnames;
  } else {
    Py_XDECREF(create);
    Py_XDECREF(type);
    Py_XDECREF(ready);
    Py_XDECREF(kwnames);
  }
  Py_XDECREF(loop_class);
  Py_XDECREF(events);
  Py_XDECREF(futures);
  PyErr_Clear();
  return k;
}

// A future of `loop` made as its create_future would make it, the ready
// kind when asked (and there is one); null with no error set when the loop
// makes its futures otherwise, null with the error set when making failed.
PyRef own_kind_future(PyObject* loop, bool ready, bool& is_ready) {
  is_ready = false;
  FutureKinds& k = future_kinds();
  if (k.base_create == nullptr) return {};
  static PyObject* name = PyUnicode_InternFromString("create_future");
  static PyObject* future_name = PyUnicode_InternFromString("Future");
  if (name == nullptr || future_name == nullptr) return {};
  PyRef create = PyRef::steal(PyObject_GetAttr(loop, name));
  if (!create) return {};
  if (!PyMethod_Check(create.get()) || PyMethod_GET_FUNCTION(create.get()) != k.base_create ||
      PyMethod_GET_SELF(create.get()) != loop ||
      PyDict_GetItemWithError(k.futures_dict, future_name) != k.future_type) {
    PyErr_Clear();
    return {};
  }
  PyObject* type = k.future_type;
  if (ready && k.ready_type != nullptr) {
    type = k.ready_type;
    is_ready = true;
  }
  PyObject* args[] = {loop};
  return PyRef::steal(PyObject_Vectorcall(type, args, 0, k.loop_kwnames));
}

// obj.name(arg); null with the error set when the call failed. (Unlike
// PyObject_CallMethod's "O", a tuple argument stays one argument.)
PyRef call_method(PyObject* obj, PyObject* name, PyObject* arg) {
  if (name == nullptr) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return {};
  }
  return PyRef::steal(PyObject_CallMethodOneArg(obj, name, arg));
}
PyRef call_method(PyObject* obj, PyObject* name) {
  if (name == nullptr) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    return {};
  }
  return PyRef::steal(PyObject_CallMethodNoArgs(obj, name));
}

// The value a future is given (the lock must be held): the result (None for
// none) or the exception object; null with the error set when making the
// exception failed.
std::pair<bool, PyRef> future_value(PyOutcome outcome) {
  if (outcome) {
    PyRef value = std::move(*outcome);
    if (!value) value = PyRef::borrow(Py_None);
    return {true, std::move(value)};
  }
  PyRef value = outcome.error().object();
  if (!value) value = PyErrValue::fetch().object();
  return {false, std::move(value)};
}

// The links of ready futures not settled yet, by future (the lock held).
// A link gone unsettled (its loop went undrained) leaves an entry that
// locks to nothing.
std::unordered_map<PyObject*, std::weak_ptr<FutureLink>>& ready_links() {
  static auto* map = new std::unordered_map<PyObject*, std::weak_ptr<FutureLink>>();
  return *map;
}
void settle(FutureLink& link, Outcome outcome);

// `await` of a ready future (the lock held): awaited on its loop's thread
// before the loop's next turn, the future is settled now, so the awaiting
// task goes on without waiting two turns (one to settle it, one to wake the
// task). Nothing can cancel it in between: the await takes the result at
// once. Other waiters (callbacks, gather, wait_for) see it settled on the
// next turn as before.
PyObject* ready_await(PyObject* self) {
  auto& map = ready_links();
  if (auto found = map.find(self); found != map.end()) {
    std::shared_ptr<FutureLink> link = found->second.lock();
    if (!link) {
      map.erase(found);
    } else if (link->thread == PyThreadState_Get() && link->soon) {
      Outcome outcome = std::move(*link->soon);
      link->soon.reset();
      map.erase(found);
      settle(*link, std::move(outcome));
    }
  }
  return g_base_await(self);
}

// Completes the future of `link` on its loop's thread (the lock held). A
// future cancelled meanwhile leaves the outcome, a result or an error, to
// its source, if it has one; deferred outcomes nobody takes are not made.
void settle(FutureLink& link, Outcome outcome) {
  if (link.soon) {
    outcome = std::move(*link.soon);
    link.soon.reset();
    if (link.future) ready_links().erase(link.future.get());
  }
  Unclaimed unclaimed = std::move(link.unclaimed);
  PyRef future = std::move(link.future);
  PyRef on_done = std::move(link.on_done);
  link.loop.reset();
  if (!future) return;
  PyRef done = call_method(future.get(), names().done);
  const int is_done = done ? PyObject_IsTrue(done.get()) : -1;
  if (is_done == 1 && !unclaimed) return;
  PyOutcome out = std::holds_alternative<Finish>(outcome) ? std::get<Finish>(outcome)()
                                                          : std::move(std::get<PyOutcome>(outcome));
  auto [ok, value] = future_value(std::move(out));
  if (is_done == 1) {
    if (value) unclaimed(ok, value.get());
  } else if (is_done == 0 && value) {
    // Completed, the future has nothing to cancel: its callback would be
    // one more handle scheduled on the loop for nothing.
    if (on_done && !call_method(future.get(), names().remove_done_callback, on_done.get()))
      PyErr_Clear();
    if (call_method(future.get(), ok ? names().set_result : names().set_exception, value.get()))
      return;
  }
  if (PyErr_Occurred()) PyErr_WriteUnraisable(future.get());
}

// The completions of one event loop's futures, and tasks for its thread. The
// runtime's threads queue them without the interpreter lock and wake the
// loop through an eventfd it watches, once per batch: the first item of a
// batch writes it, and the loop's reader settles (or runs) every item queued
// by then.
class LoopInbox {
 public:
  struct Item {
    std::shared_ptr<FutureLink> link;
    Outcome outcome;
    LoopTask task;  // run instead of a completion
  };

  // The inbox of `loop` (on its thread, the lock held), made and watched on
  // first use; null for a loop that cannot watch a descriptor.
  static std::shared_ptr<LoopInbox> of(PyObject* loop);

  LoopInbox() = default;
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;
  ~LoopInbox() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Whether the loop runs on the thread that is exiting the interpreter.
  bool on_exiting_thread() const { return closed_by(thread_); }

  // From any thread, the lock not needed.
  void post(Item item) {
    bool wake = false;
    {
      npu_utils::MutexLock lock(mutex_);
      if (closed_) return;  // nothing drains it: `item` goes once the mutex is released
      items_.push_back(std::move(item));
      wake = !std::exchange(armed_, true);
    }
    if (wake) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    }
  }
  // On the loop's thread (the lock held): settled on the loop's next turn,
  // without a wake-up.
  void post_soon(Item item, PyObject* loop) {
    bool schedule = false;
    {
      npu_utils::MutexLock lock(mutex_);
      if (closed_) return;  // nothing drains it: `item` goes once the mutex is released
      items_.push_back(std::move(item));
      schedule = !std::exchange(armed_, true);
    }
    if (!schedule) return;
    if (call_method(loop, names().call_soon, drain_soon_.get())) return;
    // A closed loop: its futures are never awaited again.
    PyErr_Clear();
  }
  // On the loop's thread (the lock held): the reader, when the descriptor
  // is readable (`written`), or the call post_soon made, which leaves the
  // descriptor alone (a read there would mostly find it empty, a system
  // call for nothing; one written meanwhile calls the reader).
  void drain(bool written) {
    if (written) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
    }
    std::vector<Item> items;
    {
      npu_utils::MutexLock lock(mutex_);
      items.swap(items_);
      armed_ = false;
    }
    for (auto& item : items) {
      if (item.task)
        item.task();
      else
        settle(*item.link, std::move(item.outcome));
    }
  }
  // When the loop no longer watches the descriptor (closed: its reader went
  // with its selector), from the reader's last reference (the interpreter
  // lock held): nothing is drained from here on, so what waits and what
  // comes later is let go (after the mutex: their futures' release may call
  // back into Python, and so into this inbox). Kept, it would keep its futures, and
  // with them the loop and this inbox's descriptor, for good: one of each
  // per loop that ended with work in flight.
  void close() {
    std::vector<Item> items;
    npu_utils::MutexLock lock(mutex_);
    closed_ = true;
    items.swap(items_);
  }

 private:
  int fd_ = -1;
  std::thread::id thread_ = std::this_thread::get_id();  // the loop's (made there)
  npu_utils::Mutex mutex_;
  std::vector<Item> items_ GUARDED_BY(mutex_);
  // A drain is due: the descriptor was written or a call made.
  bool armed_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;  // the loop no longer watches the descriptor
  PyRef drain_soon_;                        // post_soon's call: holds the inbox weakly
};

// The inboxes by loop (the lock held); a loop's entry goes with the loop.
struct InboxEntry {
  std::shared_ptr<LoopInbox> inbox;
  PyRef weak_loop;
};
std::unordered_map<PyObject*, InboxEntry>& inboxes() {
  static auto* map = new std::unordered_map<PyObject*, InboxEntry>();
  return *map;
}

PyObject* forget_inbox(PyObject* key, PyObject*) {
  inboxes().erase(static_cast<PyObject*>(PyLong_AsVoidPtr(key)));
  PyErr_Clear();
  Py_RETURN_NONE;
}
PyMethodDef g_forget_def = {"_forget_inbox", reinterpret_cast<PyCFunction>(forget_inbox), METH_O,
                            nullptr};

void delete_weak_inbox(PyObject* capsule) {
  delete static_cast<std::weak_ptr<LoopInbox>*>(PyCapsule_GetPointer(capsule, "oskavel.inbox"));
}

// The reader's capsule: only the loop holds the reader, so its end is the
// loop's letting go of the descriptor.
void close_weak_inbox(PyObject* capsule) {
  auto* weak =
      static_cast<std::weak_ptr<LoopInbox>*>(PyCapsule_GetPointer(capsule, "oskavel.inbox"));
  if (weak == nullptr) return PyErr_Clear();
  if (auto inbox = weak->lock()) inbox->close();
  delete weak;
}

template <bool written>
PyObject* drain_inbox(PyObject* capsule, PyObject*) {
  auto* weak =
      static_cast<std::weak_ptr<LoopInbox>*>(PyCapsule_GetPointer(capsule, "oskavel.inbox"));
  if (weak != nullptr) {
    if (auto inbox = weak->lock()) inbox->drain(written);
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}
PyMethodDef g_drain_def = {"_drain", reinterpret_cast<PyCFunction>(drain_inbox<true>), METH_NOARGS,
                           nullptr};
PyMethodDef g_drain_soon_def = {"_drain", reinterpret_cast<PyCFunction>(drain_inbox<false>),
                                METH_NOARGS, nullptr};

std::shared_ptr<LoopInbox> LoopInbox::of(PyObject* loop) {
  auto& map = inboxes();
  if (auto found = map.find(loop); found != map.end()) return found->second.inbox;
  PyRef key = PyRef::steal(PyLong_FromVoidPtr(loop));
  PyRef forget = key ? PyRef::steal(PyCFunction_New(&g_forget_def, key.get())) : PyRef();
  PyRef weak = forget ? PyRef::steal(PyWeakref_NewRef(loop, forget.get())) : PyRef();
  if (!weak) {
    // Not weakly referable: such a loop keeps the thread-safe calls.
    PyErr_Clear();
    return nullptr;
  }
  auto inbox = std::make_shared<LoopInbox>();
  inbox->fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  PyRef soon_capsule = PyRef::steal(
      PyCapsule_New(new std::weak_ptr<LoopInbox>(inbox), "oskavel.inbox", &delete_weak_inbox));
  PyRef reader_capsule = PyRef::steal(
      PyCapsule_New(new std::weak_ptr<LoopInbox>(inbox), "oskavel.inbox", &close_weak_inbox));
  PyRef drain;
  if (soon_capsule && reader_capsule) {
    drain = PyRef::steal(PyCFunction_New(&g_drain_def, reader_capsule.get()));
    inbox->drain_soon_ = PyRef::steal(PyCFunction_New(&g_drain_soon_def, soon_capsule.get()));
  }
  PyRef added;
  if (inbox->fd_ >= 0 && drain && inbox->drain_soon_)
    added = PyRef::steal(PyObject_CallMethod(loop, "add_reader", "iO", inbox->fd_, drain.get()));
  if (!added) {
    PyErr_Clear();
    inbox.reset();
  }
  map.emplace(loop, InboxEntry{inbox, std::move(weak)});
  return inbox;
}

// _complete(fut, ok, value, unclaimed): on the loop's thread, for loops
// without an inbox; a future that is done already (cancelled) is left alone.
void delete_unclaimed(PyObject* capsule) {
  delete static_cast<Unclaimed*>(PyCapsule_GetPointer(capsule, "oskavel.unclaimed"));
}

PyObject* complete_future(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 4) {
    PyErr_SetString(PyExc_TypeError, "_complete takes four arguments");
    return nullptr;
  }
  PyObject* done = PyObject_CallMethod(args[0], "done", nullptr);
  if (done == nullptr) return nullptr;
  const int is_done = PyObject_IsTrue(done);
  Py_DECREF(done);
  if (is_done < 0) return nullptr;
  if (is_done == 1) {
    // Cancelled meanwhile: the outcome, a result or an error, goes back to
    // its source, if it has one.
    if (PyCapsule_CheckExact(args[3])) {
      auto* unclaimed = static_cast<Unclaimed*>(PyCapsule_GetPointer(args[3], "oskavel.unclaimed"));
      if (unclaimed != nullptr && *unclaimed) (*unclaimed)(args[1] == Py_True, args[2]);
    }
    Py_RETURN_NONE;
  }
  const bool ok = args[1] == Py_True;
  PyObject* name = PyUnicode_FromString(ok ? "set_result" : "set_exception");
  if (name == nullptr) return nullptr;
  PyObject* r = PyObject_CallMethodOneArg(args[0], name, args[2]);
  Py_DECREF(name);
  if (r == nullptr) return nullptr;
  Py_DECREF(r);
  Py_RETURN_NONE;
}
PyMethodDef g_complete_def = {"_complete", as_py_cfunction(complete_future), METH_FASTCALL,
                              nullptr};

// The done callback: a cancelled future cancels its work.
PyObject* on_future_done(PyObject* capsule, PyObject* future) {
  PyRef cancelled = call_method(future, names().cancelled);
  if (!cancelled) return nullptr;
  const int is_cancelled = PyObject_IsTrue(cancelled.get());
  if (is_cancelled == 1) {
    auto* weak =
        static_cast<std::weak_ptr<FutureLink>*>(PyCapsule_GetPointer(capsule, "oskavel.work"));
    if (weak != nullptr) {
      if (auto link = weak->lock()) link->cancel();
    }
  }
  PyErr_Clear();
  Py_RETURN_NONE;
}
PyMethodDef g_done_def = {"_on_done", reinterpret_cast<PyCFunction>(on_future_done), METH_O,
                          nullptr};

void delete_weak_link(PyObject* capsule) {
  delete static_cast<std::weak_ptr<FutureLink>*>(PyCapsule_GetPointer(capsule, "oskavel.work"));
}

// Schedules `_complete` through the loop's `method` (the lock held).
void schedule_complete(FutureLink& link, PyOutcome outcome, const char* method) {
  static PyObject* complete = PyCFunction_New(&g_complete_def, nullptr);
  auto [ok, value] = future_value(std::move(outcome));
  PyRef call = PyRef::steal(PyObject_GetAttrString(link.loop.get(), method));
  if (call && value && complete != nullptr) {
    PyRef unclaimed = link.unclaimed
                          ? PyRef::steal(PyCapsule_New(new Unclaimed(std::move(link.unclaimed)),
                                                       "oskavel.unclaimed", &delete_unclaimed))
                          : PyRef::borrow(Py_None);
    PyRef args = PyRef::steal(PyTuple_Pack(5, complete, link.future.get(), ok ? Py_True : Py_False,
                                           value.get(), unclaimed.get()));
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (args && kwargs && link.context)
      PyDict_SetItemString(kwargs.get(), "context", link.context.get());
    if (args && kwargs) PyRef::steal(PyObject_Call(call.get(), args.get(), kwargs.get()));
  }
  // A closed loop refuses the call: nobody can wait for the result then.
  PyErr_Clear();
  link.future.reset();
  link.loop.reset();
  link.context.reset();
}

// From the runtime's threads: to the loop's inbox, or through a thread-safe
// call when it has none.
void hand_over(const std::shared_ptr<FutureLink>& link, Outcome outcome) {
  // Once the interpreter is exiting, only a loop of the exiting thread is
  // answered: another thread's loop may still run Python for a moment
  // before finalisation stops it, and an outcome the exit cut short (an
  // error its caller does not expect) would end that thread with a printed
  // failure.
  if (gil_gate_closed() && !(link->inbox && link->inbox->on_exiting_thread())) return;
  if (link->inbox) {
    link->inbox->post({link, std::move(outcome), nullptr});
    return;
  }
  GilGate gate;
  if (!gate.entered()) return;  // the interpreter is exiting (see above)
  PyOutcome out = std::holds_alternative<Finish>(outcome) ? std::get<Finish>(outcome)()
                                                          : std::move(std::get<PyOutcome>(outcome));
  schedule_complete(*link, std::move(out), "call_soon_threadsafe");
}

asio::awaitable<void> run_for_future(std::shared_ptr<FutureLink> link, Work work) {
  PyOutcome outcome;
  try {
    outcome = co_await std::move(work);
  } catch (...) {
    outcome = std::unexpected(failure_to_pyerr(std::current_exception()));
  }
  hand_over(link, std::move(outcome));
  link->finish();
}

asio::awaitable<void> run_deferred_for_future(std::shared_ptr<FutureLink> link, DeferredWork work) {
  Outcome outcome;
  try {
    outcome = co_await std::move(work);
  } catch (...) {
    outcome = PyOutcome(std::unexpected(failure_to_pyerr(std::current_exception())));
  }
  hand_over(link, std::move(outcome));
  link->finish();
}

// The link of `future`, a new future of `loop` (the lock must be held);
// null with the error set when making it failed. With `cancellable`,
// cancelling the future asks the link's work to stop.
std::shared_ptr<FutureLink> link_future(PyRef loop, const PyRef& future, bool cancellable) {
  static PyObject* copy_context = nullptr;
  // A future that cannot be cancelled through its link runs no work on it.
  auto link = cancellable ? std::make_shared<FutureLink>()
                          : std::make_shared<FutureLink>(WorkSlot::NoWork{});
  link->inbox = LoopInbox::of(loop.get());
  if (!link->inbox) {
    if (cached_attr(copy_context, "contextvars", "copy_context") == nullptr) return nullptr;
    link->context = PyRef::steal(PyObject_CallNoArgs(copy_context));
    if (!link->context) return nullptr;
  }
  link->loop = std::move(loop);
  link->future = future.clone();
  if (cancellable) {
    PyRef capsule = PyRef::steal(
        PyCapsule_New(new std::weak_ptr<FutureLink>(link), "oskavel.work", &delete_weak_link));
    if (!capsule) return nullptr;
    PyRef on_done = PyRef::steal(PyCFunction_New(&g_done_def, capsule.get()));
    if (!on_done) return nullptr;
    if (!call_method(future.get(), names().add_done_callback, on_done.get())) return nullptr;
    link->on_done = std::move(on_done);
  }
  return link;
}

// A new future of the running loop and the loop, as loop_future; with
// `ready`, of the ready kind when the loop's futures have one (`is_ready`).
// asyncio.get_running_loop() (the lock held). Its native form asks the
// system for the process id on every call (a loop runs only in the process
// that started it), a system call on each future made; the same look-up
// here compares a process id kept since the last fork instead: the thread's
// running-loop holder, which asyncio sets in the thread's dictionary, read
// as this interpreter's asyncio lays it out (checked against the function
// on first use). Anything else asks the function.
struct RunningLoopHolder {
  PyObject_HEAD PyObject* loop;
  pid_t pid;
};
pid_t g_pid = 0;  // 0: not known (since a fork)
PyRef running_loop() {
  static PyObject* get_running_loop = nullptr;
  static PyObject* key = PyUnicode_InternFromString("__asyncio_running_event_loop__");
  // 1: the holder is read; 0: not checked yet; -1: asked of the function.
  static int read_holder = PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 ? 0 : -1;
  PyObject* holder = nullptr;
  if (read_holder >= 0 && key != nullptr) {
    PyObject* dict = PyThreadState_GetDict();
    holder = dict != nullptr ? PyDict_GetItemWithError(dict, key) : nullptr;
    if (holder == nullptr || std::strcmp(Py_TYPE(holder)->tp_name, "_RunningLoopHolder") != 0 ||
        Py_TYPE(holder)->tp_basicsize != static_cast<Py_ssize_t>(sizeof(RunningLoopHolder)))
      holder = nullptr;
    PyErr_Clear();
  }
  if (holder != nullptr && read_holder == 1) {
    const auto* h = reinterpret_cast<const RunningLoopHolder*>(holder);
    if (g_pid == 0) g_pid = ::getpid();
    if (h->loop != Py_None && h->pid == g_pid) return PyRef::borrow(h->loop);
  }
  if (cached_attr(get_running_loop, "asyncio", "get_running_loop") == nullptr) return {};
  PyRef loop = PyRef::steal(PyObject_CallNoArgs(get_running_loop));
  if (loop && read_holder == 0 && holder != nullptr) {
    static const bool at_fork = pthread_atfork(nullptr, nullptr, [] { g_pid = 0; }) == 0;
    read_holder =
        at_fork && reinterpret_cast<const RunningLoopHolder*>(holder)->loop == loop.get() ? 1 : -1;
  }
  return loop;
}

std::pair<PyRef, PyRef> running_loop_future(bool ready, bool& is_ready) {
  is_ready = false;
  // The module's futures stand for work of the runtime's threads.
  if (auto forked = forked_process_error()) {
    forked->restore();
    return {};
  }
  PyRef loop = running_loop();
  if (!loop) return {};
  PyRef future = own_kind_future(loop.get(), ready, is_ready);
  if (!future && PyErr_Occurred()) return {};
  if (!future) future = call_method(loop.get(), names().create_future);
  if (!future) return {};
  return {std::move(future), std::move(loop)};
}

// A new future of the running loop and its link, as above; null with the
// error set when no loop runs. A ready one (`ready`, when the loop's
// futures have that kind) is found by ready_await until it is settled.
std::pair<PyRef, std::shared_ptr<FutureLink>> new_future(bool cancellable, bool ready = false) {
  bool is_ready = false;
  auto [future, loop] = running_loop_future(ready, is_ready);
  if (!future) return {};
  auto link = link_future(std::move(loop), future, cancellable);
  if (!link) return {};
  if (is_ready && link->inbox) {
    link->thread = PyThreadState_Get();
    ready_links()[future.get()] = link;
  }
  return {std::move(future), std::move(link)};
}

}  // namespace

std::pair<PyRef, PyRef> loop_future() {
  bool is_ready = false;
  return running_loop_future(false, is_ready);
}

PyRef running_event_loop() {
  return running_loop();
}

LoopTasks LoopTasks::of(PyObject* loop) {
  return LoopTasks(LoopInbox::of(loop));
}

void LoopTasks::post(LoopTask task) const {
  static_cast<LoopInbox*>(inbox_.get())->post({nullptr, PyOutcome(PyRef()), std::move(task)});
}

void LoopTasks::post_soon(LoopTask task, PyObject* loop) const {
  static_cast<LoopInbox*>(inbox_.get())
      ->post_soon({nullptr, PyOutcome(PyRef()), std::move(task)}, loop);
}

bool future_done(const PyRef& future) {
  PyRef done = call_method(future.get(), names().done);
  const int is_done = done ? PyObject_IsTrue(done.get()) : -1;
  if (is_done < 0) PyErr_Clear();
  return is_done != 0;
}

bool set_outcome(PyObject* future, PyOutcome outcome) {
  auto [ok, value] = future_value(std::move(outcome));
  if (!value) return false;
  return static_cast<bool>(
      call_method(future, ok ? names().set_result : names().set_exception, value.get()));
}

PyObject* run_as_awaitable(Work work, Abandon abandon, Unclaimed unclaimed) {
  auto [future, link] = new_future(true);
  if (!future) return nullptr;
  link->abandon = std::move(abandon);
  link->unclaimed = std::move(unclaimed);
  asio::co_spawn(link->strand(), run_for_future(link, std::move(work)),
                 asio::bind_cancellation_slot(link->cancellation_slot(), asio::detached));
  return future.release();
}

PyObject* spawn_deferred_as_future(DeferredWork work) {
  auto [future, link] = new_future(true);
  if (!future) return nullptr;
  asio::co_spawn(link->strand(), run_deferred_for_future(link, std::move(work)),
                 asio::bind_cancellation_slot(link->cancellation_slot(), asio::detached));
  return future.release();
}

std::pair<PyRef, NativeFuture> NativeFuture::make() {
  auto [future, link] = new_future(true);
  if (!future) return {PyRef(), NativeFuture(nullptr)};
  return {std::move(future), NativeFuture(std::move(link))};
}

std::optional<NativeFuture> NativeFuture::of(PyRef loop, const PyRef& future) {
  auto link = link_future(std::move(loop), future, true);
  if (!link) return std::nullopt;
  return NativeFuture(std::move(link));
}

void NativeFuture::complete(Finish finish) const {
  auto link = std::static_pointer_cast<FutureLink>(link_);
  hand_over(link, Outcome(std::move(finish)));
  link->finish();
}

void NativeFuture::complete_with(DeferredWork work) const {
  auto link = std::static_pointer_cast<FutureLink>(link_);
  asio::co_spawn(link->strand(), run_deferred_for_future(link, std::move(work)),
                 asio::bind_cancellation_slot(link->cancellation_slot(), asio::detached));
}

void NativeFuture::set_abandon(Abandon abandon) const {
  link_->abandon = std::move(abandon);
}

PyObject* finished_future(PyOutcome outcome) {
  PyRef future = loop_future().first;
  if (!future || !set_outcome(future.get(), std::move(outcome))) return nullptr;
  return future.release();
}

PyObject* future_completed_soon(PyOutcome outcome, Unclaimed unclaimed) {
  auto [future, link] = new_future(false, true);
  if (!future) return nullptr;
  link->unclaimed = std::move(unclaimed);
  if (link->inbox) {
    PyObject* loop = link->loop.get();
    if (link->thread != nullptr) {
      // Kept in the link, where an await before the loop's turn finds it.
      link->soon.emplace(std::move(outcome));
      outcome = PyRef();
    }
    link->inbox->post_soon({link, std::move(outcome), nullptr}, loop);
  } else {
    schedule_complete(*link, std::move(outcome), "call_soon");
  }
  return future.release();
}

}  // namespace oskavel_rt_python
