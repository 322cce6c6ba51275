"""NumPy in and out without a device: inputs copied into the model's layout
(dense or padded rows) from any view NumPy makes, and handed back as arrays
over the native buffer in the model's strides."""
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
