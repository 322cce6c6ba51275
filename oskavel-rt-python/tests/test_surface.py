"""What Python's introspection shows of the module: signatures of every
function, method and class, the classes' `__module__`, the classes Python
code cannot construct, and the contents of the `sync` submodule."""
import inspect

import pytest

CREATE_RUNNER = "(model, *, device=None, worker_num=None, batch_size=None, compiler_config=None)"
CREATE_QUEUE = ("(model, *, device=None, worker_num=None, batch_size=None, input_queue_size=None, "
                "output_queue_size=None, compiler_config=None)")
EXIT = "(exc_type, exc_value, traceback)"

# (dotted path from the module, signature as inspect.signature shows it on
# the class attribute or function; methods without $self)
SIGNATURES = [
    ("full_version", "()"),
    ("create_runner", CREATE_RUNNER),
    ("create_queue", CREATE_QUEUE),
    ("sync.create_runner", CREATE_RUNNER),
    ("sync.create_queue", CREATE_QUEUE),
    ("Runtime", "(device=None)"),
    ("sync.Runtime", "(device=None)"),
    ("DataType", "(v)"),
    ("Runtime.create_runner",
     "(model, *, worker_num=None, batch_size=None, compiler_config=None)"),
    ("sync.Runtime.create_queue",
     "(model, *, worker_num=None, batch_size=None, input_queue_size=None, "
     "output_queue_size=None, compiler_config=None)"),
    ("Runtime.close", "()"),
    ("Runtime.__aexit__", EXIT),
    ("sync.Runtime.__exit__", EXIT),
    ("Runner.run", "(inputs)"),
    ("Runner.run_with", "(output_names, inputs)"),
    ("Runner.allocate", "()"),
    ("sync.Runner.close", "()"),
    ("sync.Runner.__enter__", "()"),
    ("Runner.__aexit__", EXIT),
    ("Submitter.submit", "(inputs, context=None)"),
    ("sync.Submitter.submit", "(inputs, context=None)"),
    ("Receiver.recv", "()"),
    ("sync.Receiver.recv", "(timeout=None)"),
    ("sync.Receiver.__exit__", EXIT),
    ("TensorDesc.dim", "(idx)"),
    ("TensorDesc.axis", "(idx)"),
    ("TensorDesc.stride", "(idx)"),
    ("Model.input", "(idx)"),
    ("Model.outputs", "()"),
    ("Model.summary", "()"),
    ("tensor.numpy_dtype", "(value)"),
    ("tensor.rand", "(value)"),
    ("tensor.zeros", "(value)"),
    ("envs.log_dir", "()"),
    ("session.Session.run", "(inputs)"),
    ("session.Session.run_with", "(output_names, inputs)"),
    ("session.Session.input", "(idx)"),
    ("session.CompletionQueue.recv", "(timeout=None)"),
    ("_test_support.warn", "()"),
    ("_test_support.next_close_should_fail", "(arg)"),
    ("_test_support.pass_through_inputs", "(model, values, compat)"),
    ("_test_support.sleep_then_return", "(secs, returns)"),
]


def resolve(native, dotted):
    obj = native
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


@pytest.mark.parametrize("dotted,signature", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_signatures(native, dotted, signature):
    obj = resolve(native, dotted)
    sig = inspect.signature(obj)
    if "." in dotted and not isinstance(obj, type) and dotted.split(".")[-2][0].isupper():
        # An unbound method: its text signature starts with $self.
        assert obj.__text_signature__.startswith("($self")
        sig = sig.replace(parameters=list(sig.parameters.values())[1:])
    assert str(sig) == signature


def test_legacy_factories_carry_their_text_signatures(native):
    # The wrapped Python functions keep the native text signature and name.
    assert native.session.create.__text_signature__ == (
        "(model, device=None, worker_num=None, batch_size=None, compiler_config=None, "
        "compiler_hints=None)")
    assert native.session.create_async.__text_signature__ == (
        "(model, context_ty=None, device=None, worker_num=None, batch_size=None, "
        "compiler_hints=None, input_queue_size=None, output_queue_size=None, "
        "compiler_config=None)")
    assert native.session.create.__name__ == "create"


MODULES = [
    ("Runtime", "oskavel.runtime"), ("Runner", "oskavel.runtime"),
    ("Submitter", "oskavel.runtime"), ("Receiver", "oskavel.runtime"),
    ("sync.Runtime", "oskavel.runtime.sync"), ("sync.Runner", "oskavel.runtime.sync"),
    ("sync.Submitter", "oskavel.runtime.sync"), ("sync.Receiver", "oskavel.runtime.sync"),
    ("session.Session", "oskavel.runtime.session"),
    ("session.AsyncSession", "oskavel.runtime.session"),
    ("session.CompletionQueue", "oskavel.runtime.session"),
    ("Model", "oskavel.runtime"), ("TensorDesc", "oskavel.runtime"),
    ("DataType", "oskavel.runtime"), ("Axis", "oskavel.runtime"),
]


@pytest.mark.parametrize("dotted,module", MODULES, ids=[m[0] for m in MODULES])
def test_classes(native, dotted, module):
    cls = resolve(native, dotted)
    assert cls.__module__ == module
    assert cls.__name__ == dotted.split(".")[-1]
    if dotted.split(".")[-1] not in ("Runtime", "DataType"):
        with pytest.raises(TypeError, match="^No constructor defined$"):
            cls()
    if dotted.split(".")[-1] not in ("Axis", "DataType", "TensorDesc"):
        assert not cls.__doc__


# (dotted path, `__doc__`): a class with a constructor signature and no
# docstring shows None, one without a signature its (empty) text.
DOCS = [
    ("Runtime", None),
    ("sync.Runtime", None),
    ("profiler.profile", None),
    ("bench.BenchConfig", None),
    ("bench.BenchRunner", None),
    ("DataType", "Tensor data type."),
    ("Runner", ""),
    ("_test_support.pass_through_inputs",
     "Tests `pytensors::{to,from}_pytensors` by converting from `values` and back.\n"
     "The model input specification is used for both directions.\n"
     "`compat` determines the return type of `to_pytensors`."),
]


@pytest.mark.parametrize("dotted,doc", DOCS, ids=[d[0] for d in DOCS])
def test_documentation(native, dotted, doc):
    assert resolve(native, dotted).__doc__ == doc


def test_legacy_classes_extend_the_blocking_ones(native):
    assert issubclass(native.session.Session, native.sync.Runner)
    assert issubclass(native.session.AsyncSession, native.sync.Submitter)
    assert issubclass(native.session.CompletionQueue, native.sync.Receiver)


def test_sync_submodule_contents(native):
    assert native.sync.__all__ == [
        "OskavelRuntimeError", "OskavelRuntimeWarning", "ModelSource", "Tensor", "TensorArray",
        "Axis", "DataType", "TensorDesc", "Model", "Runtime", "Runner", "Submitter", "Receiver",
        "create_runner", "create_queue"]
    for name in native.sync.__all__[:9]:
        assert getattr(native.sync, name) is getattr(native, name), name
    for name in native.sync.__all__[9:]:
        assert getattr(native.sync, name) is not getattr(native, name), name
    assert native.session.__all__ == ["Session", "AsyncSession", "CompletionQueue", "create",
                                      "create_async"]
    assert native.tensor.__all__ == ["Axis", "DataType", "TensorDesc", "Tensor", "TensorArray",
                                     "numpy_dtype", "rand", "zeros"]
    assert native.errors.__all__ == ["NativeException", "SessionClosed", "SessionTerminated",
                                     "DeviceBusy", "InvalidInput", "QueueWaitTimeout",
                                     "TensorNameNotFound"]
    assert native.envs.__all__ == ["current_npu_device", "is_compile_log_enabled", "log_dir"]
    assert native._test_support.__all__ == [
        "ERROR_MSG", "WARNING_MSG", "warn", "warn_async", "error", "error_async",
        "next_close_should_fail", "pass_through_inputs", "sleep_then_return"]
