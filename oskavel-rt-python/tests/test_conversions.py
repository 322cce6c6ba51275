"""NumPy in and out without a device: inputs copied into the model's layout
(dense or padded rows) from any view NumPy makes, and handed back as arrays
over the native buffer in the model's strides."""
import sys

import numpy as np
import pytest

BASE = np.arange(12, dtype=np.float32).reshape(3, 4)
FIRST = np.array([[0, 1, 2], [4, 5, 6]], np.float32)

# (what, value, values it must arrive as, or the error class and its text)
CASES = [
    ("contiguous", np.ascontiguousarray(FIRST), FIRST, None),
    ("transposed", BASE[:2, :3].T.copy().T, FIRST, None),
    ("sliced", BASE[:2, 1:], FIRST + 1, None),
    ("broadcast scalar", np.broadcast_to(np.float32(7), (2, 3)), np.full((2, 3), 7, np.float32),
     None),
    ("broadcast row", np.broadcast_to(FIRST[0], (2, 3)), np.stack([FIRST[0]] * 2), None),
    ("big-endian", FIRST.astype(">f4"), TypeError,
     "expected FLOAT32 or its array, got <class 'numpy.ndarray'> of >f4"),
    ("other dtype", FIRST.astype(np.float64), TypeError,
     "expected FLOAT32 or its array, got <class 'numpy.ndarray'> of float64"),
    ("reversed", BASE[:2, :3][::-1], ValueError, "negative strides are not yet supported"),
    ("scalar for an array", np.float32(1), TypeError,
     "expected FLOAT32 or its array, got <class 'numpy.float32'> of float32"),
    ("nested list", FIRST.tolist(), TypeError, "expected FLOAT32 or its array, got <class 'list'>"),
]


def input_model(native, strides, size):
    return native._test_support._model_for_tests([("x", [2, 3], strides, 0, size, [1, 0])], [])


@pytest.mark.parametrize("strides,size", [([3, 1], 24), ([4, 1], 32)], ids=["dense", "padded"])
@pytest.mark.parametrize("what,value,want,text", CASES, ids=[c[0] for c in CASES])
def test_views_arrive_in_the_model_layout(native, strides, size, what, value, want, text):
    model = input_model(native, strides, size)
    if text is not None:
        with pytest.raises(want) as info:
            native._test_support.pass_through_inputs(model, [value], False)
        assert str(info.value) == text
        return
    (out,) = native._test_support.pass_through_inputs(model, [value], False)
    assert out.dtype == np.float32 and out.shape == (2, 3)
    assert out.strides == (strides[0] * 4, 4)  # the native buffer, not a copy
    assert np.array_equal(out, want)


@pytest.mark.parametrize("value", [np.float32(2.5), np.array(2.5, np.float32), 2.5,
                                   np.float64(2.5)], ids=["numpy scalar", "0-d array",
                                                          "float", "float64 scalar"])
def test_dimensionless_inputs_take_scalars_and_0d_arrays(native, value):
    model = native._test_support._model_for_tests([("s", [], [], 0, 4, [])], [])
    (out,) = native._test_support.pass_through_inputs(model, [value], False)
    assert out.shape == () and out.dtype == np.float32 and float(out) == 2.5


def test_counts_and_result_forms(native):
    scalar = native._test_support._model_for_tests([("s", [], [], 0, 4, [])], [])
    with pytest.raises(ValueError, match=r"^0 input tensor\(s\) are given, expected 1$"):
        native._test_support.pass_through_inputs(scalar, [], False)
    with pytest.raises(ValueError, match="^bad number of dimensions: expected 0, got 1$"):
        native._test_support.pass_through_inputs(scalar, [np.array([2.5], np.float32)], False)
    model = input_model(native, [3, 1], 24)
    out = native._test_support.pass_through_inputs(model, [FIRST], True)
    assert type(out).__name__ == "TensorArray" and np.array_equal(out[0], FIRST)
    assert type(native._test_support.pass_through_inputs(model, [FIRST], False)) is list


# Each element type the conversion knows, from a transposed view taken every
# other row of a larger array, into a dense model input.
ELEMENT_TYPES = [(0, np.float32), (1, np.uint8), (2, np.int8), (4, np.int32), (5, np.int64),
                 (12, np.int16), (14, np.float64)]


@pytest.mark.parametrize("code,dtype", ELEMENT_TYPES, ids=[t[1].__name__ for t in ELEMENT_TYPES])
def test_every_element_type_from_strided_views(native, code, dtype):
    size = np.dtype(dtype).itemsize
    model = native._test_support._model_for_tests(
        [("x", [4, 2], [2, 1], code, 8 * size, [1, 0])], [])
    big = (np.arange(16).reshape(2, 8) - 5).astype(dtype)
    view = big.T[::2]  # shape (4, 2), strides (2 * size, 8 * size)
    (out,) = native._test_support.pass_through_inputs(model, view, False)
    assert out.dtype == dtype and np.array_equal(out, view)
    (out,) = native._test_support.pass_through_inputs(model, np.zeros((4, 2), dtype)[:, :1] +
                                                      np.zeros((1, 2), dtype), False)
    assert not out.any()


class ArrayLike:
    def __init__(self, value):
        self.value = value

    def __array__(self, dtype=None, copy=None):
        return self.value


def readonly(a):
    a = a.copy()
    a.flags.writeable = False
    return a


ONE = np.arange(3, dtype=np.float32).reshape(1, 3)
# (what, inputs for a model with one input x of shape (1, 3), error or None)
ONE_INPUT = [
    ("array", ONE, None),
    ("list of one", [ONE], None),
    ("tuple of one", (ONE,), None),
    ("read-only", readonly(ONE), None),
    ("every other element", np.repeat(ONE, 2, axis=1)[:, ::2], None),
    ("misaligned elements", np.frombuffer(bytearray(13), np.float32, 3, 1).reshape(1, 3),
     (BufferError, "buffer contents are insufficiently aligned for f32")),
    ("__array__", ArrayLike(ONE), None),
    # An array that fails as the input is read as the list of its rows.
    ("array of the input", ONE[None], None),
    ("__array__ of another dtype", ArrayLike(ONE.astype(np.float64)),
     (TypeError, "expected FLOAT32 or its array, got <class 'test_conversions.ArrayLike'>")),
    # When its rows fail too, the error is the array's own...
    ("wrong shape", np.zeros((1, 4), np.float32),
     (ValueError, "mismatching dimension: expected (1, 3)) got (1, 4)")),
    ("non-aligned strides", np.ndarray((1, 3), np.float32, buffer=bytearray(64), strides=(12, 6)),
     (ValueError, "non-aligned strides are not yet supported")),
    # ...unless the rows are too many or too few (a count error wins).
    ("three rows", np.zeros((3, 3), np.float32),
     (ValueError, "3 input tensor(s) are given, expected 1")),
    ("two arrays", [ONE, ONE], (ValueError, "2 input tensor(s) are given, expected 1")),
    ("generator of two", (a for a in [ONE, ONE]),
     (ValueError, "more than 1 input tensor(s) are given")),
    ("nothing iterable", 3, (TypeError, "expected FLOAT32 or its array, got <class 'int'>")),
]


@pytest.mark.parametrize("what,inputs,error", ONE_INPUT, ids=[c[0] for c in ONE_INPUT])
def test_one_input_forms(native, what, inputs, error):
    model = native._test_support._model_for_tests([("x", [1, 3], [3, 1], 0, 12, [1, 0])], [])
    if error:
        with pytest.raises(error[0]) as info:
            native._test_support.pass_through_inputs(model, inputs, False)
        assert str(info.value) == error[1]
        return
    (out,) = native._test_support.pass_through_inputs(model, inputs, False)
    assert np.array_equal(out, ONE)


class Emptying(ArrayLike):
    """An input whose conversion empties the list it was given in."""

    def __init__(self, value, holder):
        super().__init__(value)
        self.holder = holder

    def __array__(self, dtype=None, copy=None):
        self.holder.clear()
        return self.value


@pytest.mark.parametrize("form", [list, tuple])
def test_inputs_are_read_as_given_even_when_a_conversion_changes_their_list(native, form):
    # Each input is held before any is converted: Python code run by one
    # conversion cannot take the next one away (nor free it).
    model = native._test_support._model_for_tests(
        [("x", [1, 3], [3, 1], 0, 12, [1, 0]), ("y", [1, 3], [3, 1], 0, 12, [1, 0])], [])
    holder = []
    holder += [Emptying(ONE, holder), ONE * 2]  # the second held by the list alone
    given = holder if form is list else tuple(holder)
    x, y = native._test_support.pass_through_inputs(model, given, False)
    assert np.array_equal(x, ONE) and np.array_equal(y, ONE * 2)
    assert holder == []


def at_page_place(a, place):
    """A copy of `a` whose elements start `place` bytes past a page."""
    raw = np.empty(a.nbytes + 8192, np.uint8)
    start = (place - raw.ctypes.data) % 4096
    out = raw[start:start + a.nbytes].view(a.dtype).reshape(a.shape)
    out[...] = a
    return out


# A large input is copied into a page-aligned host buffer from wherever its
# elements lie; from 1 to 31 bytes before a page the copy goes in pieces.
@pytest.mark.parametrize("place", [0, 16, 4064, 4068, 4080, 4092])
@pytest.mark.parametrize("rows", [1, 64], ids=["dense", "row by row"])
def test_large_inputs_arrive_whole_from_any_place(native, place, rows):
    want = np.arange(64 * 40, dtype=np.float32).reshape(64, 40)
    model = native._test_support._model_for_tests(
        [("x", [64, 40], [40 + (rows > 1) * 8, 1], 0, 64 * (40 + (rows > 1) * 8) * 4, [1, 0])],
        [])
    (out,) = native._test_support.pass_through_inputs(model, [at_page_place(want, place)], False)
    assert np.array_equal(out, want)


# Inputs of more than a page are copied without the interpreter lock, from
# the array's layout as it was read when the input was converted.
BIG = np.arange(64 * 96, dtype=np.float32).reshape(64, 96)
BIG_FIRST = np.ascontiguousarray(BIG[:, :40])


class Sub(np.ndarray):
    pass


def misaligned_big():
    return np.frombuffer(bytearray(64 * 40 * 4 + 1), np.float32, 64 * 40, 1).reshape(64, 40)


# (what, value, values it must arrive as, or the error class and its text)
BIG_CASES = [
    ("contiguous", BIG_FIRST.copy(), BIG_FIRST),
    ("transposed", np.asfortranarray(BIG_FIRST), BIG_FIRST),
    ("sliced", BIG[:, 1:41], BIG_FIRST + 1),
    ("every other row", np.repeat(BIG_FIRST, 2, axis=0)[::2], BIG_FIRST),
    ("broadcast row", np.broadcast_to(BIG_FIRST[3], (64, 40)), np.stack([BIG_FIRST[3]] * 64)),
    ("subclass", BIG_FIRST.copy().view(Sub), BIG_FIRST),
    ("__array__", ArrayLike(BIG_FIRST), BIG_FIRST),
    ("misaligned elements", misaligned_big(),
     (BufferError, "buffer contents are insufficiently aligned for f32")),
    ("other dtype", BIG_FIRST.astype(np.float64),
     (TypeError, "expected FLOAT32 or its array, got <class 'numpy.ndarray'> of float64")),
]


@pytest.mark.parametrize("row", [40, 48], ids=["dense", "padded"])
@pytest.mark.parametrize("what,value,want", BIG_CASES, ids=[c[0] for c in BIG_CASES])
def test_large_inputs_arrive_in_the_model_layout_and_are_let_go(native, row, what, value, want):
    model = native._test_support._model_for_tests([("x", [64, 40], [row, 1], 0, 64 * row * 4,
                                                    [1, 0])], [])
    before = sys.getrefcount(value)
    if isinstance(want, tuple):
        with pytest.raises(want[0]) as info:
            native._test_support.pass_through_inputs(model, [value], False)
        assert str(info.value) == want[1]
    else:
        (out,) = native._test_support.pass_through_inputs(model, [value], False)
        assert out.strides == (row * 4, 4) and np.array_equal(out, want)
    assert sys.getrefcount(value) == before


class Reshaping(ArrayLike):
    """An input whose conversion changes another input's shape in place."""

    def __init__(self, value, other):
        super().__init__(value)
        self.other = other

    def __array__(self, dtype=None, copy=None):
        self.other.shape = (40, 64)  # frees the array's old shape and strides
        return self.value


def test_a_large_input_is_copied_as_it_was_when_converted(native):
    model = native._test_support._model_for_tests(
        [("x", [64, 40], [40, 1], 0, 64 * 40 * 4, [1, 0]), ("y", [2, 3], [3, 1], 0, 24, [1, 0])],
        [])
    x = BIG_FIRST.copy()
    x_out, y_out = native._test_support.pass_through_inputs(model, [x, Reshaping(FIRST, x)], False)
    assert x.shape == (40, 64)
    assert np.array_equal(x_out, BIG_FIRST) and np.array_equal(y_out, FIRST)


# (what, value, description (code, shape, size), error or the value it arrives as)
SCALARS = [
    ("float into FLOAT32", 1.5, (0, [], 4), np.float32(1.5)),
    ("int into FLOAT32", 2, (0, [], 4), np.float32(2)),
    ("double rounded into FLOAT32", 0.1, (0, [], 4), np.float32(0.1)),
    ("int into INT32", -7, (4, [], 4), np.int32(-7)),
    ("int into UINT8", 255, (1, [], 1), np.uint8(255)),
    ("float into INT32", 1.5, (4, [], 4), "expected INT32 or its array, got <class 'float'>"),
    ("300 into UINT8", 300, (1, [], 1), "expected UINT8 or its array, got <class 'int'>"),
    ("float into FLOAT32 with dimensions", 1.5, (0, [1], 4),
     "expected FLOAT32 or its array, got <class 'float'>"),
    ("0-d array into one dimension", np.array(1, np.float32), (0, [1], 4),
     "bad number of dimensions: expected 1, got 0"),
    ("(6,) into (5,)", np.zeros(6, np.float32), (0, [5], 20),
     "mismatching dimension: expected (5,)) got (6,)"),
]


@pytest.mark.parametrize("what,value,desc,want", SCALARS, ids=[c[0] for c in SCALARS])
def test_one_value_against_one_description(native, what, value, desc, want):
    code, shape, size = desc
    strides = [1] * len(shape)
    model = native._test_support._model_for_tests(
        [("v", shape, strides, code, size, [0] * len(shape))], [])
    if isinstance(want, str):
        with pytest.raises((TypeError, ValueError)) as info:
            native._test_support.pass_through_inputs(model, [value], False)
        assert str(info.value) == want
        return
    (out,) = native._test_support.pass_through_inputs(model, [value], False)
    assert out.shape == () and out.dtype == want.dtype and out == want


def test_models_without_inputs_and_unsupported_types(native):
    none = native._test_support._model_for_tests([], [])
    assert native._test_support.pass_through_inputs(none, [], False) == []
    with pytest.raises(ValueError, match=r"^1 input tensor\(s\) are given, expected 0$"):
        native._test_support.pass_through_inputs(none, [ONE], False)
    two = native._test_support._model_for_tests(
        [("a", [2, 3], [3, 1], 0, 24, [1, 0]), ("b", [2, 3], [3, 1], 0, 24, [1, 0])], [])
    with pytest.raises(TypeError, match="not iterable"):
        native._test_support.pass_through_inputs(two, 3, False)
    for code, name in [(6, "BFLOAT16"), (7, "BOOL"), (13, "FLOAT16"), (3, "INT4")]:
        model = native._test_support._model_for_tests([("v", [2], [1], code, 8, [0])], [])
        with pytest.raises(TypeError, match=f"^bad array type: got {name}$"):
            native._test_support.pass_through_inputs(model, [np.zeros(2, np.float32)], False)


# Descriptions from a compiled program are checked when it is registered:
# (inputs, outputs, the registration's error or None)
LAYOUTS = [
    ([("x", [2, 3], [4, 1], 0, 32, [1, 0])], [], None),  # padded rows
    ([("x", [0, 3], [3, 1], 0, 0, [1, 0])], [], None),  # no element at all
    ([("x", [5, 2], [2, 1], 3, 5, [0, 0])], [], None),  # packed 4-bit
    ([("x", [2, 3], [1], 0, 24, [1, 0])], [], "tensor x has 1 strides for 2 dimensions"),
    ([("x", [2, 3], [4, 1], 0, 24, [1, 0])], [],
     "tensor x of shape (2, 3) and strides (4, 1) reaches past its 24 bytes"),
    ([], [(None, [4], [1], 5, 16, [0])],
     "a tensor of shape (4,) and strides (1,) reaches past its 16 bytes"),
    ([("x", [2], [2 ** 63], 0, 8, [0])], [],
     f"tensor x of shape (2,) and strides ({2 ** 63},) reaches past its 8 bytes"),
]


@pytest.mark.parametrize("inputs,outputs,error", LAYOUTS)
def test_registration_checks_tensor_layouts(native, inputs, outputs, error):
    model = native._test_support._model_for_tests(inputs, outputs)
    if error is None:
        native._test_support._registration_check(model)
        return
    with pytest.raises(native.OskavelRuntimeError) as info:
        native._test_support._registration_check(model)
    assert str(info.value) == "invalid tensor description: " + error


def test_a_broken_layout_stops_the_call_not_the_interpreter(native):
    # Past the registration check (test models skip it), the copy's own
    # check stops the call with the internal-failure exception.
    model = native._test_support._model_for_tests([("x", [2, 3], [4, 1], 0, 24, [1, 0])], [])
    with pytest.raises(BaseException, match="bad shape and/or strides") as info:
        native._test_support.pass_through_inputs(model, [np.zeros((2, 3), np.float32)], False)
    assert not isinstance(info.value, Exception)
