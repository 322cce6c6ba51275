"""The legacy session API: Session, AsyncSession, CompletionQueue, their
deprecated aliases, TensorArray results and legacy exception classes."""
import warnings

import numpy as np
import pytest

import models
from test_runtime import pytestmark  # noqa: F401  (the same gate and time-out)


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("legacy") / "add_relu_half.onnx"
    path.write_bytes(models.add_relu_half())
    return str(path)


def caught_messages(f):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = f()
    return result, [str(w.message) for w in caught]


def test_session(native, model_path):
    session_mod = native.session
    s, msgs = caught_messages(lambda: session_mod.create(model_path, None))
    assert msgs == ["Positional arguments except for `model` are deprecated."]
    assert isinstance(s, native.sync.Runner) and type(s).__module__ == "oskavel.runtime.session"
    n, msgs = caught_messages(lambda: s.input_num)
    assert n == 2 and msgs == ["`Session.input_num` is deprecated, use `Session.model.input_num` "
                               "instead."]
    x, y = models.pair(5)
    out = s.run([x, y])
    assert type(out).__name__ == "TensorArray" and out[0]._tensor_name == "z"
    assert np.array_equal(out.numpy()[0], models.reference(x, y))
    assert repr(out[0]).startswith('Tensor(name="z", shape=(2, 8), dtype=')
    with pytest.raises(native.errors.InvalidInput, match="^Invalid input tensors$"):
        s.run([x])
    with pytest.raises(native.errors.TensorNameNotFound):
        s.run_with(["w"], {"x": x, "y": y})
    (z,) = s.run_with(["z"], {"x": x, "y": y})
    assert z._tensor_name == "z"
    assert s.close() in (True, False)
    with pytest.raises(native.errors.SessionClosed, match="^Session has been closed$"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            s.inputs()
    with pytest.raises(native.errors.SessionClosed):
        s.allocate_inputs()
    assert s.model.input_num == 2


def test_async_session_and_completion_queue(native, model_path):
    (a, q), msgs = caught_messages(lambda: native.session.create_async(model_path, context_ty=int))
    assert msgs == ["`context_ty` option is deprecated and will be ignored."]
    assert isinstance(a, native.sync.Submitter) and isinstance(q, native.sync.Receiver)
    x, y = models.pair(6)
    a.submit([x, y], context=(1, "one"))
    (ctx, out), msgs = caught_messages(lambda: q.recv(30000))
    assert msgs == ["`CompletionQueue.recv` receives a timeout in milliseconds, but this will "
                    "change to seconds soon."]
    assert ctx == (1, "one") and out[0]._tensor_name == "z"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(native.errors.QueueWaitTimeout, match="^queue waiting timed out$"):
            q.recv(0)
        with pytest.raises(ValueError, match="should not be negative"):
            q.recv(-1)
    assert a.close() in (True, False)
    with pytest.raises(native.errors.SessionTerminated,
                       match="^Session or AsyncSession terminated$"):
        q.recv()
    assert list(q) == []
    q.close()
    with pytest.raises(native.errors.SessionClosed, match="^CompletionQueue has been closed$"):
        q.recv(500)


def test_legacy_tensor_functions(native):
    m = native._test_support._model_for_tests(
        [("u", [4, 64], [64, 1], 1, 256, [3, 0]), ("f", [3], [1], 0, 12, [0]),
         ("b", [2], [1], 6, 4, [0])], [])
    u, f, b = m.inputs()
    r = native.tensor.rand(u)
    assert r.dtype == np.uint8 and r.shape == (4, 64) and r.max() > 128
    assert not np.array_equal(r, native.tensor.rand(u))
    rf = native.tensor.rand(f)
    assert rf.dtype == np.float32 and ((rf >= 0) & (rf < 1)).all()
    assert not native.tensor.zeros(f).any()
    for fn in (native.tensor.rand, native.tensor.zeros):
        with pytest.raises(TypeError, match="^bad array type: got BFLOAT16$"):
            fn(b)
    assert native.tensor.numpy_dtype(np.zeros(3)) == np.dtype("float64")
    with pytest.raises(TypeError):
        native.tensor.numpy_dtype(3)


def test_session_arguments_and_exit(native, model_path):
    create = native.session.create
    # A refused argument fails before any warning or registration.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(OverflowError, match="^argument 'worker_num': can't convert negative"):
            create(model_path, worker_num=-1, compiler_hints={})
        with pytest.raises(OverflowError, match="^argument 'batch_size': can't convert negative"):
            native.session.create_async(model_path, batch_size=-1, context_ty=int)
    assert caught == []
    s, msgs = caught_messages(lambda: create(model_path, compiler_hints={}))
    assert msgs == ["`compiler_hints` option is deprecated and will be ignored."]
    _, msgs = caught_messages(lambda: (s.model.input_num, s.allocate()))
    assert msgs == []
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(FutureWarning):
            s.summary()
    with s:
        pass
    x, y = models.pair(9)
    # Leaving the block closed the runner, not the session: its own error.
    with pytest.raises(native.OskavelRuntimeError) as info:
        s.run([x, y])
    assert type(info.value) is not native.errors.SessionClosed
    assert s.close() in (True, False)


# Calls whose arguments are refused as arguments: the binding layer's error
# naming the argument, before any warning, closed check or translation of a
# run's errors into InvalidInput.
ARGUMENT_ERRORS = [
    (lambda s, x, y: s.run_with(("z",), {"x": x, "y": y}), TypeError, "output_names"),
    (lambda s, x, y: s.run_with(["z"], [x, y]), TypeError, "inputs"),
    (lambda s, x, y: s.input("0"), TypeError, "idx"),
    (lambda s, x, y: s.output(1.0), TypeError, "idx"),
    (lambda s, x, y: s.input(-1), OverflowError, "negative"),
]


def test_session_argument_errors(native, model_path):
    s = native.session.create(model_path)
    x, y = models.pair(4)
    for closed in (False, True):
        for call, error, argument in ARGUMENT_ERRORS:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                with pytest.raises(error, match=argument) as info:
                    call(s, x, y)
            assert type(info.value) is error and caught == [], (closed, argument)
        if not closed:
            assert s.close() in (True, False)
    # An index in range still answers after its warning; past the end, the
    # model's own IndexError.
    s = native.session.create(model_path)
    desc, msgs = caught_messages(lambda: s.output(0))
    assert desc.name == "z" and msgs == [
        "`Session.output` is deprecated, use `Session.model.output` instead."]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(IndexError):
            s.input(2)
    assert s.close() in (True, False)


def test_completion_queue_details(native, model_path):
    import threading
    import time

    a, q = native.session.create_async(model_path)
    _, msgs = caught_messages(lambda: a.input_num)
    assert msgs == ["`AsyncSession.input_num` is deprecated, use `AsyncSession.model.input_num` "
                    "instead."]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        t0 = time.monotonic()
        with pytest.raises(native.errors.QueueWaitTimeout):
            q.recv(500)
        assert 0.4 <= time.monotonic() - t0 <= 2.0
    assert [str(w.message)[:24] for w in caught] == ["`CompletionQueue.recv` r"]
    # A receive that waits holds the queue: a close from elsewhere is refused.
    waiting = threading.Thread(target=lambda: q.recv(2000), daemon=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        waiting.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:  # until the receive holds the queue
            try:
                q.model
            except RuntimeError as e:
                assert str(e) == "Already mutably borrowed"
                break
            time.sleep(0.01)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            q.close()
        x, y = models.pair(10)
        a.submit([x, y], context="late")
        waiting.join(10)
        # The refused close left the queue open.
        with pytest.raises(native.errors.QueueWaitTimeout):
            q.recv(0)
    assert a.close() in (True, False)
    with pytest.raises(native.errors.SessionClosed, match="^AsyncSession has been closed$"):
        a.allocate_inputs()
    assert [arr.shape for arr in a.allocate()] == [(2, 8), (2, 8)]
    # A time-out that is no number is refused as an argument, with no
    # warning, open or closed.
    for closing in (False, True):
        if closing:
            assert q.close() in (True, False)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with pytest.raises(TypeError,
                               match="^argument 'timeout': must be real number, not str$"):
                q.recv("soon")
        assert caught == []
