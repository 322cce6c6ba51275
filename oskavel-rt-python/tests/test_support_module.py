"""The `_test_support` submodule, the embedded Python classes (legacy
Tensor/TensorArray, the tuple classes, the positional-argument wrapper) and
the legacy error translation."""
import asyncio
import time
import warnings

import numpy as np
import pytest

from conftest import run_python


def line_of(marker):
    with open(__file__) as f:
        for number, line in enumerate(f, 1):
            if marker in line and "line_of(" not in line:
                return number
    raise AssertionError(marker)


def test_errors_and_warnings_name_the_calling_line(native):
    ts = native._test_support
    assert (ts.ERROR_MSG, ts.WARNING_MSG) == ("Intentionally raised error",
                                              "Intentionally raised warning")
    with pytest.raises(native.OskavelRuntimeError) as info:
        ts.error()
    assert info.value.args == (ts.ERROR_MSG,)

    async def main():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            ts.warn()  # sync warning line
            pending = ts.warn_async()  # async warning line
            await asyncio.sleep(0)
            await pending
        unawaited = ts.error_async()  # never awaited: nothing raised
        with pytest.raises(native.OskavelRuntimeError, match="^Intentionally raised error$"):
            await ts.error_async()
        del unawaited
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(native.OskavelRuntimeWarning):
                await ts.warn_async()
        return caught

    caught = asyncio.run(main())
    assert [(w.category, str(w.message), w.filename, w.lineno) for w in caught] == [
        (native.OskavelRuntimeWarning, ts.WARNING_MSG, __file__, line_of("# sync warning line")),
        (native.OskavelRuntimeWarning, ts.WARNING_MSG, __file__, line_of("# async warning line")),
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(native.OskavelRuntimeWarning):
            ts.warn()
    with pytest.raises(RuntimeError, match="no running event loop"):
        ts.warn_async()


@pytest.mark.parametrize("args,error,text", [
    ((object(), [], False), TypeError, "model"),
    ((None, [], 1), TypeError, "compat"),
])
def test_pass_through_inputs_refuses_bad_arguments(native, args, error, text):
    model = native._test_support._model_for_tests([("x", [2], [1], 0, 8, [0])], [])
    args = tuple(model if a is None else a for a in args)
    with pytest.raises(error, match=text):
        native._test_support.pass_through_inputs(*args)


def test_sleep_then_return(native):
    marker = object()
    assert native._test_support.sleep_then_return(0.2, marker) is marker
    with pytest.raises(BaseException, match="^Intentionally raised panic$") as info:
        native._test_support.sleep_then_return(0.0, ...)
    assert not isinstance(info.value, Exception)
    for bad in (-1.0, float("nan"), float("inf")):
        with pytest.raises(ValueError):
            native._test_support.sleep_then_return(bad, None)
    with pytest.raises(TypeError, match="secs"):
        native._test_support.sleep_then_return("1", None)


def test_a_signal_handler_ends_a_blocking_wait_within_about_a_second():
    r = run_python("""
import signal, threading, time, os
import oskavel.native_runtime as n
class Stop(Exception):
    pass
def handler(*_):
    raise Stop()
signal.signal(signal.SIGUSR1, handler)
threading.Timer(0.2, lambda: os.kill(os.getpid(), signal.SIGUSR1)).start()
t0 = time.monotonic()
try:
    n._test_support.sleep_then_return(5, 'value')
except Stop:
    print('stopped after', round(time.monotonic() - t0, 1))
# Another thread's Python code keeps running while the main thread waits.
ticks = []
t = threading.Thread(target=lambda: [ticks.append(time.sleep(0.05)) for _ in range(10)])
t.start()
print(n._test_support.sleep_then_return(1.0, 'value'), len(ticks) == 10)
""")
    lines = r.stdout.splitlines()
    assert lines and lines[0].startswith("stopped after"), r.stdout + r.stderr
    assert 0.8 <= float(lines[0].split()[-1]) <= 2.5
    assert lines[1] == "value True"


def test_a_blocked_caller_parks_instead_of_burning_its_core(native):
    # Short and long waits in turn, the long one over several signal ticks:
    # each returns its value, and the waiting thread's own CPU time stays a
    # small part of the time it waited.
    marker = object()
    start_cpu, start = time.thread_time(), time.monotonic()
    for secs in (0.001, 0.0, 2.2, 0.001, 0.3):
        assert native._test_support.sleep_then_return(secs, marker) is marker
    waited, used = time.monotonic() - start, time.thread_time() - start_cpu
    assert waited >= 2.5
    assert used < 0.1 * waited, (used, waited)


# (legacy exception in, class out, text out); "same" keeps the incoming one.
REMAP = [
    ("OskavelRuntimeError", ("runtime error: All NPU device is busy: npu0pe0",),
     "DeviceBusy", "npu0pe0"),
    ("OskavelRuntimeError", ("runtime error: All NPU device is busy: ",), "DeviceBusy", ""),
    ("OskavelRuntimeError", ("session has been already terminated",), "SessionTerminated",
     "session has been already terminated"),
    ("OskavelRuntimeError", ("runtime has been already terminated",), "SessionTerminated",
     "runtime has been already terminated"),
    ("OskavelRuntimeError", ("runtime has been already terminated.",), "same", None),
    ("OskavelRuntimeError", ("session has been already terminated", 2), "same", None),
    ("OskavelRuntimeError", (35,), "same", None),
    ("SessionClosed", ("runtime has been already terminated",), "SessionTerminated",
     "runtime has been already terminated"),
    ("ValueError", ("tensor name not found: x is not part of this model",),
     "TensorNameNotFound", "x is not part of this model"),
    ("ValueError", ("tensor name not found",), "same", None),
    ("TypeError", ("tensor name not found: x",), "same", None),
    ("RuntimeError", ("runtime error: All NPU device is busy: d",), "same", None),
]


@pytest.mark.parametrize("cls,args,out,text", REMAP)
def test_legacy_error_translation(native, cls, args, out, text):
    incoming = (getattr(native.errors, cls, None) or getattr(native, cls, None) or
                {"ValueError": ValueError, "TypeError": TypeError,
                 "RuntimeError": RuntimeError}[cls])(*args)
    result = native._test_support._remap_compat_error(incoming)
    if out == "same":
        assert result is incoming
    else:
        assert type(result) is getattr(native.errors, out)
        assert result.args == (text,)


def legacy_tensor_array(native, names=("x",)):
    model = native._test_support._model_for_tests(
        [(name, [2], [1], 0, 8, [0]) for name in names], [])
    return native._test_support.pass_through_inputs(
        model, [np.array([1, 2], np.float32)] * len(names), True)


def test_embedded_tensor_classes(native):
    arr = legacy_tensor_array(native)
    TensorArray, Tensor = type(arr), type(arr[0])
    assert (TensorArray.__name__, Tensor.__name__) == ("TensorArray", "Tensor")
    t = arr[0]
    assert isinstance(t, np.ndarray) and t._tensor_name == "x"
    assert repr(t[:1]) == f'Tensor(name="x", shape=(1,), dtype={t.dtype!r})'
    assert t.dtype == native.DataType.FLOAT32 and t.numpy_dtype is np.float32
    assert (t == t.copy()) is True and (t == t[:1]) is False
    view, copy = t.view(), t.numpy()
    assert type(view) is np.ndarray and np.shares_memory(view, t)
    assert type(copy) is np.ndarray and not np.shares_memory(copy, t)
    t.copy_from(np.float32(5))
    assert t.tolist() == [5, 5]

    kept = arr
    arr += [np.zeros(3, np.float32)]
    arr.append(np.ones(1, np.int8))
    arr.insert(0, np.ones(2))
    arr.extend([np.zeros(1)])
    arr[1:2] = [np.zeros(4)]
    assert arr is kept and not arr.is_empty() and TensorArray([]).is_empty()
    assert [type(a) for a in arr] == [Tensor] * 5
    assert [a.shape for a in arr.view()] == [(2,), (4,), (3,), (1,), (1,)]
    assert all(type(a) is np.ndarray for a in arr.numpy())
    assert native.tensor.numpy_dtype(t) is np.float32  # the Tensor before the ndarray test
    assert native.tensor.numpy_dtype(np.asarray(t)) == np.dtype("float32")
    assert native.tensor.numpy_dtype(np.int8(3)) == np.dtype("int8")
    for bad in (3, "float32"):
        with pytest.raises(TypeError):
            native.tensor.numpy_dtype(bad)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert native.tensor.numpy_dtype(native.DataType.FLOAT32) is np.float32
        assert native.tensor.numpy_dtype(
            native._test_support._model_for_tests([("x", [2], [1], 4, 8, [0])], []).input(0)
        ) is np.int32
    assert [str(w.message).split("`")[1] for w in caught] == [
        "DataType.numpy_dtype", "TensorDesc.numpy_dtype", "DataType.numpy_dtype"]


def test_legacy_tensor_shapes(native):
    m = native._test_support._model_for_tests(
        [("s", [], [], 0, 4, []), ("p", [2, 3], [4, 1], 5, 64, [1, 0])], [])
    s, p = m.inputs()
    for fn in (native.tensor.rand, native.tensor.zeros):
        assert fn(s).shape == () and fn(s).dtype == np.float32
        a = fn(p)
        assert a.shape == (2, 3) and a.dtype == np.int64 and a.flags.c_contiguous
    # The whole int64 range: 60 draws are all of one sign, or all within
    # int32, with a chance of about 2**-59.
    r = np.concatenate([native.tensor.rand(p).ravel() for _ in range(10)])
    assert r.min() < 0 < r.max() and np.abs(r).max() > 2**31
    with pytest.raises(TypeError, match="value"):
        native.tensor.rand(native.DataType.INT64)


class Closing:
    def __init__(self, log, name):
        self.log, self.name = log, name

    def __exit__(self, *exc):
        self.log.append(("exit", self.name, exc[0]))

    async def __aenter__(self):
        self.log.append(("enter", self.name))
        await asyncio.sleep(0.05)
        self.log.append(("entered", self.name))
        return self.name

    async def __aexit__(self, *exc):
        self.log.append(("aexit", self.name))


def test_tuple_classes_close_every_element(native, tmp_path):
    # The classes of the pairs that sync.create_queue and create_queue give,
    # here over test objects.
    embedded = native._test_support._embedded_objects()
    sync_tuple, async_tuple = embedded["tuple"], embedded["atuple"]
    log = []
    with pytest.raises(KeyError):
        with sync_tuple((Closing(log, "a"), Closing(log, "b"))) as pair:
            assert type(pair) is sync_tuple
            raise KeyError
    assert log == [("exit", "a", KeyError), ("exit", "b", KeyError)]

    async def main():
        async with async_tuple((Closing(log, "a"), Closing(log, "b"))) as got:
            return got

    log.clear()
    assert asyncio.run(main()) == ["a", "b"]
    # Both entered before either finished: concurrently.
    assert log[:2] == [("enter", "a"), ("enter", "b")]
    assert sorted(log[4:]) == [("aexit", "a"), ("aexit", "b")]

    async def failing():
        async with async_tuple((Closing(log, "a"), Closing(log, "b"))):
            raise KeyError

    # An exception in the block leaves it after both are closed, as with
    # the blocking pair.
    log.clear()
    with pytest.raises(KeyError):
        asyncio.run(failing())
    assert sorted(log[4:]) == [("aexit", "a"), ("aexit", "b")]


def test_positional_argument_wrapper(native):
    wrap = native._test_support._embedded_objects()["wrap_deprecated_positional_args"]
    calls = []

    def create(model, device=None):
        """Makes one."""
        calls.append((model, device))
        if device == "bad":
            raise KeyError(device)
        return "made"

    create.__text_signature__ = "(model, device=None)"
    wrapped = wrap(create)
    assert (wrapped.__name__, wrapped.__doc__, wrapped.__text_signature__) == \
        ("create", "Makes one.", "(model, device=None)")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert wrapped("m") == "made" and wrapped(model="m", device=1) == "made"
        assert caught == []
        assert wrapped("m", 1) == "made"
        with pytest.raises(KeyError):
            wrapped("m", "bad")
    assert [(w.category, str(w.message)) for w in caught] == [
        (FutureWarning, "Positional arguments except for `model` are deprecated.")]
    assert calls[-2:] == [("m", 1), ("m", "bad")]
