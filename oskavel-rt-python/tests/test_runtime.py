"""Runtimes, runners and queues on the simulated NPU with the stand-in
compiler: both forms, conversions, contexts, closes, compile logs."""
import asyncio
import ctypes
import gc
import inspect
import stat
import sys
import threading
import time
import warnings
import weakref

import numpy as np
import pytest

import models
from conftest import BUILD, run_python


def _sessions_missing():
    """True while this build's coordinator starts no session scheduler."""
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        path = f"{d}/m.onnx"
        with open(path, "wb") as f:
            f.write(models.add_relu_half())
        r = run_python(f"""
import oskavel.native_runtime as n
try:
    n.sync.create_runner({path!r}).close()
except Exception as e:
    print(e)
""", env={"OSKAVEL_LOG_LEVEL": "off"})
        return "no session scheduler in this build" in r.stdout


pytestmark = [
    pytest.mark.timeout(120),
    pytest.mark.skipif(_sessions_missing(), reason="no session scheduler in this build yet"),
]


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("models") / "add_relu_half.onnx"
    path.write_bytes(models.add_relu_half())
    return path


@pytest.fixture(scope="module")
def runner(model_path):
    import oskavel.native_runtime as native

    r = native.sync.create_runner(str(model_path))
    yield r
    assert r.close() is True


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and \
        np.array_equal(a.view(np.uint32), b.view(np.uint32))


def test_sync_runner_runs_bit_exactly(runner):
    for seed in range(3):
        x, y = models.pair(seed)
        (z,) = runner.run([x, y])
        assert same_bits(z, models.reference(x, y))
    x, y = models.pair(7)
    (z,) = runner.run((x, y))
    assert same_bits(z, models.reference(x, y))
    # Non-contiguous, transposed and broadcast inputs are copied in the model's layout.
    big = np.ascontiguousarray(np.broadcast_to(x[:, None, :], (2, 3, 8)))[:, 1, :]
    yt = np.ascontiguousarray(y.T).T
    (z,) = runner.run([big, yt])
    assert same_bits(z, models.reference(x, y))
    (z,) = runner.run([np.broadcast_to(np.float32(1), (2, 8)), y])
    assert same_bits(z, models.reference(np.ones((2, 8), np.float32), y))


def test_large_inputs_of_blocking_runs_are_held_for_the_run_only(native, tmp_path):
    # Inputs of more than a page are copied without the GIL: each is held for
    # the copy and let go when the call returns, whatever it returns.
    path = tmp_path / "add_relu_half_big.onnx"
    path.write_bytes(models.add_relu_half((64, 40)))
    x, y = models.pair(3, (64, 40))
    yt = np.asfortranarray(y)
    r = native.sync.create_runner(str(path))
    try:
        before = sys.getrefcount(x), sys.getrefcount(yt)
        (z,) = r.run([x, yt])
        assert same_bits(z, models.reference(x, y))
        (z,) = r.run_with(["z"], {"y": yt, "x": x})
        assert same_bits(z, models.reference(x, y))
        with pytest.raises(ValueError, match="mismatching dimension"):
            r.run([x, yt[:, :8]])
        assert (sys.getrefcount(x), sys.getrefcount(yt)) == before
    finally:
        assert r.close() is True


def test_runner_members(native, runner):
    m = runner.model
    assert m is not runner.model
    assert (m.input_num, m.output_num) == (2, 1)
    assert [d.name for d in m.inputs()] == ["x", "y"] and m.output(0).name == "z"
    assert m.input(0).shape == (2, 8) and m.input(0).dtype == native.DataType.FLOAT32
    zeros = runner.allocate()
    assert [a.shape for a in zeros] == [(2, 8), (2, 8)] and not zeros[0].any()
    assert type(runner).__module__ == "oskavel.runtime.sync"
    assert str(inspect.signature(runner.run)) == "(inputs)"
    with pytest.raises(TypeError, match="^No constructor defined$"):
        native.sync.Runner()


@pytest.mark.parametrize("inputs,error,text", [
    (lambda x, y: [x], ValueError, "1 input tensor(s) are given, expected 2"),
    (lambda x, y: [x, y, x], ValueError, "3 input tensor(s) are given, expected 2"),
    (lambda x, y: (a for a in [x, y, x]), ValueError, "more than 2 input tensor(s) are given"),
    (lambda x, y: 3, TypeError, "'int' object is not iterable"),
    (lambda x, y: [x.astype(np.float64), y], TypeError,
     "expected FLOAT32 or its array, got <class 'numpy.ndarray'> of float64"),
    (lambda x, y: [x[:, :4], y], ValueError, "mismatching dimension: expected (2, 8)) got (2, 4)"),
    (lambda x, y: [x[::-1], y], ValueError, "negative strides are not yet supported"),
    (lambda x, y: [x.astype(">f4"), y], TypeError, "got <class 'numpy.ndarray'> of >f4"),
])
def test_run_input_errors(runner, inputs, error, text):
    x, y = models.pair(1)
    with pytest.raises(error) as info:
        runner.run(inputs(x, y))
    assert text in str(info.value)


def test_run_with(native, runner):
    x, y = models.pair(2)
    z1, z2 = runner.run_with(["z", "z"], {"y": y, "x": x})
    assert same_bits(z1, models.reference(x, y)) and same_bits(z2, z1)
    with pytest.raises(ValueError, match="^tensor name not found: w is not part of this model$"):
        runner.run_with(["w"], {"x": x, "y": y})
    with pytest.raises(TypeError, match="argument 'output_names'"):
        runner.run_with(("z",), {"x": x, "y": y})
    with pytest.raises(TypeError, match="argument 'inputs'"):
        runner.run_with(["z"], [x, y])


class _ChangesTheDict:
    """An input whose conversion (NumPy asks for its array) edits the dict."""

    def __init__(self, array, change):
        self.array, self.change = array, change

    def __array__(self, dtype=None, copy=None):
        self.change()
        return self.array


# (the dict given as run_with's inputs, from the two arrays and a way to make
# an input that edits the dict while it converts; the fault text)
DICT_CHANGES = {
    "a key added": (lambda x, y, edit: {"x": edit(x, lambda d: d.update(w=y)), "y": y},
                    "dictionary changed size during iteration"),
    "a key not reached yet replaced": (
        lambda x, y, edit: {"x": edit(x, lambda d: (d.pop("y"), d.update(w=y))), "y": y},
        "dictionary keys changed during iteration"),
    "the key read put back at the end": (
        lambda x, y, edit: {"x": edit(x, lambda d: d.update(x=d.pop("x"))), "y": y},
        "dictionary keys changed during iteration"),
    "a key read replaced by the last value": (
        lambda x, y, edit: {"x": x, "y": edit(y, lambda d: (d.pop("x"), d.update(w=x)))},
        "dictionary keys changed during iteration"),
}


@pytest.mark.parametrize("case", DICT_CHANGES)
def test_run_with_refuses_a_dict_changed_while_it_converts(runner, case):
    # The walk over the dict cannot go on once a conversion changed it: the
    # values it reads no longer belong to the keys it took.
    x, y = models.pair(3)
    make, text = DICT_CHANGES[case]
    inputs = {}

    def edit(array, change):
        return _ChangesTheDict(array, lambda: change(inputs))

    inputs.update(make(x, y, edit))
    with pytest.raises(BaseException) as info:
        runner.run_with(["z"], inputs)
    assert not isinstance(info.value, Exception), info.value
    assert str(info.value) == text


def test_an_awaited_run_holds_the_runner_while_it_converts(native, model_path):
    # Python code the conversion runs (here the inputs' generator) meets the
    # runner taken; the access is given back when the call returns.
    async def main():
        async with native.create_runner(model_path) as r:
            x, y = models.pair(5)
            seen = []

            def inputs():
                for a in (x, y):
                    try:
                        r.allocate()
                    except RuntimeError as e:
                        seen.append(str(e))
                    yield a

            (z,) = await r.run(inputs())
            assert same_bits(z, models.reference(x, y))
            assert len(r.allocate()) == 2
            return seen

    assert asyncio.run(main()) == ["Already mutably borrowed"] * 2


def test_async_runner_gathers(native, model_path):
    async def main():
        async with native.create_runner(model_path) as r:
            pairs = [models.pair(10 + i) for i in range(8)]
            outs = await asyncio.gather(*(r.run([x, y]) for x, y in pairs))
            for (x, y), (z,) in zip(pairs, outs):
                assert same_bits(z, models.reference(x, y))
            bad = r.run([pairs[0][0]])  # no raise at the call
            with pytest.raises(ValueError, match="1 input tensor"):
                await bad
        fut = native.create_runner(model_path)
        runner = await fut
        with pytest.raises(RuntimeError, match="^cannot reuse already awaited coroutine$"):
            await fut
        assert await runner.close() is True

    asyncio.run(main())


def test_runs_after_a_close_fail_alike_in_both_forms(native, model_path):
    # A closed runner's session takes no request: the blocking run raises,
    # the awaited one hands the same error to its future (not at the call),
    # and neither waits.
    x, y = models.pair(3)
    r = native.sync.create_runner(str(model_path))
    assert r.close() is True
    with pytest.raises(native.OskavelRuntimeError) as blocking:
        r.run([x, y])

    async def main():
        r = await native.create_runner(model_path)
        assert await r.close() is True
        fut = r.run([x, y])
        with pytest.raises(native.OskavelRuntimeError) as awaited:
            await asyncio.wait_for(fut, 10)
        return str(awaited.value)

    assert asyncio.run(main()) == str(blocking.value) == "session has been already terminated"


def test_contextful_future_without_await(native, model_path):
    async def main():
        fut = native.create_runner(model_path)
        with pytest.raises(RuntimeError,
                           match="^cannot use a non-awaited coroutine as a context manager$"):
            await fut.__aexit__(None, None, None)
        await (await fut).close()

    asyncio.run(main())


# The blocking submit copies a few small inputs on its stack and without
# giving up the GIL, more inputs or larger ones otherwise: every form gets
# each request's own inputs to its own answer.
@pytest.mark.parametrize("count, shape", [(2, (4,)), (8, (4,)), (9, (4,)), (12, (2, 3)),
                                          (3, (64, 1024)), (9, (16, 1024))])
def test_sync_queue_inputs_by_count_and_size(native, tmp_path, count, shape):
    path = tmp_path / "add_chain.onnx"
    path.write_bytes(models.add_chain(count, shape))
    rng = np.random.default_rng(count)
    requests = [[rng.standard_normal(shape).astype(np.float32) for _ in range(count)]
                for _ in range(4)]
    with native.sync.create_queue(str(path), input_queue_size=2) as (s, r):
        for i, inputs in enumerate(requests):
            s.submit(inputs, context=i)
        for _ in requests:
            i, (got,) = r.recv(timeout=30)
            want = requests[i][0]
            for x in requests[i][1:]:
                want = want + x
            assert same_bits(got, want)
        with pytest.raises(ValueError, match=rf"^{count - 1} input tensor\(s\) are given, "
                                             rf"expected {count}$"):
            s.submit(requests[0][:-1])  # nothing is sent
        with pytest.raises(TimeoutError):
            r.recv(timeout=0)


# Each end of a queue describes its side of the model, in the model's
# order; the two ends of one queue share their contexts, two queues never.
def test_queue_ends_describe_their_side(native, tmp_path):
    path = tmp_path / "add_chain.onnx"
    path.write_bytes(models.add_chain(3, (4,)))
    xs = [np.full((4,), float(i), np.float32) for i in range(3)]

    def check(s, r):
        assert [d.name for d in s.model.inputs()] == ["x0", "x1", "x2"]
        assert [d.name for d in r.model.outputs()] == ["s"]
        assert len(s.allocate()) == 3

    with native.sync.Runtime() as rt:
        with rt.create_queue(str(path)) as (s1, r1), \
                native.sync.create_queue(str(path)) as (s2, r2):
            check(s1, r1)
            check(s2, r2)
            s1.submit(xs, context="first")
            s2.submit(xs, context="second")
            assert r2.recv(timeout=30)[0] == "second"
            assert r1.recv(timeout=30)[0] == "first"

    async def on_loop():
        rt = native.Runtime()
        s, r = await rt.create_queue(str(path))
        check(s, r)
        await s.submit(xs, context="third")
        ctx, (got,) = await asyncio.wait_for(r.recv(), 30)
        assert ctx == "third" and same_bits(got, np.full((4,), 3.0, np.float32))
        assert await s.close() and await r.close() and await rt.close()

    asyncio.run(on_loop())


def test_sync_queue_with_contexts(native, model_path):
    pairs = [models.pair(20 + i) for i in range(6)]
    with native.sync.create_queue(str(model_path), input_queue_size=2) as (s, r):
        s.submit(list(pairs[0]))
        for i, (x, y) in enumerate(pairs[1:], 1):
            s.submit([x, y], context=f"c{i}")
        got = {}
        for _ in pairs:
            ctx, (z,) = r.recv(timeout=30)
            got[ctx] = z
        assert set(got) == {None} | {f"c{i}" for i in range(1, len(pairs))}
        for i, (x, y) in enumerate(pairs):
            assert same_bits(got[None if i == 0 else f"c{i}"], models.reference(x, y))
        with pytest.raises(TimeoutError, match="^Receiver has been timed out$"):
            r.recv(timeout=0)
        for bad in (-1, float("nan"), float("inf"), 2.0 ** 64):
            with pytest.raises(ValueError, match="should not be negative or non-finite"):
                r.recv(timeout=bad)
        with pytest.raises(TypeError):
            r.recv(timeout="1")
        assert s.close() is True and s.close() is True
        with pytest.raises(native.OskavelRuntimeError, match="^Submitter has been closed$"):
            s.submit("not even inputs")
        assert list(r) == []
        with pytest.raises(native.OskavelRuntimeError, match="^Receiver has been closed$"):
            r.recv()


# The call forms of the per-request methods: (method, positional arguments,
# keyword arguments, what the blocking and the awaitable form give). "xy"
# stands for the inputs; a run or receive gives True when it answered
# right, a submit the context its answer came back with; REFUSED is
# pybind11's TypeError for the form.
REFUSED = "refused"
ARGUMENT_FORMS = [
    ("run", ("xy",), {}, True, True),
    ("run", (), {"inputs": "xy"}, True, True),
    ("run", (), {}, REFUSED, REFUSED),
    ("run", ("xy", "xy"), {}, REFUSED, REFUSED),
    ("run", ("xy",), {"inputs": "xy"}, REFUSED, REFUSED),
    ("run", (), {"input": "xy"}, REFUSED, REFUSED),
    ("submit", ("xy",), {}, None, None),
    ("submit", ("xy", 7), {}, 7, 7),
    ("submit", ("xy",), {"context": 8}, 8, 8),
    ("submit", (), {"context": 9, "inputs": "xy"}, 9, 9),
    ("submit", (), {"context": 9}, REFUSED, REFUSED),
    ("submit", ("xy", 1, 2), {}, REFUSED, REFUSED),
    ("submit", ("xy", 1), {"context": 2}, REFUSED, REFUSED),
    ("submit", ("xy",), {"ctx": 2}, REFUSED, REFUSED),
    ("recv", (), {}, True, True),
    ("recv", (30,), {}, True, REFUSED),
    ("recv", (), {"timeout": 30}, True, REFUSED),
    ("recv", (), {"timeout": None}, True, REFUSED),
    ("recv", (30, 30), {}, REFUSED, REFUSED),
    ("recv", (), {"time": 30}, REFUSED, REFUSED),
]


def test_per_request_methods_take_their_arguments_by_position_or_name(native, model_path):
    x, y = models.pair(5)
    want = models.reference(x, y)

    def filled(args, kwargs):
        return (tuple([x, y] if a == "xy" else a for a in args),
                {k: [x, y] if v == "xy" else v for k, v in kwargs.items()})

    def check(form, expected, got):
        if expected == REFUSED:
            assert isinstance(got, TypeError), form
            assert f"{form[0]}(): incompatible function arguments" in str(got), form
        else:
            assert not isinstance(got, Exception) and got == expected, (form, got)

    with native.sync.create_runner(str(model_path)) as runner, \
            native.sync.create_queue(str(model_path)) as (s, r):
        for method, args, kwargs, expected, _ in ARGUMENT_FORMS:
            a, k = filled(args, kwargs)
            try:
                if method == "run":
                    got = same_bits(runner.run(*a, **k)[0], want)
                elif method == "submit":
                    s.submit(*a, **k)
                    got = r.recv(timeout=30)[0]
                else:
                    s.submit([x, y], context="r")
                    try:
                        ctx, (z,) = r.recv(*a, **k)
                    except TypeError:
                        r.recv(timeout=30)  # the answer the refused receive left
                        raise
                    got = ctx == "r" and same_bits(z, want)
            except TypeError as e:
                got = e
            check((method, args, tuple(kwargs)), expected, got)

    async def awaited():
        async with native.create_runner(model_path) as runner, \
                native.create_queue(model_path) as (s, r):
            for method, args, kwargs, _, expected in ARGUMENT_FORMS:
                a, k = filled(args, kwargs)
                try:
                    if method == "run":
                        got = same_bits((await runner.run(*a, **k))[0], want)
                    elif method == "submit":
                        await s.submit(*a, **k)
                        got = (await r.recv())[0]
                    else:
                        await s.submit([x, y], context="r")
                        try:
                            ctx, (z,) = await r.recv(*a, **k)
                        except TypeError:
                            await r.recv()
                            raise
                        got = ctx == "r" and same_bits(z, want)
                except TypeError as e:
                    got = e
                check((method, args, tuple(kwargs)), expected, got)

    asyncio.run(awaited())


def test_async_queue_loses_nothing_to_cancelled_receives(native, model_path):
    async def main():
        async with native.create_queue(model_path) as (s, r):
            # A receive cancelled while it waits gives its place up.
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(r.recv(), 0.3)
            pairs = [models.pair(40 + i) for i in range(5)]
            for i, (x, y) in enumerate(pairs):
                await s.submit([x, y], context=i)
            seen = {}
            while len(seen) < len(pairs):
                try:
                    ctx, (z,) = await asyncio.wait_for(r.recv(), 0.001)
                except asyncio.TimeoutError:
                    continue
                seen[ctx] = z
            for i, (x, y) in enumerate(pairs):
                assert same_bits(seen[i], models.reference(x, y))
            bad = s.submit([pairs[0][0]], context="lost")
            with pytest.raises(ValueError):
                await bad

    asyncio.run(main())


class _Ctx:
    pass


def test_submits_waiting_for_room_go_out_in_order_one_freed_place_at_a_time(native, model_path):
    # Submits made at once on a full input queue wait for room in call order.
    # One cancelled among them is withdrawn at once (its context leaves the
    # table) and never sent. With every answer left unreceived the session
    # stalls; each answer then received frees about one place, and that
    # place alone still takes the next waiting submit (the queue is woken
    # for a group of places, but not only for a group).
    async def main():
        s, r = await native.create_queue(model_path, input_queue_size=16, output_queue_size=1)
        pairs = [models.pair(200 + i) for i in range(72)]
        cancelled = _Ctx()
        gone = weakref.ref(cancelled)
        futs = [s.submit([x, y], context=cancelled if i == 40 else i)
                for i, (x, y) in enumerate(pairs)]
        del cancelled
        futs[40].cancel()
        await asyncio.sleep(0)
        assert gone() is None
        await asyncio.sleep(0.5)  # the session fills up and stalls (not a check)
        pending = [i for i, f in enumerate(futs) if not f.done()]
        assert len(pending) > 8, pending
        seen = []
        for i in pending[:8]:
            ctx, (z,) = await asyncio.wait_for(r.recv(), 10)
            seen.append(ctx)
            await asyncio.wait_for(asyncio.shield(futs[i]), 10)
        # The submitter object may go while submits wait: they are still sent.
        del s
        gc.collect()
        while len(seen) < len(pairs) - 1:
            ctx, (z,) = await asyncio.wait_for(r.recv(), 10)
            seen.append(ctx)
            assert same_bits(z, models.reference(*pairs[ctx]))
        assert seen == [i for i in range(len(pairs)) if i != 40]
        assert all(f.result() is None for i, f in enumerate(futs) if i != 40)
        assert await r.close() is True

    asyncio.run(main())


def queue_left_waiting_by_an_ended_loop(native, model_path):
    # A loop ends while its 20 submits wait for room, their futures never
    # awaited: the queue's two ends, for the next loop.
    async def first():
        s, r = await native.create_queue(model_path, input_queue_size=2, output_queue_size=1)
        futs = [s.submit(list(models.pair(i)), context=i) for i in range(20)]
        await asyncio.sleep(0.3)  # the queues fill up (not a check)
        assert not all(f.done() for f in futs)
        return s, r

    loop = asyncio.new_event_loop()
    try:
        return loop.run_until_complete(first())
    finally:
        loop.close()


@pytest.mark.parametrize("next_loop_submits_first", [True, False])
def test_submits_left_waiting_by_an_ended_loop_are_still_sent(native, model_path,
                                                              next_loop_submits_first):
    # Every request is answered in the next loop, whether it submits before
    # it receives or receives every answer without submitting anything first.
    s, r = queue_left_waiting_by_an_ended_loop(native, model_path)

    async def second():
        later_ids = list(range(100, 104))
        if next_loop_submits_first:
            later = [s.submit(list(models.pair(i)), context=i) for i in later_ids]
            seen = [(await asyncio.wait_for(r.recv(), 10))[0] for _ in range(24)]
            assert sorted(seen) == list(range(20)) + later_ids
        else:
            seen = [(await asyncio.wait_for(r.recv(), 10))[0] for _ in range(20)]
            assert sorted(seen) == list(range(20))
            later = [s.submit(list(models.pair(i)), context=i) for i in later_ids]
            seen = [(await asyncio.wait_for(r.recv(), 10))[0] for _ in range(4)]
            assert sorted(seen) == later_ids
        assert all(f.result() is None for f in later)
        assert await s.close() is True
        assert await r.close() is True

    asyncio.run(second())


def test_answers_ready_at_the_receive_keep_their_order_and_survive_a_cancel(native, model_path):
    # Answers already queued when recv() is called are taken within the call,
    # yet the future completes only on the loop's next turn: a caller that
    # cancels it first leaves its answer to the next receive.
    import time

    async def main():
        async with native.create_queue(model_path) as (s, r):
            pairs = [models.pair(60 + i) for i in range(24)]
            for i, (x, y) in enumerate(pairs[:4]):
                await s.submit([x, y], context=i)
            time.sleep(0.5)  # the answers arrive while the loop is busy (not a check)
            first = r.recv()
            assert not first.done()
            first.cancel()
            seen = [await r.recv() for _ in range(4)]
            assert [ctx for ctx, _ in seen] == [0, 1, 2, 3]
            # Many receives at once, some taken at the call, some waiting.
            for i, (x, y) in enumerate(pairs[4:], 4):
                await s.submit([x, y], context=i)
            seen += await asyncio.gather(*(r.recv() for _ in pairs[4:]))
            assert sorted(ctx for ctx, _ in seen) == list(range(len(pairs)))
            for ctx, (z,) in seen:
                assert same_bits(z, models.reference(*pairs[ctx]))

    asyncio.run(main())


def test_an_answer_ready_at_the_receive_is_handed_over_at_its_await(native, model_path):
    # Awaited at once, a receive whose answer was queued already gives it
    # without the loop turning (nothing scheduled meanwhile runs first); one
    # cancelled before its await raises CancelledError there and leaves its
    # answer to the next receive, in order. On a loaded machine the answers
    # may not all be queued after the pause: such a round is tried again.
    import time

    async def main():
        loop = asyncio.get_running_loop()
        rounds = []
        async with native.create_queue(model_path) as (s, r):
            for round in range(5):
                pairs = [models.pair(700 + 10 * round + i) for i in range(5)]
                for i, (x, y) in enumerate(pairs):
                    await s.submit([x, y], context=i)
                time.sleep(0.3)  # the answers arrive while the loop is busy (not a check)
                turned = []
                loop.call_soon(turned.append, True)
                cancelled = r.recv()
                cancelled.cancel()
                try:
                    await cancelled
                except asyncio.CancelledError:
                    raised = True
                else:
                    raised = False
                got = [await r.recv() for _ in pairs]
                no_turn = not turned
                await asyncio.sleep(0)
                rounds.append((pairs, raised, got, no_turn))
                if no_turn:
                    break
        return rounds

    rounds = asyncio.run(main())
    for pairs, raised, got, _ in rounds:
        assert raised
        assert [ctx for ctx, _ in got] == list(range(len(pairs)))
        for ctx, (z,) in got:
            assert same_bits(z, models.reference(*pairs[ctx]))
    assert rounds[-1][3], f"every receive waited for the loop's turn in {len(rounds)} rounds"


def test_waiting_receives_take_answers_in_call_order_and_cancelled_ones_take_none(
        native, model_path):
    # Receives made before any answer wait on the loop; two cancelled while
    # waiting (one at each end of the line) take nothing. The answers arrive
    # together while the loop is busy: the receives still waiting get them
    # in the order of their calls, and the answer no cancelled receive took
    # reaches the next receive.
    import time

    async def main():
        async with native.create_queue(model_path) as (s, r):
            pairs = [models.pair(800 + i) for i in range(6)]
            receives = [r.recv() for _ in range(6)]
            await asyncio.sleep(0)
            assert not any(f.done() for f in receives)
            for i in (0, 5):
                receives[i].cancel()
            for i, (x, y) in enumerate(pairs[:5]):
                await s.submit([x, y], context=i)
            time.sleep(0.3)  # the answers arrive while the loop is busy (not a check)
            got = await asyncio.wait_for(asyncio.gather(*receives[1:5]), 30)
            later = await asyncio.wait_for(r.recv(), 30)
            cancelled = [receives[i].cancelled() for i in (0, 5)]
            return pairs, got, later, cancelled

    pairs, got, later, cancelled = asyncio.run(main())
    assert cancelled == [True, True]
    assert [ctx for ctx, _ in got] + [later[0]] == [0, 1, 2, 3, 4]
    for ctx, (z,) in got + [later]:
        assert same_bits(z, models.reference(*pairs[ctx]))


def test_a_receiver_close_ends_the_receives_waiting_on_it(native, model_path):
    # Receives and an iteration step waiting for answers that never come (no
    # request is sent) end once the receiver closes: the receives with the
    # closed error, the iteration with its end. The close does not wait for
    # them.
    async def main():
        s, r = await native.create_queue(model_path)
        waiting = [r.recv() for _ in range(3)] + [r.__aiter__().__anext__()]
        await asyncio.sleep(0.1)
        closed = await asyncio.wait_for(r.close(), 10)
        ends = []
        for f in waiting:
            try:
                await asyncio.wait_for(f, 10)
            except (native.OskavelRuntimeError, StopAsyncIteration) as e:
                ends.append(f"{type(e).__name__}: {e}")
        await s.close()
        return closed, ends

    closed, ends = asyncio.run(main())
    assert closed is True
    assert ends == ["OskavelRuntimeError: Receiver has been closed"] * 3 + ["StopAsyncIteration: "]


def test_a_receive_left_on_an_ended_loop_takes_no_answer(native, model_path):
    # A receive whose loop ended before anything arrived (its future never
    # awaited) leaves the receiver to the next loop: the next answer goes to
    # a receive there instead of to the ended loop.
    queue = {}

    async def first():
        queue["pair"] = await native.create_queue(model_path)
        queue["left"] = queue["pair"][1].recv()

    async def second():
        s, r = queue["pair"]
        x, y = models.pair(900)
        await s.submit([x, y], context="second")
        try:
            ctx, (z,) = await asyncio.wait_for(r.recv(), 10)
            return ctx, same_bits(z, models.reference(x, y))
        finally:
            await s.close()
            await r.close()

    asyncio.run(first())
    assert asyncio.run(second()) == ("second", True)
    assert not queue["left"].done()


# How a loop's last call ends while its runs are still in flight (a run of
# the chain below takes tens of milliseconds, the loop's end well under one).
LOOP_ENDINGS = {
    "left running": "[runner.run([x]) for _ in range(4)]",
    "cancelled": "[f.cancel() for f in [runner.run([x]) for _ in range(4)]]",
    "timed out": "await asyncio.wait([runner.run([x]) for _ in range(4)], timeout=0.001)",
}


@pytest.mark.parametrize("ending", LOOP_ENDINGS)
def test_a_loop_that_ended_with_runs_in_flight_is_let_go(tmp_path, ending):
    # The answers of such runs went to the ended loop's queue, which nothing
    # drains any more, and kept their futures there, so each such loop stayed
    # with its descriptor for good: of 300 such loops, 300 stayed (213 when
    # the runs were cancelled, 99 when the wait for one timed out).
    path = tmp_path / "chain.onnx"
    path.write_bytes(models.matmul_chain(3000, 16))
    r = run_python(f"""
import asyncio, gc, os, time
import numpy as np
import oskavel.native_runtime as n
x = np.ones((16, 16), np.float32)
async def make():
    return await n.create_runner({str(path)!r})
runner = asyncio.run(make())
async def last_call():
    {LOOP_ENDINGS[ending]}
async def run():
    await runner.run([x])
fds = len(os.listdir("/proc/self/fd"))
for _ in range(10):
    asyncio.run(last_call())
for _ in range(100):
    asyncio.run(run())  # one worker: after the runs left before
    gc.collect()
    loops = sum(isinstance(o, asyncio.AbstractEventLoop) for o in gc.get_objects())
    if loops == 0:
        break
    time.sleep(0.05)
print(loops, max(0, len(os.listdir("/proc/self/fd")) - fds))  # the first loop's may go too
""", timeout=90)
    assert (r.returncode, r.stdout, r.stderr) == (0, "0 0\n", "")


def test_receives_of_two_loops_at_once_share_the_answers(model_path):
    # Two loops in two threads receive from one receiver at once: one
    # loop's receives wait on the receiver while the other's wait behind
    # them on the runtime, and each side takes turns with the other's lock.
    # Every answer reaches exactly one receive. In a child process: a fault
    # there must not take the test process with it.
    r = run_python(f"""
import asyncio, threading
import numpy as np
import oskavel.native_runtime as n
x = np.ones((2, 8), np.float32)
async def make():
    return await n.create_queue({str(model_path)!r}, output_queue_size=256)
s, r = asyncio.run(make())
got = {{}}
async def receive(side):
    got[side] = [(await asyncio.wait_for(r.recv(), 30))[0] for _ in range(20)]
other = threading.Thread(target=lambda: asyncio.run(receive('other')))
other.start()
async def here():
    for i in range(40):
        await s.submit([x, x], context=i)
    await receive('here')
asyncio.run(here())
other.join(60)
print(sorted(got.get('here', []) + got.get('other', [])) == list(range(40)), len(got))
async def close():
    await s.close()
    await r.close()
asyncio.run(close())
""", timeout=120)
    assert r.returncode == 0 and r.stdout.splitlines() == ["True 2"], r.stdout + r.stderr


def test_futures_belong_to_the_loop_running_in_the_calling_thread(model_path):
    # A submit's future (here one whose inputs fail to convert, so that the
    # call touches nothing but the loop) belongs to the loop running in the
    # calling thread: a new loop after an old one ended, each of two loops
    # running at once in two threads; with none running (after a loop's end)
    # the call raises, and so it does in a child forked from within a running
    # loop, where the runtime's threads, which complete the futures, stayed
    # in the parent.
    r = run_python(f"""
import asyncio, os, threading
import oskavel.native_runtime as n
async def make():
    return await n.create_queue({str(model_path)!r})
s, r = asyncio.run(make())
def outcome(where):
    try:
        f = s.submit('not tensors')
    except (RuntimeError, n.OskavelRuntimeError) as e:
        return f'{{where}}: {{e}}'
    mine = f.get_loop() is asyncio.get_running_loop()
    f.cancel()  # its conversion error is not awaited
    return f'{{where}}: ' + ('this loop' if mine else 'another loop')
async def on_loop(where):
    return outcome(where)
print(asyncio.run(on_loop('first loop')))
print(outcome('no loop'))
print(asyncio.run(on_loop('second loop')))
async def two_loops():
    started, go = threading.Event(), threading.Event()
    seen = []
    async def other():
        started.set()
        go.wait(30)
        seen.append(outcome('other thread'))
    t = threading.Thread(target=lambda: asyncio.run(other()))
    t.start()
    started.wait(30)
    here = outcome('this thread')
    go.set()
    t.join(30)
    return [here] + seen
print(*asyncio.run(two_loops()), sep='\\n')
async def forked():
    pid = os.fork()
    if pid == 0:
        print(outcome('forked child'), flush=True)
        os._exit(0)
    os.waitpid(pid, 0)
asyncio.run(forked())
async def close():
    await s.close()
    await r.close()
asyncio.run(close())
""", timeout=60)
    assert r.stdout.splitlines() == [
        "first loop: this loop", "no loop: no running event loop", "second loop: this loop",
        "this thread: this loop", "other thread: this loop",
        "forked child: the runtime cannot run in this process: it was forked from a process "
        "whose runtime had started, and the runtime's threads stayed there (start such a child "
        "with multiprocessing's \"spawn\" or \"forkserver\" method, or fork before the first "
        "runtime, runner or queue is made)",
    ], r.stdout + r.stderr


def test_answers_reach_the_loop_both_ways_and_then_leave_it_idle(native, model_path):
    # On one loop: a receive that finds its answer queued (completed on the
    # loop's next turn), receives that wait and awaited runs (completed from
    # the runtime's threads through the descriptor the loop watches). Every
    # answer arrives, and afterwards the loop sleeps without spending its
    # thread's time (a completion left unread would keep it turning). The
    # checks come after the queue's `async with`, which does not pass an
    # exception raised inside it on.
    import time

    async def main():
        rounds = []
        async with native.create_queue(model_path) as (s, r), \
                native.create_runner(model_path) as runner:
            for round in range(3):
                pairs = [models.pair(100 + 10 * round + i) for i in range(6)]
                for i, (x, y) in enumerate(pairs):
                    await s.submit([x, y], context=i)
                runs = [runner.run([x, y]) for x, y in pairs]
                time.sleep(0.2)  # the answers arrive while the loop is busy (not a check)
                got = await asyncio.wait_for(
                    asyncio.gather(*(r.recv() for _ in pairs), *runs), 30)
                start_cpu, start = time.thread_time(), time.monotonic()
                await asyncio.sleep(0.3)
                used, waited = time.thread_time() - start_cpu, time.monotonic() - start
                rounds.append((pairs, got, used, waited))
        return rounds

    rounds = asyncio.run(main())
    assert len(rounds) == 3
    for round, (pairs, got, used, waited) in enumerate(rounds):
        received, ran = got[:len(pairs)], got[len(pairs):]
        assert sorted(ctx for ctx, _ in received) == list(range(len(pairs)))
        for ctx, (z,) in received:
            assert same_bits(z, models.reference(*pairs[ctx]))
        for (z,), (x, y) in zip(ran, pairs):
            assert same_bits(z, models.reference(x, y))
        assert used < 0.1 * waited, (round, used, waited)


def test_awaited_runs_complete_on_each_loop(native, model_path):
    # Loops one after another and two at once in their own threads: each
    # loop's futures are completed on that loop, with their own outputs.
    import concurrent.futures

    def on_a_loop(seed):
        async def main():
            async with native.create_runner(model_path) as r:
                pairs = [models.pair(seed + i) for i in range(16)]
                outs = await asyncio.gather(*(r.run([x, y]) for x, y in pairs))
                return all(same_bits(z, models.reference(x, y))
                           for (x, y), (z,) in zip(pairs, outs))
        return asyncio.run(main())

    assert on_a_loop(100) and on_a_loop(200)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        assert all(pool.map(on_a_loop, [300, 400]))


def test_one_runner_serves_the_loops_of_several_threads_at_once(native, model_path):
    # An awaited run holds the runner only while it reads its inputs, not
    # while the call helps the runtime with the interpreter lock let go: the
    # calls of the other threads meanwhile are no conflict ("Already
    # borrowed" failed most of them), and each gets its own outputs.
    import concurrent.futures
    import threading

    async def made():
        return await native.create_runner(model_path)

    async def closed():
        return await runner.close()

    runner = asyncio.run(made())
    start = threading.Barrier(4)

    def on_a_loop(seed):
        async def main():
            start.wait()
            failures = []
            for i in range(100):
                x, y = models.pair(seed + i)
                try:
                    (z,) = await runner.run([x, y])
                except RuntimeError as e:
                    failures.append(str(e))
                    continue
                if not same_bits(z, models.reference(x, y)):
                    failures.append(f"run {i}: wrong outputs")
            return failures
        return asyncio.run(main())

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        failures = list(pool.map(on_a_loop, [1000, 2000, 3000, 4000]))
    assert failures == [[]] * 4, {f for fs in failures for f in fs}
    assert asyncio.run(closed()) is True


class _OwnFuture(asyncio.Future):
    """A future class a loop of its own kind makes."""


class _OwnFutureLoop(asyncio.SelectorEventLoop):
    def create_future(self):
        return _OwnFuture(loop=self)


def _own_futures_by_instance():
    loop = asyncio.SelectorEventLoop()
    loop.create_future = lambda: _OwnFuture(loop=loop)
    return loop


@pytest.mark.parametrize("make_loop", [_OwnFutureLoop, _own_futures_by_instance],
                         ids=["by its class", "by the instance"])
def test_futures_come_from_a_loop_that_makes_its_own(native, model_path, make_loop):
    # A loop that makes its futures itself is asked for each one: awaited
    # runs (answered within the call or not), submits and receives all give
    # its kind of future, with the right answers.
    async def main():
        made = []
        async with native.create_runner(model_path) as runner, \
                native.create_queue(model_path) as (s, r):
            pairs = [models.pair(500 + i) for i in range(4)]
            for x, y in pairs:
                f = runner.run([x, y])
                made.append(f)
                (z,) = await f
                assert same_bits(z, models.reference(x, y))
            together = [runner.run([x, y]) for x, y in pairs]
            made += together
            outs = await asyncio.gather(*together)
            for i, (x, y) in enumerate(pairs):
                f = s.submit([x, y], context=i)
                made.append(f)
                await f
            received = [r.recv() for _ in pairs]
            made += received
            got = await asyncio.gather(*received)
        return made, pairs, outs, got

    loop = make_loop()
    try:
        made, pairs, outs, got = loop.run_until_complete(main())
    finally:
        loop.close()
    assert [type(f).__name__ for f in made] == ["_OwnFuture"] * len(made)
    for (z,), (x, y) in zip(outs, pairs):
        assert same_bits(z, models.reference(x, y))
    assert sorted(ctx for ctx, _ in got) == list(range(len(pairs)))
    for ctx, (z,) in got:
        assert same_bits(z, models.reference(*pairs[ctx]))


# The awaited closes, each answered True or False.
AWAITED_CLOSES = {
    "runner": "await n.create_runner(path)",
    "submitter": "(await n.create_queue(path))[0]",
    "receiver": "(await n.create_queue(path))[1]",
    "runtime": "n.Runtime()",
}


@pytest.mark.parametrize("closed", AWAITED_CLOSES)
def test_awaited_closes_leave_the_counts_of_true_and_false_alone(model_path, closed):
    # The runtime's threads took the reference to True or False a close is
    # answered with, without the interpreter lock, while a thread of the
    # program used them too: counts were lost (1559 of True in 20,000
    # closes) and the interpreter stopped at exit, "deallocating True or
    # False" (SIGABRT).
    r = run_python(f"""
import asyncio, gc, sys, threading
import oskavel.native_runtime as n
path = {str(model_path)!r}
async def closes(rounds):
    closed = {AWAITED_CLOSES[closed]}
    for _ in range(rounds):
        await asyncio.gather(*(closed.close() for _ in range(100)))
def closes_while_comparing(rounds):
    stop = []
    def compare():
        a = 1
        while not stop:
            t, f = a == 1, a == 2
    comparing = threading.Thread(target=compare)
    comparing.start()
    asyncio.run(closes(rounds))
    stop.append(True)
    comparing.join()
    gc.collect()
    return sys.getrefcount(True), sys.getrefcount(False)
before = closes_while_comparing(1)  # after what first uses keep
after = closes_while_comparing(100)
print(after[0] - before[0], after[1] - before[1])
""", timeout=60)
    assert (r.returncode, r.stdout, r.stderr) == (0, "0 0\n", "")


def test_runtime_class(native, model_path):
    assert str(inspect.signature(native.Runtime)) == "(device=None)"
    with pytest.raises(TypeError, match="device"):
        native.sync.Runtime(3)
    with pytest.raises(native.OskavelRuntimeError, match="^invalid device configuration: "):
        native.sync.Runtime("!!not a device!!")
    with native.sync.Runtime() as rt:
        # The simulated device serves one session at a time.
        r1 = rt.create_runner(str(model_path))
        assert r1.close() is True
        r2 = rt.create_runner(model_path.read_bytes())
        x, y = models.pair(3)
        (z,) = r2.run([x, y])
        assert same_bits(z, models.reference(x, y))
        native._test_support.next_close_should_fail(rt)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert rt.close() is False
        assert caught == []
        (z,) = r2.run([x, y])  # still running
    with pytest.raises(NotImplementedError):
        native._test_support.next_close_should_fail(object())


def test_runtime_exit_warns_when_told_to_fail(native):
    rt = native.sync.Runtime()
    native._test_support.next_close_should_fail(rt)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with rt:
            pass
    assert [str(w.message) for w in caught] == [
        "Intentionally raised warning: Runtime couldn't be closed in time, skipping..."]
    assert caught[0].category is native.OskavelRuntimeWarning
    assert caught[0].filename == __file__
    assert rt.close() is True


def test_compile_logs(native, model_path, state_home):
    logs = state_home / "oskavel" / "logs"
    before = set(logs.glob("compiler-*.log")) if logs.exists() else set()
    with native.sync.create_runner(str(model_path)):
        pass
    made = set(logs.glob("compiler-*.log")) - before
    assert len(made) == 1
    (path,) = made
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert stat.S_IMODE(logs.stat().st_mode) == 0o700
    assert stat.S_IMODE((logs.parent).stat().st_mode) == 0o700


def test_compile_failure_reports_once(model_path):
    r = run_python(f"""
import oskavel.native_runtime as n
try:
    n.sync.create_runner({str(model_path)!r})
except n.OskavelRuntimeError as e:
    print('error:', e)
""", env={"OSKAVEL_STANDIN_FAULT_COMPILE": "error:3", "OSKAVEL_LOG_LEVEL": "error"})
    assert r.stdout.startswith("error: runtime error: Compilation error: "), r.stdout + r.stderr
    assert r.stderr.count("Compilation Failure Report") == 1, r.stderr
    assert "The compiler log can be found at " in r.stderr


@pytest.mark.parametrize("fault, end", [
    ("crash", "the compiler ended by signal 11 (SIGSEGV)"),
    ("quit:5", "the compiler exited with status 5"),
])
def test_a_compiler_that_gives_no_answer_is_reported_with_its_end(model_path, tmp_path, fault,
                                                                   end):
    r = run_python(f"""
import oskavel.native_runtime as n
try:
    n.sync.create_runner({str(model_path)!r})
except n.OskavelRuntimeError as e:
    print('error:', e)
""", env={"OSKAVEL_STANDIN_FAULT_COMPILE": fault, "XDG_STATE_HOME": str(tmp_path)})
    # The error's text stays the bridge's own; the compile log, whose path
    # the report prints, says how the compiler ended, with what it wrote on
    # standard error last; the report itself keeps its own lines.
    assert r.stdout == "error: runtime error: Compilation error: failed to fill whole buffer\n", (
        r.stdout + r.stderr)
    last_line = ("its last lines on standard error:\n  oskavel-compiler-bridge: stopping without "
                 f"an answer (fault {fault.split(':')[0]})")
    (log,) = (tmp_path / "oskavel" / "logs").glob("compiler-*.log")
    report = r.stderr[r.stderr.index("=" * 80):]
    lines = report.splitlines()
    assert lines[1] == "Compilation Failure Report" and lines[6:8] == [
        "", f"The compiler log can be found at {log}"], report
    assert "no complete answer" not in report, report
    assert log.read_text() == ("oskavel-runtime: the compiler gave no complete answer (failed to "
                               f"fill whole buffer): {end}; {last_line}\n")
    # The compiler's own line still reached standard error as it was written.
    assert r.stderr.startswith("oskavel-compiler-bridge: stopping without an answer"), r.stderr


def test_exit_with_live_objects_neither_hangs_nor_aborts(model_path):
    r = run_python(f"""
import asyncio
import oskavel.native_runtime as n
runner = n.sync.create_runner({str(model_path)!r})
s, q = n.sync.create_queue({str(model_path)!r})
async def main():
    return await n.create_runner({str(model_path)!r})
kept = asyncio.run(main())
print('bye')
""", timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "bye"


DAEMON_CALLS = {
    "blocking runs": "while True: runner.run([x, x])",
    "blocking run_with": "while True: runner.run_with(['z'], {'x': x, 'y': x})",
    "awaited runs": """async def runs():
        r = await n.create_runner(path)
        while True:
            await asyncio.gather(*(r.run([x, x]) for _ in range(8)))
    asyncio.run(runs())""",
}


@pytest.mark.parametrize("calls", DAEMON_CALLS)
def test_an_exit_while_daemon_threads_run_neither_aborts_nor_hangs(model_path, calls):
    # Python ends a daemon thread that takes the interpreter lock back while
    # the interpreter finalises, from inside that wait, by an unwind that
    # stopped the process at a C++ frame ("terminate called without an
    # active exception", every time for 4 threads of blocking runs).
    r = run_python(f"""
import asyncio, threading, time
import numpy as np
import oskavel.native_runtime as n
path = {str(model_path)!r}
x = np.ones((2, 8), np.float32)
runner = n.sync.create_runner(path)
def calls():
    {DAEMON_CALLS[calls]}
for _ in range(4):
    threading.Thread(target=calls, daemon=True).start()
time.sleep(0.5)
print('exiting')
""", timeout=60)
    assert (r.returncode, r.stdout, r.stderr) == (0, "exiting\n", "")


# Calls whose result is made after the module's exit hook closed the gate to
# the interpreter lock: from a daemon thread's loop started before the exit
# (the exit handler that runs after the hook sleeps, so that loop may still
# run Python), or from that later exit handler itself.
LATE_CALLS = {
    "daemon create_runner": ("daemon", "n.create_runner(path)"),
    "daemon create_queue": ("daemon", "n.create_queue(path)"),
    "exit handler create_runner": ("handler", "n.sync.create_runner(path)"),
    "exit handler create_queue": ("handler", "n.sync.create_queue(path)"),
    "exit handler awaited create_runner": ("handler", "asyncio.run(awaited(n.create_runner))"),
}


@pytest.mark.parametrize("case", LATE_CALLS)
def test_a_call_cut_short_by_the_exit_never_returns_none(model_path, case):
    # The made object needs the lock: past the gate the call returned None as
    # its result, and a daemon thread's loop took it for a runner and failed
    # ("Exception in thread", cut short by the exit). That loop now gets
    # nothing, and the exiting thread gets the error.
    where, call = LATE_CALLS[case]
    r = run_python(f"""
import asyncio, atexit, threading, time
def late():
    if {where!r} == "daemon":
        time.sleep(1)
        return
    try:
        print("got", type({call}).__name__)
    except n.OskavelRuntimeError as e:
        print(e)
atexit.register(late)  # runs after the module's exit hook
import oskavel.native_runtime as n
path = {str(model_path)!r}
async def awaited(create):
    return await create(path)
async def daemon():
    pending = {call}  # its work starts here
    started.set()
    print("got", type(await pending).__name__, flush=True)
started = threading.Event()
if {where!r} == "daemon":
    threading.Thread(target=lambda: asyncio.run(daemon()), daemon=True).start()
    started.wait()
print("exiting", flush=True)
""", timeout=60)
    expected = "" if where == "daemon" else (
        "the call could not complete: the interpreter is exiting\n")
    assert (r.returncode, r.stdout, r.stderr) == (0, "exiting\n" + expected, "")


def test_an_exit_while_daemon_threads_compute_ends_normally(tmp_path):
    # Runs still compute while exit() runs the static destructors: what they
    # read there must outlive them (a run of 3000 short MatMuls read the
    # destroyed axis orders: a failed assertion or a segfault, 12 of 12 exits).
    path = tmp_path / "chain.onnx"
    path.write_bytes(models.matmul_chain(3000, 16))
    code = f"""
import threading, time
import numpy as np
import oskavel.native_runtime as n
runner = n.sync.create_runner({str(path)!r})
x = np.ones((16, 16), np.float32)
def calls():
    while True:
        runner.run([x])
for _ in range(8):
    threading.Thread(target=calls, daemon=True).start()
time.sleep(0.3)
print('exiting')
"""
    for _ in range(3):
        r = run_python(code, timeout=60)
        assert (r.returncode, r.stdout, r.stderr) == (0, "exiting\n", "")


TFLITE_MODEL = BUILD / "litert-python" / "models" / "add_int8.tflite"


@pytest.mark.skipif(not TFLITE_MODEL.exists(), reason="no TFLite interpreter in this build")
def test_an_exit_while_daemon_threads_run_a_tflite_model_ends_normally():
    # A TFLite sub-model's calls into Python took the interpreter lock on the
    # runtime's threads past the exit gate: a thread that waited for it while
    # the interpreter finalised was ended by an unwind ("FATAL: exception not
    # rethrown", SIGABRT, or a segfault: 9 of 20 exits).
    code = f"""
import threading, time
import numpy as np
import oskavel.native_runtime as n
runner = n.sync.create_runner({str(TFLITE_MODEL)!r})
a = np.array([[-2, 8, 0, 127]], np.int8)
b = np.array([[3, 15, -13, 126]], np.int8)
assert runner.run([a, b])[0].tolist() == [[1, 17, -5, 127]]
def calls():
    while True:
        runner.run([a, b])
for _ in range(8):
    threading.Thread(target=calls, daemon=True).start()
time.sleep(0.3)
print('exiting')
"""
    for _ in range(4):
        r = run_python(code, timeout=60)
        err = "".join(line for line in r.stderr.splitlines(True) if "XNNPACK" not in line)
        assert (r.returncode, r.stdout, err) == (0, "exiting\n", "")


@pytest.mark.skipif(not TFLITE_MODEL.exists(), reason="no TFLite interpreter in this build")
def test_a_tflite_model_without_the_interpreter_package_names_the_package():
    # An installed package without ai-edge-litert answered only "failed to
    # build", as for a model the interpreter refuses.
    code = f"""
import sys
sys.modules["ai_edge_litert"] = None
import numpy as np
import oskavel.native_runtime as n
runner = n.sync.create_runner({str(TFLITE_MODEL)!r})
try:
    runner.run([np.zeros((1, 4), np.int8)] * 2)
except n.OskavelRuntimeError as e:
    print(e)
"""
    r = run_python(code, timeout=60)
    assert r.returncode == 0, r.stderr
    assert "failed to build: no TFLite interpreter (the ai-edge-litert package): " in r.stdout
    assert "ai_edge_litert" in r.stdout


CUSTOM_OP_MODEL = BUILD / "litert-python" / "models" / "custom_op.tflite"


@pytest.mark.skipif(not CUSTOM_OP_MODEL.exists(), reason="no TFLite interpreter in this build")
@pytest.mark.parametrize("placement", ["native", "submodel"])
def test_a_tflite_model_the_interpreter_cannot_prepare_is_refused_at_creation(placement):
    # The model compiled and every run then failed "failed to allocate
    # tensors": the interpreter is now prepared while the program loads, and
    # its own words name the operator and the node.
    code = f"""
import oskavel.native_runtime as n
try:
    n.sync.create_runner({str(CUSTOM_OP_MODEL)!r})
    print("created")
except n.OskavelRuntimeError as e:
    print(e)
"""
    r = run_python(code, env={"OSKAVEL_SIM_PLACEMENT": placement}, timeout=60)
    assert r.returncode == 0, r.stderr
    assert "created" not in r.stdout
    assert "cannot be prepared: failed to allocate tensors: " in r.stdout, r.stdout
    assert "unresolved custom op: Frob" in r.stdout, r.stdout
    assert "Node number 0 (Frob) failed to prepare" in r.stdout, r.stdout


EXIT_STATES = {
    "closed": "s.close(); q.close(); rt.close()",
    "live": "pass",
}


@pytest.mark.parametrize("state", EXIT_STATES)
def test_a_script_that_never_imported_threading_exits(model_path, state):
    # No `import threading` before the module: Python's main thread stays the
    # script's, and the interpreter exits at once, objects closed or not.
    r = run_python(f"""
import sys
import numpy as np
import oskavel.native_runtime as n
rt = n.sync.Runtime()
s, q = n.sync.create_queue({str(model_path)!r})
x = np.ones((2, 8), np.float32)
s.submit([x, x], context='one')
print(q.recv(timeout=30)[0])
runner = rt.create_runner({str(model_path)!r})
runner.run([x, x])
{EXIT_STATES[state]}
threading = sys.modules['threading']
print(threading.main_thread() is threading.current_thread())
""", timeout=30)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["one", "True"], r.stdout + r.stderr


FORKED_CALLS = {
    "blocking run": "runner.run([x, x])",
    "blocking run_with": "runner.run_with(['z'], {'x': x, 'y': x})",
    "blocking submit": "s.submit([x, x], context=1)",
    "blocking receive": "q.recv(timeout=5)",
    "blocking iteration": "next(iter(q))",
    "blocking close": "runner.close()",
    "blocking create_runner": "n.sync.create_runner(path)",
    "blocking create_queue": "n.sync.create_queue(path)",
    "blocking Runtime": "n.sync.Runtime()",
    "awaited run": "aw(lambda: arunner.run([x, x]))",
    "awaited run_with": "aw(lambda: arunner.run_with(['z'], {'x': x, 'y': x}))",
    "awaited submit": "aw(lambda: asub.submit([x, x], context=1))",
    "awaited receive": "aw(lambda: arecv.recv())",
    "awaited iteration": "aw(lambda: anext(arecv))",
    "awaited close": "aw(lambda: arunner.close())",
    "awaited create_runner": "aw(lambda: n.create_runner(path))",
    "awaited create_queue": "aw(lambda: n.create_queue(path))",
}


def test_a_forked_child_is_told_that_the_runtime_stayed_in_its_parent(model_path):
    # The runtime's threads are not forked along: every call that hands work
    # to them waited for good in the child (multiprocessing's default start
    # on Linux), its own new runner's creation too. Each now fails at once,
    # and the parent's objects go on serving it.
    calls = "\n".join(f"    ({name!r}, lambda: {call})," for name, call in FORKED_CALLS.items())
    r = run_python(f"""
import asyncio, os, sys
import numpy as np
import oskavel.native_runtime as n
path = {str(model_path)!r}
x = np.ones((2, 8), np.float32)
runner = n.sync.create_runner(path)
s, q = n.sync.create_queue(path)
loop = asyncio.new_event_loop()
def aw(make):
    async def awaited():
        return await make()
    return loop.run_until_complete(awaited())
arunner = aw(lambda: n.create_runner(path))
asub, arecv = aw(lambda: n.create_queue(path))
arecv = arecv.__aiter__()
runner.run([x, x])
calls = [
{calls}
]
pid = os.fork()
if pid == 0:
    for name, call in calls:
        try:
            call()
            print(name, 'returned')
        except n.OskavelRuntimeError as e:
            print(name, 'failed:', e)
        except BaseException as e:
            print(name, 'raised', type(e).__name__, e)
    sys.stdout.flush()
    os._exit(0)
_, status = os.waitpid(pid, 0)
print('child exit', status)
(z,) = runner.run([x, x])
s.submit([x, x], context='after')
print('parent', z[0, 0], q.recv(timeout=30)[0], aw(lambda: arunner.run([x, x]))[0][0, 0])
""", timeout=60)
    text = ("the runtime cannot run in this process: it was forked from a process whose runtime "
            "had started, and the runtime's threads stayed there (start such a child with "
            "multiprocessing's \"spawn\" or \"forkserver\" method, or fork before the first "
            "runtime, runner or queue is made)")
    assert r.stdout.splitlines() == [f"{name} failed: {text}" for name in FORKED_CALLS] + [
        "child exit 0", "parent 1.0 after 1.0"], r.stdout + r.stderr


def test_a_child_forked_before_the_runtime_started_uses_its_own(model_path):
    r = run_python(f"""
import os, sys
import numpy as np
import oskavel.native_runtime as n
pid = os.fork()
if pid == 0:
    with n.sync.create_runner({str(model_path)!r}) as runner:
        print('child', runner.run([np.ones((2, 8), np.float32)] * 2)[0][0, 0], flush=True)
    os._exit(0)
os.waitpid(pid, 0)
""", timeout=60)
    assert r.stdout.splitlines() == ["child 1.0"], r.stdout + r.stderr


def test_ctrl_c_interrupts_a_blocking_receive(model_path):
    r = run_python(f"""
import os, signal, threading, time
import oskavel.native_runtime as n
s, q = n.sync.create_queue({str(model_path)!r})
# A background job of a shell starts with Ctrl-C ignored, and Python then
# keeps it ignored: take the default handler back.
signal.signal(signal.SIGINT, signal.default_int_handler)
threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
t0 = time.monotonic()
try:
    q.recv()
except KeyboardInterrupt:
    print('interrupted after', round(time.monotonic() - t0, 1))
import numpy as np
x = np.ones((2, 8), np.float32)
s.submit([x, x], context='after')
print(q.recv(timeout=30)[0])
""", timeout=60)
    lines = r.stdout.splitlines()
    assert lines and lines[0].startswith("interrupted after"), r.stdout + r.stderr
    assert float(lines[0].split()[-1]) <= 1.8
    assert lines[1] == "after"


@pytest.fixture(scope="module")
def long_matmul_chain(tmp_path_factory):
    """A chain of MatMuls sized to take about 8 s here (at most 8,000 of
    them), measured and built in the test process: the children that run it
    import no ONNX library (over a second of CPU each). The run outlasts
    the tests' 3 s bound on its interruption well: a longer one made each
    child's compile of it longer (0.8 s of CPU for 20,000), nothing more."""
    import oskavel.native_runtime as native

    x = np.eye(256, dtype=np.float32)
    with native.sync.create_runner(models.matmul_chain(20, 256)) as probe:
        probe.run([x])
        t0 = time.monotonic()
        probe.run([x])
        took = time.monotonic() - t0
    count = max(40, min(8000, int(8 * 20 / max(took, 1e-3))))
    path = tmp_path_factory.mktemp("chain") / "chain.onnx"
    path.write_bytes(models.matmul_chain(count, 256))
    return path


@pytest.mark.parametrize("call", ["runner.run([x])", "runner.run_with(['z'], {'x': x})"])
def test_ctrl_c_interrupts_a_blocking_run_of_long_cpu_work(long_matmul_chain, model_path, call):
    # The calling thread runs the run's CPU jobs one after another while it
    # waits: it looked at the signal handlers only once the run had ended.
    # Ctrl-C must end the call within about its 1 s tick and leave the
    # runtime usable.
    r = run_python(f"""
import os, signal, threading, time
import numpy as np
import oskavel.native_runtime as n
x = np.eye(256, dtype=np.float32)
runner = n.sync.create_runner({str(long_matmul_chain)!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
t0 = time.monotonic()
try:
    {call}
    print('not interrupted')
except KeyboardInterrupt:
    print('interrupted after', round(time.monotonic() - t0, 1))
other = n.sync.create_runner({str(model_path)!r})
print(other.run([np.ones((2, 8), np.float32)] * 2)[0][0, 0])
""", timeout=100)
    lines = r.stdout.splitlines()
    assert lines and lines[0].startswith("interrupted after"), r.stdout + r.stderr
    assert float(lines[0].split()[-1]) <= 3.0, lines
    assert lines[1:] == ["1.0"], r.stdout + r.stderr
    assert r.returncode == 0, r.stderr


def test_invalid_log_level_fails_every_runtime_creation():
    r = run_python("""
import oskavel.native_runtime as n
for _ in range(2):
    try:
        n.sync.Runtime()
    except Exception as e:
        print(e)
""", env={"OSKAVEL_LOG_LEVEL": "debug"})
    assert r.stdout.splitlines() == [
        "invalid log level DEBUG in the environment variable `OSKAVEL_LOG_LEVEL`"] * 2, r.stderr


def test_a_session_that_will_not_end(model_path):
    # A device whose commits never come keeps runs (and so the session) going:
    # Ctrl-C ends a blocking run; a thread in a blocking run holds a close off; closes report False, and
    # leaving a context warns, each after its bound (all at once here).
    r = run_python(f"""
import asyncio, os, signal, threading, time, warnings
import numpy as np
import oskavel.native_runtime as n
x = np.ones((2, 8), np.float32)
runner = n.sync.create_runner({str(model_path)!r})
# A background job of a shell starts with Ctrl-C ignored, and Python then
# keeps it ignored: take the default handler back.
signal.signal(signal.SIGINT, signal.default_int_handler)
threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
t0 = time.monotonic()
try:
    runner.run([x, x])
except KeyboardInterrupt:
    print('interrupted after', round(time.monotonic() - t0, 1))
threading.Thread(target=lambda: runner.run([x, x]), daemon=True).start()
time.sleep(0.5)
try:
    runner.close()
except RuntimeError as e:
    print(e)

s, q = n.sync.create_queue({str(model_path)!r})
s.submit([x, x], context=1)
closed = []
closing = threading.Thread(target=lambda: closed.append(s.close()))

async def main():
    r = await n.create_runner({str(model_path)!r})
    pending = asyncio.ensure_future(r.run([x, x]))
    await asyncio.sleep(0.3)
    closing.start()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter('always')
        t0 = time.monotonic()
        results = await asyncio.gather(r.close(), r.__aexit__(None, None, None))
    print(results, [str(w.message) for w in caught], round(time.monotonic() - t0))
    pending.cancel()
asyncio.run(main())
closing.join()
print('submitter', closed)
""", env={"OSKAVEL_SIM_HAL": "timeout=1"}, timeout=90)
    lines = r.stdout.splitlines()
    assert lines[0].startswith("interrupted after"), r.stdout + r.stderr
    assert float(lines[0].split()[-1]) <= 1.8  # Ctrl-C ends a blocking run within about 1 s
    lines = lines[1:]
    assert lines[0] == "Already borrowed", r.stdout + r.stderr
    assert lines[1].startswith("[False, None] [\"Runner couldn't be closed in time, skipping...\"]"), \
        lines
    assert lines[2] == "submitter [False]", lines


def test_a_cycle_through_a_contextful_future_is_collected(native, model_path):
    class Marker:
        pass

    async def main():
        fut = native.create_queue(model_path)
        pair = await fut
        pair.future = fut  # the future holds the pair it resolved to
        pair.marker = Marker()
        for end in pair:
            assert await end.close() is True
        return weakref.ref(pair.marker)

    marker = asyncio.run(main())
    gc.collect()
    assert marker() is None


PY_TP_CLEAR = 51  # the type slot number of tp_clear (CPython's typeslots.h)


def _collector_clear(obj):
    """Clears `obj` as the garbage collector does to each object of a cycle."""
    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype = ctypes.c_void_p
    get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
    clear = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(type(obj), PY_TP_CLEAR))
    return clear(obj)


def test_a_cleared_contextful_future_is_spent(native, model_path):
    # Cleared before it was awaited (its work never starts) and after (its
    # runner released): every later use is the reuse error, none reaches a
    # dropped value or starts the work.
    uses = [("await", lambda f: f.__await__()), ("aenter", lambda f: f.__aenter__()),
            ("aexit", lambda f: f.__aexit__(None, None, None))]

    async def main():
        pending = native.create_runner(model_path)
        awaited = native.create_runner(model_path)
        runner = await awaited
        for fut in (pending, awaited):
            assert _collector_clear(fut) == 0
        failures = {}
        for name, fut in [("pending", pending), ("awaited", awaited)]:
            for use, call in uses:
                with pytest.raises(RuntimeError) as e:
                    call(fut)
                failures[name, use] = str(e.value)
        assert await runner.close() is True
        return failures

    failures = asyncio.run(main())
    assert set(failures.values()) == {"cannot reuse already awaited coroutine"}, failures


@pytest.mark.parametrize("form", ["blocking", "awaited"])
def test_short_cpu_jobs_of_a_run_wake_no_pool_thread(model_path, form):
    # The model's CPU jobs are short once each has run twice: a run then
    # runs them on its own thread, those beside its other work and those
    # after another job included, and hands none to a pool thread (whose
    # wake-up and trip to another core cost more than the job). Counted
    # as the pool threads' voluntary context switches over 300 runs: two a
    # run when the jobs were handed over. In a child process: its pool
    # threads are the runtime's only ones.
    r = run_python(f"""
import asyncio, glob
import numpy as np
import oskavel.native_runtime as n
from oskavel.native_runtime import sync
x, y = np.full((2, 8), 3, np.float32), np.ones((2, 8), np.float32)
want = np.maximum(x + y, np.float32(0)) * np.float32(0.5)
def pool_wakes():
    total = 0
    for t in glob.glob('/proc/self/task/*'):
        try:
            if open(t + '/comm').read().strip() != 'oskavel-python:':
                continue
            with open(t + '/status') as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith('voluntary_ctxt'))
        except OSError:
            pass  # a pool thread that ended meanwhile
    return total
if {form!r} == 'blocking':
    r = sync.create_runner({str(model_path)!r})
    for _ in range(20):
        r.run([x, y])
    before = pool_wakes()
    right = sum(np.array_equal(r.run([x, y])[0], want) for _ in range(300))
    print(right, pool_wakes() - before)
else:
    async def main():
        r = await n.create_runner({str(model_path)!r})
        for _ in range(20):
            await r.run([x, y])
        before = pool_wakes()
        right = 0
        for _ in range(300):
            right += np.array_equal((await r.run([x, y]))[0], want)
        print(right, pool_wakes() - before)
        await r.close()
    asyncio.run(main())
""", timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    right, wakes = map(int, r.stdout.split())
    assert right == 300
    assert wakes < 30, f"{wakes} pool thread wake-ups in 300 runs"


@pytest.mark.parametrize("waiting", ["recv", "iteration", "awaited recv"])
@pytest.mark.parametrize("blocked", [True, False], ids=["blocked at the close", "after the close"])
def test_receives_end_once_their_runtime_closes(native, model_path, waiting, blocked):
    # A queue's receive ends as after its submitter's close once the runtime
    # closes under it, while the submitter lives on: every request sent has
    # its one outcome first (its answer, or its failure when the close came
    # before its run), also when nobody received them before the close.
    pairs = [models.pair(40 + i) for i in range(3)]
    ended = "StopIteration" if waiting == "iteration" else \
        "OskavelRuntimeError: Receiver has been closed"
    outcomes = []
    failed = []

    def note(ctx, z):
        assert same_bits(z, models.reference(*pairs[ctx]))
        outcomes.append(ctx)

    def note_end(e):
        if isinstance(e, native.OskavelRuntimeError) and \
                str(e) == "session has been already terminated":
            failed.append(e)  # a request that the close failed (it names none)
            return False
        outcomes.append(f"{type(e).__name__}: {e}".rstrip(": "))
        return True

    def receive_all(r):
        while True:
            try:
                if waiting == "iteration":
                    for ctx, (z,) in r:
                        note(ctx, z)
                    outcomes.append("StopIteration")
                    return
                ctx, (z,) = r.recv(timeout=60)
            except Exception as e:
                if note_end(e):
                    return
                continue
            note(ctx, z)

    async def receive_all_awaited(r):
        while True:
            try:
                ctx, (z,) = await r.recv()
            except Exception as e:
                if note_end(e):
                    return
                continue
            note(ctx, z)

    async def on_loop():
        rt = native.Runtime()
        s, r = await rt.create_queue(model_path)
        for i, (x, y) in enumerate(pairs):
            await s.submit([x, y], context=i)
        if blocked:
            task = asyncio.ensure_future(receive_all_awaited(r))
            await asyncio.sleep(0.3)
            assert await rt.close() is True
            await asyncio.wait_for(task, 30)
        else:
            assert await rt.close() is True
            await asyncio.wait_for(receive_all_awaited(r), 30)
        with pytest.raises(native.OskavelRuntimeError, match="^Receiver has been closed$"):
            await asyncio.wait_for(r.recv(), 30)
        with pytest.raises(native.OskavelRuntimeError, match="^session has been already terminated$"):
            await s.submit(list(pairs[0]))

    if waiting == "awaited recv":
        asyncio.run(on_loop())
    else:
        rt = native.sync.Runtime()
        s, r = rt.create_queue(str(model_path))
        for i, (x, y) in enumerate(pairs):
            s.submit([x, y], context=i)
        t = threading.Thread(target=receive_all, args=(r,), daemon=True)
        if blocked:
            t.start()
            time.sleep(0.3)
        assert rt.close() is True
        if not blocked:
            t.start()
        t.join(30)
        assert not t.is_alive()
        with pytest.raises(native.OskavelRuntimeError, match="^Receiver has been closed$"):
            r.recv(timeout=30)
        with pytest.raises(native.OskavelRuntimeError, match="^session has been already terminated$"):
            s.submit(list(pairs[0]))
    # Each request once (the close fails those it finds not run yet), then
    # the end.
    assert outcomes[-1] == ended
    answered = outcomes[:-1]
    assert len(set(answered)) == len(answered) and set(answered) <= {0, 1, 2}
    assert len(answered) + len(failed) == len(pairs), (answered, failed)
