"""Compile log files: made without following links, in folders only the
user may write; a log that cannot be made leaves the registration running."""
import os
import pathlib

import models
from conftest import run_python
from test_runtime import pytestmark  # noqa: F401


def register(tmp_path, state):
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    return run_python(f"""
import oskavel.native_runtime as n
n.sync.create_runner({str(model)!r}).close()
print('registered')
""", env={"XDG_STATE_HOME": str(state), "OSKAVEL_LOG_LEVEL": "info"})


def test_a_planted_link_is_not_followed(tmp_path):
    state = tmp_path / "state"
    elsewhere = tmp_path / "elsewhere"
    state.mkdir()
    elsewhere.mkdir()
    os.symlink(elsewhere, state / "oskavel")
    r = register(tmp_path, state)
    assert "registered" in r.stdout, r.stderr
    assert "fail to create a compiler log directory at" in r.stdout
    assert list(elsewhere.iterdir()) == []


def test_a_folder_others_may_write_is_refused(tmp_path):
    state = tmp_path / "state"
    logs = state / "oskavel" / "logs"
    logs.mkdir(parents=True)
    os.chmod(logs, 0o777)
    r = register(tmp_path, state)
    assert "registered" in r.stdout, r.stderr
    assert "fail to create a compiler log directory at" in r.stdout
    assert list(logs.iterdir()) == []


def test_a_log_file_per_registration(tmp_path):
    state = tmp_path / "state"
    r = register(tmp_path, state)
    assert "registered" in r.stdout, r.stderr
    logs = list((state / "oskavel" / "logs").glob("compiler-*.log"))
    assert len(logs) == 1
    assert f"Saving the compilation log into {logs[0]}" in r.stdout
