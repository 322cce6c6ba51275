// The embedded tensor source (legacy Tensor and TensorArray classes and the
// deprecated-positional-arguments wrapper) and the embedded async source
// (the tuple classes that close a queue's pair together, and the coroutines
// behind awaiting and entering a contextful future).
#include "oskavel-rt-python/src/embedded_sources.h"

namespace oskavel_rt_python {

// Stores two Python sources as raw string literals, one for tensors and one for async support.
// Annotations at their top, such as numpy: "numpy", bind nothing, so those names must be in the
// globals the text runs with. Tensor replaces ndarray's dtype property, so its methods go through
// numpy.asarray(self) to reach the NumPy dtype without calling themselves. TensorArray turns each
// item into a Tensor on every insertion path, sharing the item's memory; its view() shares that
// memory too, while numpy() copies. The wrapper warns after the call has succeeded, and
// stacklevel=2 points at the caller.
const char* const kEmbeddedTensorSource = R"PY(
numpy: "numpy"
DataType: "DataType"


class Tensor(numpy.ndarray):
    def copy_from(self, data):
        self[...] = data

    @property
    def dtype(self):
        return DataType(numpy.asarray(self).dtype)

    @property
    def numpy_dtype(self):
        return numpy.asarray(self).dtype.type

    def view(self, *args, **kwargs):
        if not args and not kwargs:
            return numpy.asarray(self)
        return super().view(*args, **kwargs)

    def numpy(self):
        return numpy.asarray(self).copy()

    def __eq__(self, other):
        return bool(numpy.array_equal(numpy.asarray(self), numpy.asarray(other)))

    __hash__ = None

    def __repr__(self):
        name = ""
        if hasattr(self, "_tensor_name"):
            name = f'name="{self._tensor_name}", '
        return f"{type(self).__name__}({name}shape={self.shape}, dtype={self.dtype!r})"

    def __array_finalize__(self, obj):
        if obj is not None and hasattr(obj, "_tensor_name"):
            self._tensor_name = obj._tensor_name


class TensorArray(list):
    def __init__(self, items=()):
        super().__init__(numpy.ndarray.view(t, Tensor) for t in items)

    def is_empty(self):
        return len(self) == 0

    def __setitem__(self, i, x):
        if isinstance(i, slice):
            super().__setitem__(i, [numpy.ndarray.view(t, Tensor) for t in x])
        else:
            super().__setitem__(i, numpy.ndarray.view(x, Tensor))

    def append(self, x):
        super().append(numpy.ndarray.view(x, Tensor))

    def insert(self, i, x):
        super().insert(i, numpy.ndarray.view(x, Tensor))

    def extend(self, s):
        super().extend(numpy.ndarray.view(t, Tensor) for t in s)

    def __iadd__(self, s):
        self.extend(s)
        return self

    def view(self):
        return [numpy.asarray(t) for t in self]

    def numpy(self):
        return [numpy.asarray(t).copy() for t in self]


def wrap_deprecated_positional_args(f):
    def wrapped(model, *args, **kwargs):
        result = f(model, *args, **kwargs)
        if args:
            import warnings
            warnings.warn("Positional arguments except for `model` are deprecated.",
                          FutureWarning, stacklevel=2)
        return result

    for attr in ("__name__", "__qualname__", "__module__", "__doc__", "__text_signature__"):
        try:
            setattr(wrapped, attr, getattr(f, attr))
        except AttributeError:
            pass
    return wrapped
)PY";

// The order of statements matters: atuple captures the async class before the second class
// statement rebinds the name tuple to the synchronous one. Both derive from builtins.tuple because
// the plain name is being redefined. The async class enters and exits its items concurrently
// through gather, the other exits them one by one and returns itself on entry. await_ and aenter
// hand the awaited result to set before going on, so wrapped is recorded even if the result's
// __aenter__ then raises. Here set is a parameter, not the built-in type.
const char* const kEmbeddedAsyncSource = R"PY(
gather: "gather"
builtins: "builtins"


class tuple(builtins.tuple):
    async def __aenter__(self):
        return await gather(*(i.__aenter__() for i in self))

    async def __aexit__(self, type, value, traceback):
        # The list of results would be true and swallow the block's exception.
        await gather(*(i.__aexit__(type, value, traceback) for i in self))


atuple = tuple


class tuple(builtins.tuple):
    def __enter__(self):
        return self

    def __exit__(self, type, value, traceback):
        for i in self:
            i.__exit__(type, value, traceback)


async def await_(v, wrapped, set):
    result = await v
    set(wrapped, result)
    return result


async def aenter(v, wrapped, set):
    result = await v
    set(wrapped, result)
    return await result.__aenter__()
)PY";

}  // namespace oskavel_rt_python
