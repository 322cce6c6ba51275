"""Arguments of create_runner/create_queue and the runner and queue methods,
what reaches the compiler, trace output, log levels and warnings turned into
errors, on the simulated NPU."""
import asyncio
import gc
import os
import pathlib
import warnings

import numpy as np
import pytest

import models
from chrome_trace_check import check_trace
from conftest import run_python
from test_runtime import pytestmark  # noqa: F401  (the same gate and time-out)


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("args") / "add_relu_half.onnx"
    path.write_bytes(models.add_relu_half())
    return path


class OtherPath(os.PathLike):
    def __fspath__(self):
        return "/nowhere"


# (what, call on the module, error class, text in the error)
REFUSED = [
    ("device not a str", lambda n, m: n.create_runner(m, device=3), TypeError, "device"),
    ("bad device text", lambda n, m: n.create_runner(m, device="!!"), "OskavelRuntimeError",
     "invalid device configuration: !!"),
    ("negative worker_num", lambda n, m: n.sync.create_runner(m, worker_num=-1), TypeError,
     "argument 'worker_num': can't convert negative int to unsigned"),
    ("negative queue size", lambda n, m: n.create_queue(m, output_queue_size=-3), TypeError,
     "argument 'output_queue_size': can't convert negative int to unsigned"),
    ("worker_num beyond 64 bits", lambda n, m: n.sync.create_runner(m, worker_num=2**64),
     OverflowError, "argument 'worker_num': int too big to convert"),
    ("batch_size a str", lambda n, m: n.create_queue(m, batch_size="4"), TypeError, "batch_size"),
    ("queue size a float", lambda n, m: n.sync.create_queue(m, input_queue_size=1.5), TypeError,
     "input_queue_size"),
    ("compiler_config a str", lambda n, m: n.sync.create_runner(m, compiler_config="a: 1"),
     TypeError, "compiler_config"),
    ("PathLike that is not a Path", lambda n, m: n.sync.create_runner(OtherPath()), TypeError, ""),
    ("model an int", lambda n, m: n.create_runner(3), TypeError, ""),
]


@pytest.mark.parametrize("what,call,error,text", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_arguments_raise_from_the_call(native, model_path, what, call, error, text):
    if error == "OskavelRuntimeError":
        error = native.OskavelRuntimeError
    # The awaitable forms raise at the call, without a running loop.
    with pytest.raises(error) as info:
        call(native, str(model_path))
    assert text in str(info.value)


@pytest.mark.parametrize("form", [str, pathlib.Path], ids=["str", "Path"])
def test_a_file_name_that_is_no_utf8_names_the_model(native, model_path, tmp_path, form):
    # Both forms of the path reach the file by its bytes (a Path failed
    # with a cast error naming no argument).
    path = tmp_path / os.fsdecode(b"m\xffodel.onnx")
    path.write_bytes(model_path.read_bytes())
    x, y = models.pair(7)
    with native.sync.create_runner(form(path)) as runner:
        (z,) = runner.run([x, y])
        assert runner.model.input(0).name == "x"
    assert np.array_equal(z.view(np.uint32), models.reference(x, y).view(np.uint32))


def test_what_reaches_the_compiler(model_path, tmp_path):
    record = tmp_path / "record"
    record.mkdir()
    r = run_python(f"""
import oskavel.native_runtime as n
n.sync.create_runner({str(model_path)!r}, batch_size=4, compiler_config={{'opt': [1, 2]}}).close()
print('ok')
""", env={"OSKAVEL_STANDIN_RECORD_DIR": str(record)})
    assert r.stdout.strip() == "ok", r.stdout + r.stderr
    (compile_request,) = [p.read_text() for p in record.glob("*-compile.txt")]
    assert "batch_size: 4" in compile_request
    assert "opt:" in compile_request and "- 1" in compile_request
    for p in record.iterdir():
        p.unlink()
    r = run_python(f"""
import oskavel.native_runtime as n
n.sync.create_runner({str(model_path)!r}).close()
print('ok')
""", env={"OSKAVEL_STANDIN_RECORD_DIR": str(record)})
    (compile_request,) = [p.read_text() for p in record.glob("*-compile.txt")]
    assert "batch_size" not in compile_request and "compiler_config" not in compile_request


def test_a_never_awaited_registration_does_nothing(native, model_path, state_home):
    logs = state_home / "oskavel" / "logs"
    before = set(logs.glob("*.log")) if logs.exists() else set()
    fut = native.create_runner(model_path)
    del fut
    gc.collect()
    after = set(logs.glob("*.log")) if logs.exists() else set()
    assert after == before


def test_without_yaml_only_compiler_configurations_fail(model_path):
    r = run_python(f"""
import sys
sys.modules['yaml'] = None
import oskavel.native_runtime as n
for _ in range(2):
    try:
        n.sync.create_runner({str(model_path)!r}, compiler_config={{}})
    except ImportError as e:
        print('ImportError')
n.sync.create_runner({str(model_path)!r}).close()
print('registered')
""")
    assert r.stdout.splitlines() == ["ImportError", "ImportError", "registered"], r.stderr


def test_trace_output_until_the_first_close(model_path, tmp_path):
    trace = tmp_path / "trace.json"
    late = tmp_path / "late.json"
    r = run_python(f"""
import os
import numpy as np
import oskavel.native_runtime as n
runner = n.sync.create_runner({str(model_path)!r})
x = np.ones((2, 8), np.float32)
runner.run([x, x])
print(runner.close())
size = os.path.getsize({str(trace)!r})
os.environ['OSKAVEL_PROFILER_OUTPUT_PATH'] = {str(late)!r}
with n.sync.create_runner({str(model_path)!r}) as again:
    again.run([x, x])
print(size == os.path.getsize({str(trace)!r}), os.path.exists({str(late)!r}))
""", env={"OSKAVEL_PROFILER_OUTPUT_PATH": str(trace)})
    assert r.stdout.splitlines() == ["True", "True False"], r.stdout + r.stderr
    assert trace.stat().st_size > 0


# The first close ends the trace while the runtime goes on: its device is
# still open, so the spans of its last tasks must be delivered before the end.
FIRST_CLOSES = {
    "runner of a runtime": """
rt = n.sync.Runtime()
r = rt.create_runner(model)
for x in xs:
    r.run([x, x])
r.close()
rt.close()
""",
    "submitter of a queue": """
s, rc = n.sync.create_queue(model)
for i, x in enumerate(xs):
    s.submit([x, x], context=i)
print(sorted(rc.recv(timeout=10)[0] for _ in xs))
s.close()
rc.close()
""",
}


@pytest.mark.parametrize("form", FIRST_CLOSES)
def test_the_trace_output_holds_the_device_tasks_of_a_runtime_that_goes_on(model_path,
                                                                           tmp_path, form):
    trace = tmp_path / "trace.json"
    r = run_python(f"""
import numpy as np
import oskavel.native_runtime as n
model = {str(model_path)!r}
xs = [np.full((2, 8), i, np.float32) for i in range(4)]
""" + FIRST_CLOSES[form], env={"OSKAVEL_PROFILER_OUTPUT_PATH": str(trace)})
    assert r.returncode == 0, r.stdout + r.stderr
    records = check_trace(trace.read_text())
    tasks = [e for e in records if e.get("name") == "Task"]
    assert len(tasks) == 4 and {e["cat"] for e in tasks} == {"NPU"}, r.stdout


@pytest.mark.parametrize("level,ok", [("warn", True), ("Warn", True), ("OFF", True),
                                      ("error", True), ("", False), ("WARNING", False)])
def test_log_levels(level, ok):
    r = run_python("""
import oskavel.native_runtime as n
try:
    n.sync.Runtime().close()
    print('ok')
except Exception as e:
    print(e)
""", env={"OSKAVEL_LOG_LEVEL": level})
    want = "ok" if ok else \
        f"invalid log level {level.upper()} in the environment variable `OSKAVEL_LOG_LEVEL`"
    assert r.stdout.strip() == want, r.stderr


def test_warnings_turned_into_errors_raise_from_the_exit(native):
    rt = native.sync.Runtime()
    native._test_support.next_close_should_fail(rt)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(native.OskavelRuntimeWarning, match="^Intentionally raised warning: "):
            with rt:
                pass

    async def main():
        art = native.Runtime()
        native._test_support.next_close_should_fail(art)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            async with art as entered:
                assert entered is art
        assert await art.close() is True
        return caught

    caught = asyncio.run(main())
    assert [str(w.message) for w in caught] == [
        "Intentionally raised warning: Runtime couldn't be closed in time, skipping..."]
    assert caught[0].filename == __file__
    assert rt.close() is True


def test_runner_argument_checks(native, model_path):
    x, y = models.pair(4)
    with native.sync.create_runner(str(model_path)) as r:
        with pytest.raises(TypeError):
            r.run_with(["z"], {1: x, "y": y})
        with pytest.raises(TypeError):
            r.run_with(["z", 3], {"x": x, "y": y})
        # Both wrong: the blocking form reports the inputs.
        with pytest.raises(TypeError, match="expected FLOAT32"):
            r.run_with(["w"], {"x": x.astype(np.float64), "y": y})

    async def main():
        async with native.create_runner(model_path) as r:
            # The awaitable form reports the names, at the call.
            with pytest.raises(ValueError, match="^tensor name not found: w is not part"):
                r.run_with(["w"], {"x": x.astype(np.float64), "y": y})
            z1, = await r.run_with(["z"], {"x": x, "y": y})
            assert np.array_equal(z1, models.reference(x, y))
            with pytest.raises(TypeError):
                r.run_with(("z",), {"x": x, "y": y})

    asyncio.run(main())


def test_receiver_time_outs_and_closes(native, model_path):
    s, r = native.sync.create_queue(str(model_path))
    for zero in (0, -0.0, 1e-10):
        with pytest.raises(TimeoutError, match="^Receiver has been timed out$"):
            r.recv(timeout=zero)
    x, y = models.pair(8)
    s.submit([x, y], context="big timeout")
    assert r.recv(timeout=2.0 ** 63)[0] == "big timeout"
    with pytest.raises(KeyError):
        with s:
            raise KeyError
    assert [r.close() for _ in range(3)] == [True, True, True]
    with pytest.raises(native.OskavelRuntimeError, match="^Receiver has been closed$"):
        r.recv(timeout=0)

    async def main():
        async with native.create_queue(model_path) as (s2, r2):
            with pytest.raises(TypeError):
                r2.recv(1)
            await s2.submit([x, y])
            assert (await r2.recv())[0] is None

    asyncio.run(main())


def test_a_submit_stuck_on_a_full_queue_leaves_the_close_bounded(model_path):
    # A device that never answers: the input queue fills and one submit
    # waits for room that never comes; closing the submitter still returns
    # (False) after its bound instead of waiting for that submit.
    r = run_python(f"""
import asyncio, time
import numpy as np
import oskavel.native_runtime as n
x = np.ones((2, 8), np.float32)
async def main():
    s, q = await n.create_queue({str(model_path)!r}, input_queue_size=1)
    stuck = None
    for i in range(64):
        t = asyncio.ensure_future(s.submit([x, x], context=i))
        await asyncio.sleep(0.05)
        if not t.done():
            await asyncio.sleep(0.5)
            if not t.done():
                stuck = t
                break
    print('stuck', stuck is not None)
    t0 = time.monotonic()
    try:
        closed = await asyncio.wait_for(s.close(), 20)
    except asyncio.TimeoutError:
        closed = 'hung'
    print('closed', closed, round(time.monotonic() - t0))
asyncio.run(main())
""", env={"OSKAVEL_SIM_HAL": "timeout=1"}, timeout=90)
    lines = r.stdout.splitlines()
    assert lines[:1] == ["stuck True"], r.stdout + r.stderr
    assert lines[1].startswith("closed False "), lines
    assert 2 <= int(lines[1].split()[-1]) <= 8, lines


# A queue in each form, and how a submit stuck on its full input queue is
# given up there: the awaitable cancelled, or the blocking call interrupted
# by a signal. `recv` raises TimeoutError when no result comes in time.
STUCK_SUBMITS = {
    "cancelled awaitable": """
async def open_queue(path):
    return await n.create_queue(path, input_queue_size=1)
async def submit(s, ctx, patience):
    t = asyncio.ensure_future(s.submit([x, x], context=ctx))
    await asyncio.wait({t}, timeout=patience)
    if t.done():
        t.result()
        return True
    t.cancel()
    with contextlib.suppress(asyncio.CancelledError):
        await t
    return False
async def recv(q, timeout):
    return await asyncio.wait_for(q.recv(), timeout)
""",
    "interrupted blocking call": """
def on_alarm(*_):
    raise KeyboardInterrupt
signal.signal(signal.SIGALRM, on_alarm)
async def open_queue(path):
    return n.sync.create_queue(path, input_queue_size=1)
async def submit(s, ctx, patience):
    signal.setitimer(signal.ITIMER_REAL, patience)
    try:
        s.submit([x, x], context=ctx)
        return True
    except KeyboardInterrupt:
        return False
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
async def recv(q, timeout):
    return q.recv(timeout=timeout)
""",
}


@pytest.mark.parametrize("how", STUCK_SUBMITS)
def test_a_submit_given_up_while_the_queue_is_full_is_withdrawn(model_path, how):
    # A device that never answers fills the input queue; the submit that then
    # waits for room is given up. Its context leaves the table at once (a
    # context is in the table, seen by the garbage collector, from its submit
    # to its receive), and once the device answers again its request never
    # reaches the receiver.
    r = run_python(f"""
import asyncio, contextlib, ctypes, gc, os, signal, time, weakref
import numpy as np
import oskavel.native_runtime as n
x = np.ones((2, 8), np.float32)
class Ctx:
    def __init__(self, i):
        self.i = i
def in_table(s, ref):
    obj = ref()
    return obj is not None and any(o is obj for o in gc.get_referents(s))
{STUCK_SUBMITS[how]}
async def main():
    s, q = await open_queue({str(model_path)!r})
    accepted = []
    for i in range(64):
        ctx = Ctx(i)
        ref = weakref.ref(ctx)
        ok = await submit(s, ctx, 1.0)
        del ctx
        if not ok:
            break
        accepted.append(i)
    deadline = time.monotonic() + 10
    while in_table(s, ref) and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    print('given up', i, 'in table', in_table(s, ref))
    ctypes.CDLL(os.environ['OSKAVEL_HAL_PATH']).oskavel_sim_configure(b'timeout=0')
    after = Ctx('after')
    assert await submit(s, after, 30.0)
    assert in_table(s, weakref.ref(after))
    seen = []
    while len(seen) < len(accepted) + 1:
        ctx, _ = await recv(q, 30)
        seen.append(ctx.i)
    with contextlib.suppress(TimeoutError):
        ctx, _ = await recv(q, 1)
        seen.append(ctx.i)
    print('accepted', sorted(accepted) == sorted(c for c in seen if c != 'after'),
          'after', 'after' in seen, 'given up', i in seen)
asyncio.run(main())
""", env={"OSKAVEL_SIM_HAL": "timeout=1"}, timeout=120)
    lines = r.stdout.splitlines()
    assert len(lines) == 2 and lines[0].startswith("given up "), r.stdout + r.stderr
    assert lines[0].endswith(" in table False"), lines
    assert lines[1] == "accepted True after True given up False", lines


def test_queue_capacities(model_path):
    # On a device that never answers, submits go through until the input
    # queue is full (plus what the session already took in).
    r = run_python(f"""
import asyncio
import numpy as np
import oskavel.native_runtime as n
x = np.ones((2, 8), np.float32)
async def accepted(**sizes):
    s, q = await n.create_queue({str(model_path)!r}, **sizes)
    for i in range(400):
        t = asyncio.ensure_future(s.submit([x, x], context=i))
        await asyncio.sleep(0.002)
        if not t.done():
            await asyncio.sleep(0.5)
            if not t.done():
                return i
    return 400
print(asyncio.run(accepted(input_queue_size=4)), asyncio.run(accepted()))
""", env={"OSKAVEL_SIM_HAL": "timeout=1"}, timeout=120)
    small, default = map(int, r.stdout.split())
    assert 4 <= small <= 12 and 256 <= default <= 264, r.stdout + r.stderr
