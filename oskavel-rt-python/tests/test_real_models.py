"""A public pretrained model end to end: the dynamically quantised
all-MiniLM-L6-v2 sentence encoder, fetched by name from the model hub and
kept in the user's cache folder, its symbolic input sizes fixed in the file
as a user does, compiled by the stand-in compiler with its default native
placement and run on the simulated NPU, compared with ONNX Runtime on the
same tokens (padded batches included).

Without the hub (and nothing cached) the test fails and says why; with
OSKAVEL_TEST_OFFLINE=1 it is skipped instead."""
import os
import pathlib
import urllib.request

import numpy as np
import onnx
import onnxruntime
import pytest

from conftest import newest_log

pytestmark = pytest.mark.timeout(300)

REPO, FILE = "Xenova/all-MiniLM-L6-v2", "onnx/model_quantized.onnx"
INPUTS = ("input_ids", "attention_mask", "token_type_ids")


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache"
    return pathlib.Path(base) / "oskavel" / "models"


def fetch(repo, file):
    """The model file from the cache, else from the hub (HF_ENDPOINT, by
    default huggingface.co) into the cache."""
    path = cache_folder() / repo / file
    if path.exists():
        return path
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    url = f"{endpoint}/{repo}/resolve/main/{file}"
    timeout = float(os.environ.get("HF_HUB_DOWNLOAD_TIMEOUT", "60"))
    if os.environ.get("OSKAVEL_TEST_OFFLINE") == "1":
        pytest.skip(f"OSKAVEL_TEST_OFFLINE=1 and {path} is not cached")
    path.parent.mkdir(parents=True, exist_ok=True)
    part = path.with_name(f"{path.name}.{os.getpid()}.part")
    try:
        with urllib.request.urlopen(url, timeout=timeout) as response, open(part, "wb") as out:
            while chunk := response.read(1 << 20):
                out.write(chunk)
        onnx.load(str(part), load_external_data=False)
        os.replace(part, path)
    except Exception as e:  # a network, disk or parse failure alike

        part.unlink(missing_ok=True)
        pytest.fail(f"could not fetch {url} into {path}: {e!r}; set OSKAVEL_TEST_OFFLINE=1 to "
                    "skip the tests of real models where the hub cannot be reached")
    return path


@pytest.fixture(scope="module")
def minilm():
    return fetch(REPO, FILE)


def with_sizes(src, dst, batch, sequence):
    """The model with its symbolic batch and sequence sizes fixed (the
    recipe of docs/models.md)."""
    m = onnx.load(str(src))
    for i in m.graph.input:
        dims = i.type.tensor_type.shape.dim
        dims[0].dim_value, dims[1].dim_value = batch, sequence
    onnx.save(m, str(dst))
    return dst


def tokens(batch, sequence, padded, seed):
    rng = np.random.default_rng(seed)
    ids = rng.integers(1000, 30522, (batch, sequence)).astype(np.int64)
    mask = np.ones((batch, sequence), np.int64)
    if padded:
        # Each row but the first ends in padding, at least one token seen.
        for b in range(1, batch):
            seen = int(rng.integers(1, sequence))
            ids[b, seen:], mask[b, seen:] = 0, 0
    return [ids, mask, np.zeros((batch, sequence), np.int64)]


@pytest.mark.parametrize("batch,sequence,padded", [(1, 8, False), (2, 16, True), (3, 5, True)])
def test_minilm_runs_as_onnx_runtime_computes_it(native, minilm, tmp_path, batch, sequence,
                                                 padded):
    path = with_sizes(minilm, tmp_path / "minilm.onnx", batch, sequence)
    feeds = tokens(batch, sequence, padded, seed=batch * 100 + sequence)
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 1
    session = onnxruntime.InferenceSession(str(path), options,
                                           providers=["CPUExecutionProvider"])
    (expected,) = session.run(None, dict(zip(INPUTS, feeds)))
    with native.sync.create_runner(str(path)) as runner:
        (got,) = runner.run(feeds)
        again = runner.run(feeds)[0]
    log = newest_log()
    # The size computations were folded: the model is placed node by node.
    assert "runs as one sub-model" not in log, log
    assert "nodes placed natively" in log, log
    assert got.shape == expected.shape == (batch, sequence, 384) and got.dtype == np.float32
    assert again.tobytes() == got.tobytes()
    # Sums and products in other orders (LayerNorm's means, the attention's
    # products and softmax) round apart by a few units of 1e-7 a layer; the
    # dynamic quantisation of each layer's input rounds a code apart at
    # most here (at 128 tokens a code or two flips and spreads, as between
    # ONNX Runtime's own optimised and unoptimised graphs: 0.29).
    assert np.isfinite(got).all()
    worst = float(np.max(np.abs(got.astype(np.float64) - expected)))
    assert worst <= 1e-4, worst
