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


def test_a_name_clash_takes_another_name_a_bounded_number_of_times(tmp_path):
    state = tmp_path / "state"
    logs = state / "oskavel" / "logs"
    logs.mkdir(parents=True, mode=0o700)
    os.chmod(state / "oskavel", 0o700)
    taken = [f"compiler-taken-{i}.log" for i in range(64)]
    for name in taken:
        (logs / name).write_text("someone else's\n")
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    r = run_python(f"""
import oskavel.native_runtime as n
n._test_support._plan_compile_log_names({taken[:2]!r} + ['compiler-free.log'])
n.sync.create_runner({str(model)!r}).close()
print('registered')
n._test_support._plan_compile_log_names({taken!r})
n.sync.create_runner({str(model)!r}).close()
print('registered without a log')
""", env={"XDG_STATE_HOME": str(state), "OSKAVEL_LOG_LEVEL": "info"})
    assert "registered without a log" in r.stdout, r.stdout + r.stderr
    assert f"Saving the compilation log into {logs / 'compiler-free.log'}" in r.stdout
    assert "fail to create a compilation log file: File exists (os error 17)" in r.stdout
    assert sorted(p.name for p in logs.iterdir()) == sorted(taken + ["compiler-free.log"])
    assert all((logs / name).read_text() == "someone else's\n" for name in taken)


def test_a_missing_device_is_tried_three_times_with_a_log_each(tmp_path):
    # No registration on a started runtime can miss its device here (devices
    # are opened with the runtime): test support makes attempts find none.
    state = tmp_path / "state"
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    r = run_python(f"""
import time
import oskavel.native_runtime as n
rt = n.sync.Runtime()
n._test_support._fail_next_registrations_without_device(10)
t0 = time.monotonic()
try:
    rt.create_runner({str(model)!r})
except n.OskavelRuntimeError as e:
    print('error:', e, round(time.monotonic() - t0, 1))
n._test_support._fail_next_registrations_without_device(1)
t0 = time.monotonic()
rt.create_runner({str(model)!r}).close()
print('found on the second attempt', round(time.monotonic() - t0, 1))
""", env={"XDG_STATE_HOME": str(state), "OSKAVEL_LOG_LEVEL": "info"})
    lines = [line for line in r.stdout.splitlines() if not line.startswith("20")]
    assert lines[0].startswith("error: runtime error: Fail to find device: "), r.stdout + r.stderr
    assert 2.8 <= float(lines[0].split()[-1]) <= 4.0, lines
    assert lines[1].startswith("found on the second attempt")
    assert 0.8 <= float(lines[1].split()[-1]) <= 2.0, lines
    # A log file per attempt, made when the attempt starts: about a second apart.
    logs = sorted((state / "oskavel" / "logs").glob("compiler-*.log"),
                  key=lambda p: p.stat().st_mtime)
    assert len(logs) == 5, logs
    made = [p.stat().st_mtime for p in logs]
    gaps = [round(b - a, 2) for a, b in zip(made, made[1:])]
    assert all(0.8 <= g <= 1.5 for g in gaps[:2] + gaps[3:]), gaps
    assert f"Saving the compilation log into {logs[-1]}" in r.stdout
