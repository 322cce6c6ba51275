// The Python side of the benchmark's awaitable, run once per process from
// its source text.
#include "oskavel-rt-python/src/bench/bench_progress.h"

#include <pybind11/eval.h>

namespace oskavel_rt_python {
namespace {

// OSKAVEL_BENCH_PROGRESS: "spinner" (default), "bar" or "off"; drawn only
// when standard error is a terminal, never on standard output.
constexpr const char* kSource = R"PY(
import asyncio
import collections.abc
import os
import sys

_FRAMES = "\u2801\u2802\u2804\u2840\u2880\u2820\u2810\u2808"


def _mode():
    mode = os.environ.get("OSKAVEL_BENCH_PROGRESS", "spinner").strip().lower()
    if mode == "off":
        return None
    try:
        if not sys.stderr.isatty():
            return None
    except (AttributeError, ValueError, OSError):
        return None
    return "bar" if mode == "bar" else "spinner"


class _Progress:
    def __init__(self, mode, poll):
        from tqdm import tqdm

        self._poll = poll
        self._mode = mode
        self._frame = 0
        if mode == "bar":
            self._bar = tqdm(total=None, file=sys.stderr, unit="batch", dynamic_ncols=True,
                             leave=False, mininterval=0, smoothing=0.3)
        else:
            # tqdm has no spinner: the frame and the last ids are the line.
            self._bar = tqdm(total=None, file=sys.stderr, dynamic_ncols=True, leave=False,
                             mininterval=0, bar_format="{desc}")
        self.draw()

    def draw(self):
        done, total, ids = self._poll()
        bar = self._bar
        if self._mode == "bar":
            if total and bar.total != total:
                bar.total = total
            if done > bar.n:
                bar.update(done - bar.n)
            bar.refresh()
        else:
            frame = _FRAMES[self._frame % len(_FRAMES)]
            self._frame += 1
            bar.set_description_str(f"{frame} {ids}")

    def close(self):
        self._bar.close()


def bench_await(inner, poll, take_report, stopped):
    loop = asyncio.get_running_loop()
    outer = loop.create_future()
    mode = _mode()
    progress = _Progress(mode, poll) if mode else None
    timer = None

    def tick():
        nonlocal timer
        timer = None
        if inner.done():
            return
        progress.draw()
        timer = loop.call_later(0.066, tick)

    if progress is not None:
        timer = loop.call_later(0.066, tick)

    def inner_done(f):
        if timer is not None:
            timer.cancel()
        if progress is not None:
            progress.close()
        if outer.done():
            return
        if f.cancelled():
            outer.cancel()
            return
        exc = f.exception()
        if exc is not None:
            outer.set_exception(exc)
            return
        report = take_report()
        if report is not None:
            sys.stdout.write(report + "\n")
            sys.stdout.flush()
        outer.set_result(None)

    def outer_done(f):
        if f.cancelled() and not inner.done():
            inner.cancel()

    inner.add_done_callback(inner_done)
    outer.add_done_callback(outer_done)
    return _Run(outer, stopped)


# How long a cancelled run is waited for: each of its stages stops within a
# second or two (a second Ctrl-C under asyncio.run does not wait).
_STOP_BOUND = 10.0


class _Run(collections.abc.Coroutine):
    # The awaitable of a run that began when it was made. A task cancelled
    # before its first step throws into a coroutine that never ran, which
    # would skip the cancel below and leave the run going: such a throw
    # starts it first, so that it reaches its wait and the cancel stops the run.
    __slots__ = ("_coro", "_started")

    def __init__(self, outer, stopped):
        self._coro = _awaited(outer, stopped)
        self._started = False

    def send(self, value):
        self._started = True
        return self._coro.send(value)

    def throw(self, *exc):
        if not self._started:
            self._started = True
            try:
                self._coro.send(None)
            except StopIteration:
                pass  # the run had ended already: only the throw is left
        return self._coro.throw(*exc)

    def close(self):
        self._coro.close()

    def __await__(self):
        self._started = True
        return self._coro.__await__()


async def _awaited(outer, stopped):
    # A cancel stops the run, and is answered once the run has stopped: its
    # subprocesses killed, its runtime closed, its trace complete.
    try:
        return await outer
    except asyncio.CancelledError:
        outer.cancel()
        deadline = asyncio.get_running_loop().time() + _STOP_BOUND
        while not stopped() and asyncio.get_running_loop().time() < deadline:
            await asyncio.sleep(0.01)
        raise
)PY";

// Runs the Python source on the first call and returns its bench_await function from then on. This
// does not import tqdm: the source does that inside _Progress, so a process with the display off,
// or without a terminal on standard error, never needs it.
py::object& helper() {
  // A pointer whose object is never deleted: a static py::object would drop its reference at
  // process exit, when the interpreter may be gone already.
  static py::object* fn = nullptr;
  if (fn == nullptr) {
    // This dictionary becomes the globals of the functions defined in the source. They keep it
    // alive after this block, so names such as _Progress, _Run and _STOP_BOUND are still found
    // when bench_await runs later.
    py::dict globals;
    // The source's built-in names, len and AttributeError among them, are looked up through this
    // entry.
    globals["__builtins__"] = py::module_::import("builtins");
    // Classes made by the source take their __module__ from this, so _Run shows up under the bench
    // module in a repr.
    globals["__name__"] = "oskavel.native_runtime.bench";
    py::exec(kSource, globals);
    // Set only after the source ran to its end: if py::exec throws, fn stays null and the next
    // call tries again.
    fn = new py::object(globals["bench_await"]);
  }
  return *fn;
}

}  // namespace

// Joins the native future to the caller's event loop. When inner finishes, its callback stops the
// timer, closes the display, prints the report if there is one, and then settles an outer future
// that the caller awaits. Cancelling goes the other way: the outer future cancels inner, and the
// coroutine checks stopped() about every 10 ms, for at most 10 s, before it lets the
// CancelledError go on. A run that ends 25 ms after the cancel is thus answered at about 30 ms.
py::object bench_await(py::handle inner, py::object poll, py::object take_report,
                       py::object stopped) {
  return helper()(inner, std::move(poll), std::move(take_report), std::move(stopped));
}

}  // namespace oskavel_rt_python
