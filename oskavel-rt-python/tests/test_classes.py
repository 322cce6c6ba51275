"""Axis, DataType, TensorDesc, Model."""
import inspect
import warnings

import numpy as np
import pytest

AXES = [("WIDTH", 0, "W"), ("HEIGHT", 1, "H"), ("CHANNEL", 2, "C"), ("BATCH", 3, "N"),
        ("WIDTH_OUTER", 4, "Wo"), ("HEIGHT_OUTER", 5, "Ho"), ("CHANNEL_OUTER", 6, "Co"),
        ("BATCH_OUTER", 7, "No"), ("GROUP", 8, "G"), ("GROUP_OUTER", 9, "Go"),
        ("UNKNOWN", -1, "?")]
DATA_TYPES = [("FLOAT32", "float32"), ("UINT8", "uint8"), ("INT8", "int8"), ("INT32", "int32"),
              ("INT64", "int64"), ("BFLOAT16", None), ("BOOL", None), ("INT4", None),
              ("INT4_DECODED", None), ("FLOAT8E4M3", None), ("FLOAT8E5M2", None),
              ("DOUBLE_INT4", None), ("INT16", "int16"), ("FLOAT16", None),
              ("FLOAT64", "float64")]


def test_axis_members(native):
    for name, value, text in AXES:
        member = getattr(native.Axis, name)
        assert member is getattr(native.Axis, name)
        assert int(member) == value and member == value
        assert repr(member) == text and str(member) == text
    assert native.Axis.__module__ == "oskavel.runtime"
    assert native.Axis.__doc__ == "Axis of Tensor."
    with pytest.raises(TypeError, match="^No constructor defined$"):
        native.Axis()


def test_data_type_members(native):
    for value, (name, np_name) in enumerate(DATA_TYPES):
        member = getattr(native.DataType, name)
        assert int(member) == value and member == value and repr(member) == name
        if np_name is None:
            with pytest.raises(ValueError, match="^This type has no Numpy equivalent$"):
                member.numpy
        else:
            assert member.numpy == np.dtype(np_name)
            assert native.DataType(np.dtype(np_name)) == member


def test_equality_and_no_hash(native):
    assert native.DataType.FLOAT32 != native.Axis.WIDTH
    assert not (native.DataType.FLOAT32 == native.Axis.WIDTH)
    assert native.DataType.FLOAT64 == 14 and native.DataType.FLOAT64 == np.int64(14)
    assert native.Axis.UNKNOWN == -1 and native.Axis.UNKNOWN != 255
    assert native.Axis.WIDTH == native.Axis.WIDTH and native.Axis.WIDTH != native.Axis.HEIGHT
    assert native.Axis.WIDTH != "W"
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        with pytest.raises(TypeError):
            getattr(native.Axis.WIDTH, op)(native.Axis.HEIGHT) + 0 if False else \
                eval(f"a {dict(__lt__='<', __le__='<=', __gt__='>', __ge__='>=')[op]} b",
                     {"a": native.Axis.WIDTH, "b": native.Axis.HEIGHT})
    for member in (native.Axis.WIDTH, native.DataType.INT8):
        with pytest.raises(TypeError):
            hash(member)


def test_data_type_constructor(native):
    assert native.DataType.__doc__ == "Tensor data type."
    assert str(inspect.signature(native.DataType)) == "(v)"
    assert native.DataType(native.DataType.INT16) == native.DataType.INT16
    assert native.DataType(v=np.dtype("uint8")) == native.DataType.UINT8
    for bad in ("float16", "bool", ">i4", "(2,)f4", "c8"):
        with pytest.raises(NotImplementedError,
                           match="^This type is not yet supported by Oskavel SDK$"):
            native.DataType(np.dtype(bad))
    for bad in ("float32", np.float32, 3):
        with pytest.raises(TypeError, match="cannot be converted to a NumPy dtype descriptor"):
            native.DataType(bad)


def test_numpy_dtype_is_deprecated(native):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert native.DataType.INT32.numpy_dtype is np.int32
    assert [str(w.message) for w in caught] == [
        "`DataType.numpy_dtype` is misleading (returns a scalar type object) and thus "
        "deprecated. Use `DataType.numpy` instead."]
    assert caught[0].category is FutureWarning and caught[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(FutureWarning):
            native.DataType.INT32.numpy_dtype


def model(native, inputs, outputs=()):
    return native._test_support._model_for_tests(list(inputs), list(outputs))


def test_tensor_desc_members(native):
    m = model(native, [("input", [1, 3, 224, 224], [150528, 50176, 224, 1], 1, 150528,
                        [3, 2, 1, 0]),
                       (None, [], [], 0, 4, []),
                       ("odd", [5, 2], [2, 1], 3, 5, [10, 10])])
    a, b, c = m.inputs()
    assert repr(a) == ("TensorDesc(name=input, shape=(1, 3, 224, 224), dtype=UINT8, "
                       "format=NCHW, size=150528, len=150528)")
    assert str(b) == "TensorDesc(shape=(), dtype=FLOAT32, format=, size=4, len=1)"
    assert (a.name, a.ndim, a.shape, a.size, a.length, a.format) == \
        ("input", 4, (1, 3, 224, 224), 150528, 150528, "NCHW")
    assert a.dim(3) == 224 and a.stride(1) == 50176 and a.axis(0) == native.Axis.BATCH
    assert b.name is None and b.ndim == 0 and b.shape == () and b.length == 1
    for f in (b.dim, b.axis, b.stride):
        with pytest.raises(IndexError, match="^dimension out of range$"):
            f(0)
    assert c.dtype == native.DataType.INT4 and c.format == "??"
    assert c.axis(1) == native.Axis.UNKNOWN
    assert c.stride(1) == 2  # both dimensions carry code 10: the first one's stride
    with pytest.raises(TypeError, match="^argument 'idx': "):
        a.dim("x")
    with pytest.raises(OverflowError):
        a.dim(-1)
    with pytest.raises(TypeError, match="^No constructor defined$"):
        native.TensorDesc()
    assert native.TensorDesc.__doc__ == \
        "Tensor description including dimension, shape, and data type."
    assert native.TensorDesc.dim.__doc__ == "Size of i-th dimension."
    assert str(inspect.signature(a.dim)) == "(idx)"
    assert native.TensorDesc.dim.__text_signature__ == "($self, idx)"


def test_tensor_desc_numpy_dtype_warns_twice(native):
    d = model(native, [("x", [2], [1], 4, 8, [0])]).input(0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert d.numpy_dtype is np.int32
    assert [w.message.args[0][:25] for w in caught] == ["`TensorDesc.numpy_dtype` ",
                                                        "`DataType.numpy_dtype` is"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(FutureWarning, match="TensorDesc"):
            d.numpy_dtype


def test_model_members(native, capsys):
    m = model(native, [("x", [5], [1], 0, 20, [0])], [("y", [5], [1], 0, 20, [0])])
    assert (m.input_num, m.output_num) == (1, 1)
    assert m.summary() == (
        "Inputs:\n{0: TensorDesc(name=x, shape=(5,), dtype=FLOAT32, format=W, size=20, len=5)}\n"
        "Outputs:\n{0: TensorDesc(name=y, shape=(5,), dtype=FLOAT32, format=W, size=20, len=5)}")
    m.print_summary()
    assert capsys.readouterr().out == m.summary() + "\n"
    with pytest.raises(IndexError, match="^list index in of input tensors$"):
        m.input(1)
    with pytest.raises(IndexError, match="^list index out of input tensors$"):
        m.output(1)
    assert model(native, []).summary() == "Inputs:\n{}\nOutputs:\n{}"
