// Running native work for a blocked Python thread or an asyncio future.
#include "oskavel-rt-python/src/work.h"

#include <thread>

#include <asio/post.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-python/src/py_objects.h"

namespace oskavel_rt_python {

void WorkSlot::cancel() {
  if (abandon_flag) {
    abandon_flag->store(true);
    return;
  }
  // The signal belongs to the strand the work runs on.
  asio::post(strand_, [self = shared_from_this()] {
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

void WorkSlot::finish() {
  {
    std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool WorkSlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  // A parked hand-off costs tens of microseconds; most work that ends soon
  // ends within a few, so look a while before parking.
  const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= spin_end) break;
    std::this_thread::yield();
  }
  if (done()) return true;
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [this] { return done(); });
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
      PyGILState_STATE st = PyGILState_Ensure();
      if (PyErr_CheckSignals() != 0) interrupted = PyErrValue::fetch();
      PyGILState_Release(st);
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

// What a future and its work share; the capsule of the future's done
// callback holds it weakly.
struct FutureLink : WorkSlot {
  Unclaimed unclaimed;
  PyRef loop;
  PyRef future;
  PyRef context;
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

// _complete(fut, ok, value): on the loop's thread; a future that is done
// already (cancelled) is left alone.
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
  PyObject* cancelled = PyObject_CallMethod(future, "cancelled", nullptr);
  if (cancelled == nullptr) return nullptr;
  const int is_cancelled = PyObject_IsTrue(cancelled);
  Py_DECREF(cancelled);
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

void hand_over(FutureLink& link, PyOutcome outcome) {
  GilGate gate;
  if (!gate.entered()) return;  // the interpreter is exiting: nobody waits
  static PyObject* complete = PyCFunction_New(&g_complete_def, nullptr);
  PyRef value;
  bool ok = true;
  if (outcome) {
    value = std::move(*outcome);
    if (!value) value = PyRef::borrow(Py_None);
  } else {
    ok = false;
    value = outcome.error().object();
    if (!value) value = PyErrValue::fetch().object();
  }
  PyRef call_soon = PyRef::steal(PyObject_GetAttrString(link.loop.get(), "call_soon_threadsafe"));
  if (call_soon && value && complete != nullptr) {
    PyRef unclaimed = link.unclaimed
                          ? PyRef::steal(PyCapsule_New(new Unclaimed(std::move(link.unclaimed)),
                                                       "oskavel.unclaimed", &delete_unclaimed))
                          : PyRef::borrow(Py_None);
    PyRef args = PyRef::steal(PyTuple_Pack(5, complete, link.future.get(), ok ? Py_True : Py_False,
                                           value.get(), unclaimed.get()));
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (args && kwargs && link.context)
      PyDict_SetItemString(kwargs.get(), "context", link.context.get());
    if (args && kwargs) PyRef::steal(PyObject_Call(call_soon.get(), args.get(), kwargs.get()));
  }
  // A closed loop refuses the call: nobody can wait for the result then.
  PyErr_Clear();
  link.future.reset();
  link.loop.reset();
  link.context.reset();
}

asio::awaitable<void> run_for_future(std::shared_ptr<FutureLink> link, Work work) {
  PyOutcome outcome;
  try {
    outcome = co_await std::move(work);
  } catch (...) {
    outcome = std::unexpected(failure_to_pyerr(std::current_exception()));
  }
  hand_over(*link, std::move(outcome));
  link->finish();
}

}  // namespace

PyObject* spawn_as_future(Work work, std::shared_ptr<std::atomic<bool>> abandon_flag,
                          Unclaimed unclaimed) {
  static PyObject* get_running_loop = nullptr;
  static PyObject* copy_context = nullptr;
  if (cached_attr(get_running_loop, "asyncio", "get_running_loop") == nullptr) return nullptr;
  if (cached_attr(copy_context, "contextvars", "copy_context") == nullptr) return nullptr;
  PyRef loop = PyRef::steal(PyObject_CallNoArgs(get_running_loop));
  if (!loop) return nullptr;
  PyRef future = PyRef::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!future) return nullptr;
  PyRef context = PyRef::steal(PyObject_CallNoArgs(copy_context));
  if (!context) return nullptr;

  auto link = std::make_shared<FutureLink>();
  link->loop = std::move(loop);
  link->future = future.clone();
  link->context = std::move(context);
  link->abandon_flag = std::move(abandon_flag);
  link->unclaimed = std::move(unclaimed);

  PyRef capsule = PyRef::steal(
      PyCapsule_New(new std::weak_ptr<FutureLink>(link), "oskavel.work", &delete_weak_link));
  if (!capsule) return nullptr;
  PyRef on_done = PyRef::steal(PyCFunction_New(&g_done_def, capsule.get()));
  if (!on_done) return nullptr;
  PyRef method = PyRef::steal(PyUnicode_FromString("add_done_callback"));
  if (!method) return nullptr;
  PyRef added = PyRef::steal(PyObject_CallMethodOneArg(future.get(), method.get(), on_done.get()));
  if (!added) return nullptr;

  asio::co_spawn(link->strand(), run_for_future(link, std::move(work)),
                 asio::bind_cancellation_slot(link->cancellation_slot(), asio::detached));
  return future.release();
}

}  // namespace oskavel_rt_python
