"""Awaited calls cancelled while they wait: runs (for room in the request
queue or for their answer), registrations and closes. A cancelled call
raises asyncio.CancelledError; nothing crashes or hangs, no request is lost
or made twice, the runner or runtime still closes within its bound, and
later calls work. A process that ends while the compiler runs leaves no
compiler child behind. Each case runs in a child process on the simulated
NPU."""
import os
import signal
import time

import pytest

from conftest import BUILD, run_python
from test_runtime import model_path, pytestmark  # noqa: F401  (fixture, gate and time-out)

# Shared by the child programs: distinct inputs per run and their answers,
# the simulated device's task counter and a deadline wait.
PRELUDE = """
import asyncio, ctypes, os, time
import numpy as np
import oskavel.native_runtime as n
hal = ctypes.CDLL(os.environ['OSKAVEL_HAL_PATH'])
hal.oskavel_sim_counter.restype = ctypes.c_uint64
y = np.ones((2, 8), np.float32)
def x(i):
    return np.full((2, 8), i, np.float32)
def z(i):
    return np.maximum(x(i) + y, np.float32(0)) * np.float32(0.5)
def tasks():
    return hal.oskavel_sim_counter(b'tasks_started')
# A knob that fails the next run (its input copy).
FAIL_ONE_RUN = b'fail=npu_write_to_dram:-5:1'
async def until(pred, seconds):
    deadline = time.monotonic() + seconds
    while not pred() and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    return pred()
"""

RUN_FORMS = {
    "run": "r.run([x(i), y])",
    "run_with": "r.run_with(['z'], {'x': x(i), 'y': y})",
}


@pytest.mark.parametrize("form", RUN_FORMS)
def test_cancelled_runs_are_neither_lost_nor_doubled(model_path, form):
    # A device that never answers: the first runs are queued (or on the
    # device), the last ones wait for room in the request queue (16 places
    # plus the few the session takes in). Two of each kind are cancelled,
    # then the device answers again: every other run gets its own answer, the
    # device sees each sent run once and never a run cancelled before it was
    # sent, and the runner still works and closes.
    r = run_python(PRELUDE + f"""
def start(r, i):
    return asyncio.ensure_future({RUN_FORMS[form]})
async def main():
    r = await n.create_runner({str(model_path)!r})
    base = tasks()
    (out,) = await start(r, 0)
    assert np.array_equal(out, z(0))
    per_run = tasks() - base
    hal.oskavel_sim_configure(b'timeout=1')
    # Runs started together reach the queue in any order: the ones to be
    # cancelled queued (1, 2) and waiting for room (58 to 60) start apart.
    runs = {{}}
    for group in (range(1, 5), range(5, 58), range(58, 61)):
        runs.update({{i: start(r, i) for i in group}})
        await asyncio.sleep(0.3)  # lets the runs reach their waits (not a check)
    waiting = [t for t in runs.values() if not t.done()]
    cancelled = [1, 2, 58, 59, 60]
    for i in cancelled:
        runs[i].cancel()
    # The runtime withdraws a run waiting for room when the cancellation
    # reaches it; a device answering at once could free room for one first.
    await asyncio.sleep(0.3)  # not a check
    hal.oskavel_sim_configure(b'timeout=0')
    done, pending = await asyncio.wait(runs.values(), timeout=60)
    print('waiting', len(waiting), 'pending', len(pending))
    wrong = [i for i, t in runs.items() if i not in cancelled
             and (t.cancelled() or t.exception() or not np.array_equal(t.result()[0], z(i)))]
    print('cancelled', [runs[i].cancelled() for i in cancelled], 'wrong', wrong)
    (out,) = await start(r, 61)
    print('later run', np.array_equal(out, z(61)))
    t0 = time.monotonic()
    closed = await r.close()
    print('closed', closed, time.monotonic() - t0 < 4)
    # Sent: 0 to 57 and 61; each once.
    sent = 59
    print('device runs', (tasks() - base) / per_run, 'of', sent)
asyncio.run(main())
""", timeout=120)
    assert r.stdout.splitlines() == [
        "waiting 60 pending 0",
        "cancelled [True, True, True, True, True] wrong []",
        "later run True",
        "closed True True",
        "device runs 59.0 of 59",
    ], r.stdout + r.stderr


# What the device does with an awaited run sent while the runtime is idle
# (the loop's thread may run the run's steps itself within the call).
DEVICE_KNOBS = {"answers": "b'timeout=0'", "fails": "FAIL_ONE_RUN", "is silent": "b'timeout=1'"}


@pytest.mark.parametrize("device", DEVICE_KNOBS)
def test_an_awaited_run_returns_at_once_whatever_its_device_does(model_path, device):
    # The call gives its future back at once, whether the device answers,
    # fails the run or never answers; the future gets this run's own outputs
    # or its own error, a silent run stays pending while the loop turns and
    # its cancel cancels it; afterwards the runner serves and closes.
    r = run_python(PRELUDE + f"""
async def main():
    r = await n.create_runner({str(model_path)!r})
    (out,) = await r.run([x(0), y])
    hal.oskavel_sim_configure({DEVICE_KNOBS[device]})
    t0 = time.monotonic()
    f = r.run([x(1), y])
    print('returned', time.monotonic() - t0 < 0.5)
    if {device!r} == 'is silent':
        await asyncio.sleep(0.2)  # the loop turns while the run waits
        print('pending', not f.done())
        f.cancel()
        try:
            await f
        except asyncio.CancelledError:
            print('cancelled')
        hal.oskavel_sim_configure(b'timeout=0')
    else:
        try:
            (out,) = await asyncio.wait_for(f, 10)
            print('run', np.array_equal(out, z(1)))
        except n.OskavelRuntimeError:
            print('failed')
    outs = [await asyncio.wait_for(r.run([x(i), y]), 10) for i in range(2, 6)]
    print('later runs', all(np.array_equal(o, z(i)) for i, (o,) in zip(range(2, 6), outs)))
    print('closed', await r.close())
asyncio.run(main())
""", timeout=60)
    middle = {"answers": ["run True"], "fails": ["failed"],
              "is silent": ["pending True", "cancelled"]}[device]
    assert r.stdout.splitlines() == ["returned True", *middle, "later runs True", "closed True"], \
        r.stdout + r.stderr


# Where a registration is when it is cancelled: before its work starts,
# between attempts while no device can be found, and while the compiler runs
# (a wrapper that marks its start and is slow to answer).
REGISTRATIONS = {
    "at once": """
    t = start()""",
    "waiting for a device": """
    n._test_support._fail_next_registrations_without_device(100)
    t = start()
    await asyncio.sleep(0.3)  # lets the first attempt fail (not a check)""",
    "compiling": """
    t = start()
    assert await until(lambda: os.path.exists(mark), 30)""",
}


@pytest.mark.parametrize("where", REGISTRATIONS)
def test_a_cancelled_registration_leaves_the_device_free(model_path, tmp_path, where):
    # The cancelled call raises CancelledError at once. The work it began
    # ends without a user: once it has settled, the one device of the runtime
    # can be registered again, and the runtime still closes in time.
    slow = tmp_path / "bin"
    slow.mkdir()
    mark = tmp_path / "compiling"
    wrapper = slow / "oskavel-compiler-bridge"
    real = BUILD / "platform-sim" / "bin" / "oskavel-compiler-bridge"
    wrapper.write_text(f"#!/bin/sh\ntouch {str(mark)!r}\nsleep 1\nexec {str(real)!r} \"$@\"\n")
    wrapper.chmod(0o755)
    r = run_python(PRELUDE + f"""
mark = {str(mark)!r}
async def main():
    rt = n.Runtime(device='npu0')
    def start():
        return asyncio.ensure_future(rt.create_runner({str(model_path)!r}))
{REGISTRATIONS[where]}
    t.cancel()
    t0 = time.monotonic()
    try:
        await t
        print('not cancelled')
    except asyncio.CancelledError:
        print('cancelled', time.monotonic() - t0 < 0.5)
    n._test_support._fail_next_registrations_without_device(0)
    # The device is free again once the cancelled work has settled.
    deadline = time.monotonic() + 30
    while True:
        try:
            r = await rt.create_runner({str(model_path)!r})
            break
        except n.OskavelRuntimeError as e:
            if 'No available device' not in str(e) or time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.05)
    (out,) = await r.run([x(3), y])
    print('later run', np.array_equal(out, z(3)), await r.close())
    t0 = time.monotonic()
    print('runtime closed', await rt.close(), time.monotonic() - t0 < 4)
asyncio.run(main())
print('exit')
""", env={"PATH": f"{slow}{os.pathsep}{os.environ['PATH']}"}, timeout=120)
    assert r.stdout.splitlines() == [
        "cancelled True", "later run True True", "runtime closed True True", "exit"
    ], r.stdout + r.stderr


@pytest.mark.parametrize("when", ["at once", "after it began"])
def test_a_cancelled_runtime_close(model_path, when):
    # A cancelled close either stopped before its shutdown went out (the
    # runtime still serves) or after (it closes anyway); either way the call
    # raises CancelledError or answers, a second close answers True within
    # its bound, and then runs fail cleanly and no registration is taken.
    r = run_python(PRELUDE + f"""
async def main():
    rt = n.Runtime(device='npu0')
    r = await rt.create_runner({str(model_path)!r})
    t = asyncio.ensure_future(rt.close())
    if {when!r} != 'at once':
        await asyncio.sleep(0)
    t.cancel()
    try:
        print('close', await t)
    except asyncio.CancelledError:
        print('close cancelled')
    async def run():
        try:
            (out,) = await asyncio.wait_for(r.run([x(1), y]), 30)
            print('run', np.array_equal(out, z(1)))
        except n.OskavelRuntimeError as e:
            print('run', e)
    await run()
    t0 = time.monotonic()
    print('closed again', await asyncio.wait_for(rt.close(), 30), time.monotonic() - t0 < 4)
    await run()
    try:
        await asyncio.wait_for(rt.create_runner({str(model_path)!r}), 30)
    except n.OskavelRuntimeError as e:
        print('register', e)
    print('runner closed', await r.close())
asyncio.run(main())
""", timeout=120)
    lines = r.stdout.splitlines()
    terminated = "run session has been already terminated"
    assert lines[:2] in (["close cancelled", "run True"], ["close cancelled", terminated],
                         ["close True", terminated]), r.stdout + r.stderr
    assert lines[2:] == [
        "closed again True True",
        terminated,
        "register runtime has been already terminated",
        "runner closed True",
    ], r.stdout + r.stderr


def _running(pid):
    # An exited child that nobody has reaped yet counts as gone, and so does
    # one reaped between the open and the read (the read fails with ESRCH).
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


EXITS = {
    "returns": "pass",
    "exits at once": "os._exit(0)",
    "is killed": "os.kill(os.getpid(), signal.SIGKILL)",
}


@pytest.mark.parametrize("how", EXITS)
def test_the_compiler_child_does_not_outlive_the_process(model_path, tmp_path, how):
    # A process that ends while a registration compiles (the compiler hangs)
    # takes its compiler child with it, however it ends, and what the
    # compiler started too. (A process left behind also holds the process's
    # standard error open: the run times out.)
    record = tmp_path / "record"
    record.mkdir()
    try:
        r = run_python(f"""
import os, signal, threading, time
import oskavel.native_runtime as n
def register():
    n.sync.create_runner({str(model_path)!r})
threading.Thread(target=register, daemon=True).start()
deadline = time.monotonic() + 30
# The compiler writes its helper's pid, then its request (the .txt last).
while len([f for f in os.listdir({str(record)!r})
           if f.endswith(('-helper.pid', '-compile.txt'))]) < 2:
    assert time.monotonic() < deadline
    time.sleep(0.01)
print('compiling', flush=True)
{EXITS[how]}
""", env={"OSKAVEL_STANDIN_FAULT_COMPILE": "hang-with-helper",
           "OSKAVEL_STANDIN_RECORD_DIR": str(record)}, timeout=60)
        assert r.stdout.splitlines() == ["compiling"], r.stdout + r.stderr
        pids = [int(f.name.split("-")[0]) for f in record.iterdir()
                if f.name.endswith(("-compile.bin", "-helper.pid"))]
        assert len(pids) == 2, pids
        deadline = time.monotonic() + 20
        while any(map(_running, pids)) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert not any(map(_running, pids))
    finally:
        for f in [*record.glob("*-compile.bin"), *record.glob("*-helper.pid")]:
            pid = int(f.name.split("-")[0])
            if _running(pid):
                os.kill(pid, signal.SIGKILL)


BLOCKED = {
    "run": ("r = rt.create_runner(model)", "r.run([x(i), y])"),
    # Room for every answer: answers nobody receives would hold the session.
    "submit": ("s, q = rt.create_queue(model, input_queue_size=1, output_queue_size=256)",
               "s.submit([x(i), y], context=i)"),
}


@pytest.mark.parametrize("call", BLOCKED)
def test_a_runtime_close_ends_calls_blocked_on_a_silent_device(model_path, call):
    # The device stops answering while threads are blocked in runs (waiting
    # for their outputs) or submits (waiting for room): the runtime's close
    # answers within its bound and every blocked call ends with an error.
    make, blocked = BLOCKED[call]
    r = run_python(PRELUDE + f"""
import threading
model = {str(model_path)!r}
rt = n.sync.Runtime(device='npu0')
{make}
hal.oskavel_sim_configure(b'timeout=1')
ended = []
def call(i):
    try:
        {blocked}
    except n.OskavelRuntimeError as e:
        ended.append('error')
    else:
        ended.append('ok')
threads = [threading.Thread(target=lambda i=i: [call(i + 8 * k) for k in range(8)])
           for i in range(8)]
for t in threads:
    t.start()
time.sleep(0.5)  # lets the calls block (not a check)
t0 = time.monotonic()
closed = rt.close()
print('closed', closed, time.monotonic() - t0 < 3.5)
for t in threads:
    t.join(5)
print('blocked', sum(t.is_alive() for t in threads), 'errors', ended.count('error') > 0)
""", timeout=60)
    assert r.stdout.splitlines() == ["closed True True", "blocked 0 errors True"], \
        r.stdout + r.stderr


def test_answers_of_cancelled_receives_reach_later_receives(model_path):
    # A receive whose caller cancels it just after its answer was made (the
    # loop busy meanwhile) keeps that answer, a result or an error, for the
    # next receive; the queue's end comes only after it.
    r = run_python(PRELUDE + f"""
def cancelled_receive(r):
    f = r.recv()
    time.sleep(0.5)  # the answer reaches the future while the loop is busy
    f.cancel()
async def main():
    s, r = await n.create_queue({str(model_path)!r})
    hal.oskavel_sim_configure(FAIL_ONE_RUN)
    await s.submit([x(1), y], context='failed')
    cancelled_receive(r)
    try:
        print('answer', await asyncio.wait_for(r.recv(), 10))
    except n.OskavelRuntimeError as e:
        print('failed')
    await s.submit([x(2), y], context='kept')
    cancelled_receive(r)
    ctx, (out,) = await asyncio.wait_for(r.recv(), 10)
    print(ctx, np.array_equal(out, z(2)))
    await s.submit([x(3), y], context='last')
    cancelled_receive(r)
    await s.close()
    g = r.recv()
    time.sleep(0.5)  # the end reaches this receive while the kept answer is on its way
    ctx, (out,) = await asyncio.wait_for(g, 10)
    print(ctx, np.array_equal(out, z(3)))
    try:
        await asyncio.wait_for(r.recv(), 10)
    except n.OskavelRuntimeError as e:
        print(e)
    await r.close()
asyncio.run(main())
""", timeout=60)
    assert r.stdout.splitlines() == [
        "failed", "kept True", "last True", "Receiver has been closed"
    ], r.stdout + r.stderr
