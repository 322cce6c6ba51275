"""The blocking Runner.run of models with real work on the simulated NPU
(each compiled as one ONNX Runtime sub-model, unless OSKAVEL_SIM_PLACEMENT
says otherwise) against ONNX Runtime's C Run of the same model (one thread,
called from C++), in one process, interleaved blocks after a warm-up: a
small convolution net (three 3 x 3 convolutions of 8 channels on
1 x 3 x 64 x 64), a net of squeezenet 1.1's shape and one of resnet18's on
1 x 3 x 224 x 224, the resnet18-shaped net statically quantised to QDQ (u8
or s8 activations, s8 weights per channel), a dynamically quantised
BERT-like encoder of MiniLM's width, a vocoder of a speech voice's shape
(1-D upsampling and dilated convolutions) and two audio models' heavy parts:
wav2vec2-base's feature extractor (seven 1-D convolutions, GroupNorm,
GELUs), positional convolution and 2 transformer layers on 1 s of audio, and
whisper-base's encoder front end (two 1-D convolutions) with one layer over
1500 frames (random weights); a TFLite model (a chain of float ADDs over
1 x 256 x 256 x 3, written by flatc, or the file given with `--tflite`)
against the TFLite interpreter's own set_tensor, invoke and get_tensor from
Python, one thread. The
ratio of the medians shows what the request path adds to work of that size;
CPU-us and context switches per run (the whole process's) stand beside it.
The same runs made by the runtime core alone (the inputs already in host
buffers, no Python objects: `core p50`) split that extra into the core's
share and the Python layer's (run p50 - core p50, which holds the copy of
the input that Runner.run makes and the core's timed runs are given).

Run with the settings of scripts/sim-env (scripts/demo's environment):
    eval "$(scripts/sim-env)"; .venv/bin/python oskavel-rt-python/benchmarks/bench_work.py
`--quick` runs a few blocks only; `--case conv` (or squeezenet, resnet18,
resnet18-qdq, resnet18-qdq-s8, encoder, vocoder, wav2vec2, whisper,
tflite) one case only; OSKAVEL_SIM_PLACEMENT=native times the calculator's placement.
`--processes N` measures each case in N fresh processes and adds the median
ratios with their spread and the median microseconds a run adds to the C
Run's: the C Run's median alone can move by a fifth from one process to the
next while it holds steady within one, which blocks within one process do
not show, and the run's own steps slow down more than ONNX Runtime's work in
a slow process (its ratio is higher). With `--processes`,
`--placements native,submodel` measures both placements, in processes that
take turns.
"""
import argparse
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import onnxruntime
from onnx import TensorProto, helper, numpy_helper

from oskavel.runtime import sync
from oskavel.native_runtime import _test_support

os.environ.setdefault("OSKAVEL_SIM_PLACEMENT", "submodel")


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.rng, self.n = [], [], np.random.default_rng(0), 0

    def name(self, kind):
        self.n += 1
        return f"{kind}{self.n}"

    def conv(self, x, cin, cout, k, stride=1, pad=0, relu=True):
        w, b, y = self.name("w"), self.name("b"), self.name("conv")
        scale = np.sqrt(2.0 / (cin * k * k))
        self.inits.append(numpy_helper.from_array(
            (self.rng.standard_normal((cout, cin, k, k)) * scale).astype(np.float32), w))
        self.inits.append(numpy_helper.from_array(
            (self.rng.standard_normal(cout) * 0.1).astype(np.float32), b))
        self.nodes.append(helper.make_node("Conv", [x, w, b], [y], kernel_shape=[k, k],
                                           strides=[stride, stride], pads=[pad] * 4))
        return self.op("Relu", [y]) if relu else y

    def op(self, kind, inputs, **attrs):
        y = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [y], **attrs))
        return y

    def fire(self, x, cin, squeeze, expand):
        s = self.conv(x, cin, squeeze, 1)
        return self.op("Concat", [self.conv(s, squeeze, expand, 1),
                                  self.conv(s, squeeze, expand, 3, pad=1)], axis=1)

    def model(self, x_shape, y):
        self.nodes.append(helper.make_node("Identity", [y], ["y"]))
        graph = helper.make_graph(
            self.nodes, "net", [helper.make_tensor_value_info("x", TensorProto.FLOAT, x_shape)],
            [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)], initializer=self.inits)
        m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
        m.ir_version = 8
        return m.SerializeToString()


def conv_net():
    g = Graph()
    y = g.conv("x", 3, 8, 3, pad=1)
    y = g.conv(y, 8, 8, 3, pad=1)
    y = g.conv(y, 8, 8, 3, pad=1)
    return g.model([1, 3, 64, 64], y), [1, 3, 64, 64]


def squeezenet_shaped():
    g = Graph()
    y = g.conv("x", 3, 64, 3, stride=2)
    y = g.op("MaxPool", [y], kernel_shape=[3, 3], strides=[2, 2])
    c = 64
    for i, (s, e) in enumerate([(16, 64), (16, 64), (32, 128), (32, 128), (48, 192), (48, 192),
                                (64, 256), (64, 256)]):
        y = g.fire(y, c, s, e)
        c = 2 * e
        if i in (1, 3):
            y = g.op("MaxPool", [y], kernel_shape=[3, 3], strides=[2, 2])
    y = g.conv(y, c, 1000, 1)
    y = g.op("GlobalAveragePool", [y])
    return g.model([1, 3, 224, 224], y), [1, 3, 224, 224]


def resnet18_shaped():
    """resnet18 as an export writes it with its batch norms folded into the
    convolutions: the 7 x 7 stem, four stages of two basic blocks (64 to
    512 channels, 1 x 1 shortcuts where a stage halves the size), the
    average and the 1000-class Gemm."""
    g = Graph()
    y = g.conv("x", 3, 64, 7, stride=2, pad=3)
    y = g.op("MaxPool", [y], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
    c = 64
    for stage, width in enumerate([64, 128, 256, 512]):
        for block in range(2):
            stride = 2 if stage > 0 and block == 0 else 1
            h = g.conv(y, c, width, 3, stride=stride, pad=1)
            h = g.conv(h, width, width, 3, pad=1, relu=False)
            skip = y if stride == 1 and c == width else g.conv(y, c, width, 1, stride=stride,
                                                               relu=False)
            y = g.op("Relu", [g.op("Add", [h, skip])])
            c = width
    y = g.op("Flatten", [g.op("GlobalAveragePool", [y])])
    w, b = g.name("w"), g.name("b")
    g.inits.append(numpy_helper.from_array(
        (g.rng.standard_normal((1000, c)) * np.sqrt(1.0 / c)).astype(np.float32), w))
    g.inits.append(numpy_helper.from_array(np.zeros(1000, np.float32), b))
    y = g.op("Gemm", [y, w, b], transB=1)
    return g.model([1, 3, 224, 224], y), [1, 3, 224, 224]


class Calibration:
    """A few random inputs for quantize_static's activation ranges."""

    def __init__(self, shape, count=4):
        rng = np.random.default_rng(1)
        self.inputs = iter([{"x": rng.standard_normal(shape).astype(np.float32)}
                            for _ in range(count)])

    def get_next(self):
        return next(self.inputs, None)


def statically_quantised(model, shape, signed_activations=False):
    """The model as quantize_static writes it in QDQ form: u8 activations
    (s8 with `signed_activations`) calibrated on random inputs, s8 weights
    per output channel."""
    from onnxruntime import quantization as q
    activations = q.QuantType.QInt8 if signed_activations else q.QuantType.QUInt8
    with tempfile.TemporaryDirectory() as d:
        src, dst = pathlib.Path(d) / "float.onnx", pathlib.Path(d) / "qdq.onnx"
        src.write_bytes(model)
        q.quantize_static(str(src), str(dst), Calibration(shape),
                          quant_format=q.QuantFormat.QDQ, per_channel=True,
                          activation_type=activations, weight_type=q.QuantType.QInt8)
        return dst.read_bytes(), shape


def vocoder_shaped(frames=64):
    """A HiFi-GAN vocoder as a piper voice of medium quality exports it
    (its weight norms folded): a 7-tap 1-D convolution from 192 to 256
    channels, three upsamplings (LeakyRelu 0.1 and a ConvTranspose of
    stride 8, 8 and 4 halving the channels), each followed by three residual
    blocks averaged (kernels 3, 5 and 7, each two convolutions behind
    LeakyRelus, dilated 1 and 2, 2 and 6, 3 and 12), and a 7-tap convolution
    to one channel under a Tanh: 1 x 192 x `frames` in, `frames` x 256
    samples out."""
    g = Graph()

    def conv1d(x, cin, cout, k, dilation=1):
        w, b, y = g.name("w"), g.name("b"), g.name("conv")
        scale = np.sqrt(1.0 / (cin * k))
        g.inits.append(numpy_helper.from_array(
            (g.rng.standard_normal((cout, cin, k)) * scale).astype(np.float32), w))
        g.inits.append(numpy_helper.from_array(
            (g.rng.standard_normal(cout) * 0.01).astype(np.float32), b))
        pad = dilation * (k - 1) // 2
        g.nodes.append(helper.make_node("Conv", [x, w, b], [y], kernel_shape=[k],
                                        dilations=[dilation], pads=[pad, pad]))
        return y

    def upsample(x, cin, cout, rate):
        w, b, y = g.name("w"), g.name("b"), g.name("up")
        g.inits.append(numpy_helper.from_array(
            (g.rng.standard_normal((cin, cout, 2 * rate)) * np.sqrt(1.0 / cin)).astype(
                np.float32), w))
        g.inits.append(numpy_helper.from_array(np.zeros(cout, np.float32), b))
        g.nodes.append(helper.make_node("ConvTranspose", [x, w, b], [y], kernel_shape=[2 * rate],
                                        strides=[rate], pads=[rate // 2, rate // 2]))
        return y

    def leaky(x):
        return g.op("LeakyRelu", [x], alpha=0.1)

    def const(value):
        name = g.name("c")
        g.inits.append(numpy_helper.from_array(np.asarray(value, np.float32), name))
        return name

    y, c = conv1d("x", 192, 256, 7), 256
    for rate in (8, 8, 4):
        y, c = upsample(leaky(y), c, c // 2, rate), c // 2
        blocks = []
        for k, dilations in ((3, (1, 2)), (5, (2, 6)), (7, (3, 12))):
            h = y
            for dilation in dilations:
                h = g.op("Add", [h, conv1d(leaky(h), c, c, k, dilation)])
            blocks.append(h)
        y = g.op("Mul", [g.op("Add", [g.op("Add", blocks[:2]), blocks[2]]), const(1.0 / 3)])
    y = g.op("Tanh", [conv1d(leaky(y), c, 1, 7)])
    return g.model([1, 192, frames], y), [1, 192, frames]


def quantised_encoder(layers=2, seq=64, hidden=384, heads=12, ff=1536):
    """A BERT-like encoder of MiniLM's width (random weights, the input
    already embedded), dynamically quantised as quantize_dynamic writes it:
    each weight product a DynamicQuantizeLinear, MatMulInteger, casts and
    scales."""
    from onnxruntime.quantization import QuantType, quantize_dynamic

    g, head = Graph(), hidden // heads

    def init(value):
        name = g.name("c")
        g.inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def dense(x, cin, cout):
        w = init((g.rng.standard_normal((cin, cout)) / np.sqrt(cin)).astype(np.float32))
        b = init((g.rng.standard_normal(cout) * 0.02).astype(np.float32))
        return g.op("Add", [g.op("MatMul", [x, w]), b])

    def norm(x):
        return g.op("LayerNormalization", [x, init(np.ones(hidden, np.float32)),
                                           init(np.zeros(hidden, np.float32))], axis=-1)

    split, joined = init(np.array([1, seq, heads, head])), init(np.array([1, seq, hidden]))
    y = "x"
    for _ in range(layers):
        q, k, v = (g.op("Transpose", [g.op("Reshape", [dense(y, hidden, hidden), split])],
                        perm=[0, 2, 1, 3]) for _ in range(3))
        scores = g.op("Div", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]),
                              init(np.float32(np.sqrt(head)))])
        ctx = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
        ctx = g.op("Reshape", [g.op("Transpose", [ctx], perm=[0, 2, 1, 3]), joined])
        y = norm(g.op("Add", [y, dense(ctx, hidden, hidden)]))
        h = dense(y, hidden, ff)
        h = g.op("Mul", [h, g.op("Add", [g.op("Erf", [g.op("Div", [h, init(np.float32(
            np.sqrt(2.0)))])]), init(np.float32(1.0))])])
        h = g.op("Mul", [h, init(np.float32(0.5))])
        y = norm(g.op("Add", [y, dense(h, ff, hidden)]))
    g.nodes.append(helper.make_node("Identity", [y], ["y"]))
    graph = helper.make_graph(
        g.nodes, "encoder", [helper.make_tensor_value_info("x", TensorProto.FLOAT,
                                                           [1, seq, hidden])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)], initializer=g.inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    with tempfile.TemporaryDirectory() as d:
        (pathlib.Path(d) / "float.onnx").write_bytes(m.SerializeToString())
        quantize_dynamic(pathlib.Path(d) / "float.onnx", pathlib.Path(d) / "int8.onnx",
                         weight_type=QuantType.QInt8)
        return (pathlib.Path(d) / "int8.onnx").read_bytes(), [1, seq, hidden]


class AudioGraph(Graph):
    """The nodes of the audio cases as torch.onnx.export writes them at
    opset 17: 1-D convolutions, GELU as Div, Erf, Add, Mul, Mul, attention
    through Reshape, Transpose, MatMul and Softmax (random weights)."""

    def init(self, value):
        name = self.name("c")
        self.inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def conv1d(self, x, cin, cout, k, stride=1, pad=0, groups=1, bias=True):
        w = self.init((self.rng.standard_normal((cout, cin // groups, k)) *
                       np.sqrt(2.0 / (cin // groups * k))).astype(np.float32))
        inputs = [x, w] + ([self.init((self.rng.standard_normal(cout) * 0.1).astype(
            np.float32))] if bias else [])
        return self.op("Conv", inputs, kernel_shape=[k], strides=[stride], pads=[pad, pad],
                       group=groups)

    def gelu(self, x):
        erf = self.op("Erf", [self.op("Div", [x, self.init(np.float32(np.sqrt(2.0)))])])
        return self.op("Mul", [self.op("Mul", [x, self.op("Add", [erf, self.init(
            np.float32(1.0))])]), self.init(np.float32(0.5))])

    def dense(self, x, cin, cout):
        w = self.init((self.rng.standard_normal((cin, cout)) / np.sqrt(cin)).astype(np.float32))
        b = self.init((self.rng.standard_normal(cout) * 0.02).astype(np.float32))
        return self.op("Add", [b, self.op("MatMul", [x, w])])

    def norm(self, x, width):
        return self.op("LayerNormalization", [x, self.init(np.ones(width, np.float32)),
                                              self.init(np.zeros(width, np.float32))], axis=-1)

    def attention(self, x, seq, width, heads):
        head = width // heads
        split = self.init(np.array([1, seq, heads, head]))
        q, k, v = (self.op("Transpose", [self.op("Reshape", [self.dense(x, width, width), split])],
                           perm=[0, 2, 1, 3]) for _ in range(3))
        scores = self.op("Div", [self.op("MatMul", [q, self.op("Transpose", [k],
                                                                perm=[0, 1, 3, 2])]),
                                 self.init(np.float32(np.sqrt(head)))])
        ctx = self.op("MatMul", [self.op("Softmax", [scores], axis=-1), v])
        ctx = self.op("Reshape", [self.op("Transpose", [ctx], perm=[0, 2, 1, 3]),
                                  self.init(np.array([1, seq, width]))])
        return self.dense(ctx, width, width)

    def feed_forward(self, x, width, ff):
        return self.dense(self.gelu(self.dense(x, width, ff)), ff, width)

    def audio_model(self, x_shape, y):
        self.nodes.append(helper.make_node("Identity", [y], ["y"]))
        graph = helper.make_graph(
            self.nodes, "audio", [helper.make_tensor_value_info("x", TensorProto.FLOAT, x_shape)],
            [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)],
            initializer=self.inits)
        m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        m.ir_version = 8
        return m.SerializeToString()


def wav2vec2_shaped(layers=2):
    """wav2vec2-base's heavy parts on 1 s of 16 kHz audio: the feature
    extractor's seven 1-D convolutions without bias (512 channels: kernel
    10 stride 5 over the one input channel, four of kernel 3 stride 2, two
    of kernel 2 stride 2), the first one's GroupNorm of one group per
    channel (an InstanceNormalization), a GELU after each, the 512 -> 768
    projection, the positional convolution (kernel 128, 16 groups, padded
    by 64 and its last frame cut) and post-norm transformer layers of 12
    heads, 49 frames of 768, feed-forward 3072."""
    g = AudioGraph()
    y = g.op("Reshape", ["x", g.init(np.array([1, 1, 16000]))])
    y = g.conv1d(y, 1, 512, 10, stride=5, bias=False)
    y = g.gelu(g.op("InstanceNormalization", [y, g.init(np.ones(512, np.float32)),
                                             g.init(np.zeros(512, np.float32))]))
    for k in (3, 3, 3, 3, 2, 2):
        y = g.gelu(g.conv1d(y, 512, 512, k, stride=2, bias=False))
    y = g.norm(g.op("Transpose", [y], perm=[0, 2, 1]), 512)
    h = g.dense(y, 512, 768)
    pos = g.conv1d(g.op("Transpose", [h], perm=[0, 2, 1]), 768, 768, 128, pad=64, groups=16)
    pos = g.op("Slice", [pos, g.init(np.array([0])), g.init(np.array([49])),
                         g.init(np.array([2]))])
    h = g.norm(g.op("Add", [h, g.op("Transpose", [g.gelu(pos)], perm=[0, 2, 1])]), 768)
    for _ in range(layers):
        h = g.norm(g.op("Add", [h, g.attention(h, 49, 768, 12)]), 768)
        h = g.norm(g.op("Add", [h, g.feed_forward(h, 768, 3072)]), 768)
    return g.audio_model([1, 16000], h), [1, 16000]


def whisper_encoder_shaped(layers=1):
    """whisper-base's encoder on 30 s of 80 mel bins: two 1-D convolutions
    of kernel 3 (80 -> 512, then 512 -> 512 at stride 2) with GELUs, the
    positions added, pre-norm transformer layers of 8 heads over 1500 frames
    of 512 (feed-forward 2048) and the last LayerNormalization."""
    g = AudioGraph()
    y = g.gelu(g.conv1d("x", 80, 512, 3, pad=1))
    y = g.gelu(g.conv1d(y, 512, 512, 3, stride=2, pad=1))
    h = g.op("Add", [g.op("Transpose", [y], perm=[0, 2, 1]),
                     g.init((g.rng.standard_normal((1500, 512)) * 0.1).astype(np.float32))])
    for _ in range(layers):
        h = g.op("Add", [h, g.attention(g.norm(h, 512), 1500, 512, 8)])
        h = g.op("Add", [h, g.feed_forward(g.norm(h, 512), 512, 2048)])
    return g.audio_model([1, 80, 3000], g.norm(h, 512)), [1, 80, 3000]


def switches():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_nvcsw + u.ru_nivcsw


def pct(samples, q):
    s = sorted(samples)
    return s[min(len(s) - 1, int(q * len(s)))] / 1000.0


def case(name, model, shape, path, blocks, per_block, warm, tolerance=1e-4):
    x = np.random.default_rng(2).standard_normal(shape).astype(np.float32)
    path.write_bytes(model)
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 1
    expected = onnxruntime.InferenceSession(model, options,
                                            providers=["CPUExecutionProvider"]).run(None,
                                                                                    {"x": x})[0]
    runner = sync.create_runner(str(path))
    try:
        (y,) = runner.run([x])
        assert np.allclose(y, expected, rtol=tolerance, atol=tolerance), name
        for _ in range(warm):
            runner.run([x])
        _test_support._onnxruntime_run_timings(model, [x], warm)
        timed(name, runner, [x], blocks, per_block,
              lambda n: _test_support._onnxruntime_run_timings(model, [x], n))
    finally:
        runner.close()


def timed(name, runner, xs, blocks, per_block, baseline):
    """Blocks of the runner's runs, each followed by a block of the
    baseline's (`baseline(n)`: n runs' times in nanoseconds) and of the core's
    runs alone, and the case's line."""
    ours, theirs, core = [], [], []
    cpu = sw = 0.0
    for _ in range(blocks):
        c0, s0 = time.process_time(), switches()
        for _ in range(per_block):
            t0 = time.perf_counter_ns()
            runner.run(xs)
            ours.append(time.perf_counter_ns() - t0)
        cpu += time.process_time() - c0
        sw += switches() - s0
        theirs += baseline(per_block)
        core += _test_support._core_run_timings(runner, xs, per_block)
    p50, b50, c50 = pct(ours, 0.5), pct(theirs, 0.5), pct(core, 0.5)
    print(f"{name:28} {b50:10.1f} {p50:10.1f} {pct(ours, 0.99):10.1f} {p50 / b50:6.2f}x "
          f"{cpu * 1e6 / len(ours):9.0f} {sw / len(ours):9.1f} {c50:10.1f} {c50 / b50:6.2f}x")


def tflite_add_chain(directory, adds=4, shape=(1, 256, 256, 3)):
    """A chain of float ADDs (each adds the model's input again), written by
    flatc from JSON against the runtime's schema subset: the route's copies
    and fixed costs against work the interpreter does alike."""
    root = pathlib.Path(__file__).resolve().parents[2]
    tensors = [{"name": "x", "shape": list(shape), "type": "FLOAT32", "buffer": 0}]
    operators = []
    for i in range(adds):
        tensors.append({"name": f"add{i}", "shape": list(shape), "type": "FLOAT32", "buffer": 0})
        operators.append({"opcode_index": 0, "inputs": [i, 0], "outputs": [i + 1]})
    model = {"version": 3,
             "operator_codes": [{"deprecated_builtin_code": 0, "builtin_code": 0, "version": 1}],
             "subgraphs": [{"name": "main", "tensors": tensors, "inputs": [0],
                            "outputs": [adds], "operators": operators}],
             "buffers": [{}]}
    source = pathlib.Path(directory) / "add_chain.json"
    source.write_text(json.dumps(model))
    subprocess.run(["flatc", "-b", "-o", str(directory),
                    str(root / "npu-ir/src/tflite/tflite_schema.fbs"), str(source)], check=True)
    return pathlib.Path(directory) / "add_chain.tflite"


def tflite_case(name, path, blocks, per_block, warm):
    from ai_edge_litert.interpreter import Interpreter

    interpreter = Interpreter(model_path=str(path), num_threads=1)
    interpreter.allocate_tensors()
    inputs = interpreter.get_input_details()
    outputs = interpreter.get_output_details()
    rng = np.random.default_rng(2)
    xs = [rng.standard_normal(d["shape"]).astype(d["dtype"]) for d in inputs]

    def interpret():
        for d, x in zip(inputs, xs):
            interpreter.set_tensor(d["index"], x)
        interpreter.invoke()
        return [interpreter.get_tensor(d["index"]) for d in outputs]

    runner = sync.create_runner(str(path))
    try:
        for y, expected in zip(runner.run(xs), interpret()):
            assert np.array_equal(np.asarray(y), expected), name
        for _ in range(warm):
            runner.run(xs)
            interpret()

        def interpreted(n):
            times = []
            for _ in range(n):
                t0 = time.perf_counter_ns()
                interpret()
                times.append(time.perf_counter_ns() - t0)
            return times

        timed(name, runner, xs, blocks, per_block, interpreted)
    finally:
        runner.close()


CASES = ("conv net 1x3x64x64", "squeezenet-shaped 224x224", "resnet18-shaped 224x224",
         "int8 encoder 2x384, 64 tokens", "resnet18 QDQ u8/s8 224x224",
         "resnet18 QDQ s8/s8 224x224", "vocoder-shaped 64 frames",
         "wav2vec2-shaped 1x16000", "whisper-shaped 1x80x3000", "tflite")


def in_processes(count, argv, placements):
    # Of each child's output only its case lines are kept (the runtime's log
    # lines go to the same stream).
    # Per case, placement and process: the C Run's, the run's and the core's
    # p50 and the two ratios. The placements take turns process by process,
    # so that a slow stretch of the machine falls on both.
    rows = {}
    for _ in range(count):
        for placement in placements:
            env = dict(os.environ, OSKAVEL_SIM_PLACEMENT=placement)
            out = subprocess.run([sys.executable, __file__, *argv], stdout=subprocess.PIPE,
                                 text=True, check=True, env=env).stdout
            for line in out.splitlines():
                if not line.startswith(CASES):
                    continue
                print(f"{placement:9} {line}", flush=True)
                # A case's name may be longer than its column (it then
                # pushes the figures along) or carry a word of its own (the
                # tflite case's file): the eight figures end the line.
                case = next(case for case in CASES if line.startswith(case))
                name, fields = f"{case} {placement}", line[len(case):].split()[-8:]
                rows.setdefault(name, []).append(
                    (float(fields[0]), float(fields[1]), float(fields[6]),
                     float(fields[3][:-1]), float(fields[7][:-1])))
    # A slow process slows the run's own steps more than ONNX Runtime's
    # work, so its ratio is higher: the spread and the microseconds added
    # (the run's p50 less the C Run's, per process) show how far the median
    # ratio can be trusted.
    for name, r in rows.items():
        c_run, run, core, ratio, core_ratio = zip(*r)
        med = statistics.median
        print(f"{name} median of {len(r)} processes: ratio {med(ratio):.2f}x "
              f"({min(ratio):.2f}-{max(ratio):.2f}), core {med(core_ratio):.2f}x "
              f"({min(core_ratio):.2f}-{max(core_ratio):.2f}); added "
              f"{med([a - b for a, b in zip(run, c_run)]):.1f} us, core "
              f"{med([a - b for a, b in zip(core, c_run)]):.1f} us; C Run p50 "
              f"{min(c_run):.1f}-{max(c_run):.1f} us")
    print(f"machine load: {os.getloadavg()[0]:.1f}")


def audio_cases(args, blocks, d):
    # Random weights through GELUs and layer norms: the outputs agree with
    # ONNX Runtime's to a few units in the fourth digit.
    if args.case in (None, "wav2vec2"):
        model, shape = wav2vec2_shaped()
        case(CASES[7], model, shape, d / "wav2vec2.onnx", blocks, 3 if args.quick else 10, 3,
             tolerance=1e-3)
    if args.case in (None, "whisper"):
        model, shape = whisper_encoder_shaped()
        case(CASES[8], model, shape, d / "whisper.onnx", blocks, 2 if args.quick else 5, 2,
             tolerance=1e-3)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--blocks", type=int, help="blocks of runs per case (default 10; 3 quick)")
    ap.add_argument("--case", choices=["conv", "squeezenet", "resnet18", "encoder",
                                       "resnet18-qdq", "resnet18-qdq-s8", "vocoder",
                                       "wav2vec2", "whisper", "tflite"],
                    help="run only this case (default all)")
    ap.add_argument("--processes", type=int, default=1,
                    help="measure in this many fresh processes, one after another, and add "
                         "the median ratios (default 1: this process)")
    ap.add_argument("--placements", default=os.environ["OSKAVEL_SIM_PLACEMENT"],
                    help="with --processes: the placements to measure, comma-separated "
                         "(native,submodel), each in its own processes (default "
                         "OSKAVEL_SIM_PLACEMENT)")
    ap.add_argument("--tflite", type=pathlib.Path,
                    help="the tflite case times this file instead of the ADD chain")
    args = ap.parse_args()
    blocks = args.blocks or (3 if args.quick else 10)
    placing = f"{'placement':9} " if args.processes > 1 else ""
    print(f"{placing}{'case':28} {'C Run p50':>10} {'run p50':>10} {'run p99':>10} {'ratio':>7} "
          f"{'CPU-us':>9} {'switches':>9} {'core p50':>10} {'core':>7}")
    if args.processes > 1:
        argv = ["--quick"] if args.quick else []
        argv += ["--blocks", str(args.blocks)] if args.blocks else []
        argv += ["--case", args.case] if args.case else []
        argv += ["--tflite", str(args.tflite)] if args.tflite else []
        return in_processes(args.processes, argv, args.placements.split(","))
    with tempfile.TemporaryDirectory() as d:
        if args.case in (None, "conv"):
            model, shape = conv_net()
            case(CASES[0], model, shape, pathlib.Path(d) / "conv.onnx", blocks,
                 20 if args.quick else 100, 50)
        if args.case in (None, "squeezenet"):
            model, shape = squeezenet_shaped()
            case(CASES[1], model, shape, pathlib.Path(d) / "squeeze.onnx",
                 blocks, 3 if args.quick else 10, 5)
        if args.case in (None, "resnet18"):
            model, shape = resnet18_shaped()
            case(CASES[2], model, shape, pathlib.Path(d) / "resnet18.onnx",
                 blocks, 3 if args.quick else 10, 5)
        if args.case in (None, "encoder"):
            # Float work between the quantised products may round a code
            # apart from ONNX Runtime's and carry it on.
            model, shape = quantised_encoder()
            case(CASES[3], model, shape, pathlib.Path(d) / "encoder.onnx",
                 blocks, 10 if args.quick else 40, 10, tolerance=0.05)
        if args.case in (None, "resnet18-qdq"):
            model, shape = statically_quantised(*resnet18_shaped())
            case(CASES[4], model, shape, pathlib.Path(d) / "resnet18-qdq.onnx",
                 blocks, 3 if args.quick else 10, 5, tolerance=0.05)
        if args.case in (None, "resnet18-qdq-s8"):
            model, shape = statically_quantised(*resnet18_shaped(), signed_activations=True)
            case(CASES[5], model, shape, pathlib.Path(d) / "resnet18-qdq-s8.onnx",
                 blocks, 3 if args.quick else 10, 5, tolerance=0.05)
        if args.case in (None, "vocoder"):
            model, shape = vocoder_shaped()
            case(CASES[6], model, shape, pathlib.Path(d) / "vocoder.onnx",
                 blocks, 3 if args.quick else 10, 5)
        audio_cases(args, blocks, pathlib.Path(d))
        if args.case in (None, "tflite"):
            # The interpreter's own work is the same either way: its
            # inputs' copies and the call's fixed costs are what differ.
            path = args.tflite or tflite_add_chain(d)
            tflite_case(f"{CASES[9]} {path.stem}", path, blocks, 10 if args.quick else 40, 10)
    print(f"machine load: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
