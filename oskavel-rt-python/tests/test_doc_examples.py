"""The Python examples of the README and docs/ run as a reader runs them, in
a fresh interpreter in a folder of their own (the demo's model as
`model.onnx`, and the inputs the profiling example leaves to the reader),
and what they print set against the output the text shows: exactly where
the output is fixed, its numbers aside where they are timings."""
import re

import pytest

from chrome_trace_check import check_trace
from conftest import ROOT, run_python
from models import add_relu_half

pytestmark = pytest.mark.timeout(120)

README = (ROOT / "README.md").read_text()
PROFILING = (ROOT / "docs" / "profiling.md").read_text()
BENCHMARKS = (ROOT / "docs" / "benchmarks.md").read_text()


def python_blocks(text):
    return re.findall(r"^```python\n(.*?)^```$", text, re.S | re.M)


def indented_after(text, marker):
    """The first indented block after the line holding `marker`, unindented."""
    lines = text[text.index(marker):].splitlines()[1:]
    while lines and not lines[0].startswith("    "):
        lines.pop(0)
    block = []
    for line in lines:
        if line.strip() and not line.startswith("    "):
            break
        block.append(line[4:])
    while block and not block[-1].strip():
        block.pop()
    assert block, f"no indented block after {marker!r}"
    return block


def shape(lines):
    """Lines with their numbers masked: what the output's form is."""
    return [re.sub(r"\d+(\.\d+)?", "N", line.rstrip()) for line in lines]


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "model.onnx").write_bytes(add_relu_half())
    return tmp_path


def run_example(code, folder):
    r = run_python(code, cwd=folder, timeout=100)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout.splitlines()


def test_the_readme_example_runs_and_prints_as_shown(folder):
    (block,) = python_blocks(README)
    out = run_example(block, folder)
    assert out == indented_after(README, "example.py` (the runtime's INFO lines"), out


def test_the_profiling_example_runs_and_prints_as_shown(folder):
    (block,) = python_blocks(PROFILING)
    given = "import numpy as np\nx = np.ones([2, 8], np.float32)\ny = -x\n"
    out = run_example(given + block, folder)
    summary = indented_after(PROFILING, "e.g. `print_summary()` after")
    start = out.index(summary[0])
    assert shape(out[start:start + len(summary)]) == shape(summary), out
    assert out[start + 3] == "Inference counts                : 5"
    assert out[start + len(summary):] == ["Export trace event format completed."]
    spans = check_trace((folder / "profile.json").read_text())
    assert sum(s.get("name") == "Inference" for s in spans) == 5
    assert sum(s.get("name") == "five runs" for s in spans) == 1
    check_trace((folder / "trace.json").read_text())


def test_the_model_benchmark_example_runs_and_prints_as_shown(folder):
    code = "\n".join(indented_after(BENCHMARKS, "up to 32 MiB of them"))
    out = run_example(code, folder)
    shown = indented_after(BENCHMARKS, "gives, for the demo's model on the simulated device")
    assert shape(out) == shape(shown), "\n".join(out)
    assert "1000 queries executed with batch size 3" in out
