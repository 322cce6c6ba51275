"""Compile log files: made without following links, in folders only the
user may write; a log that cannot be made leaves the registration running."""
import functools
import os
import pathlib
import shutil
import stat
import subprocess

import pytest

import conftest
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


@pytest.mark.parametrize("text", ["a: [1, 2", "{a: 1"])
def test_a_configuration_that_is_not_yaml_fails_before_any_log(tmp_path, text):
    state = tmp_path / "state"
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    r = run_python(f"""
import oskavel.native_runtime as n
n._test_support._plan_compiler_config_text({text!r})
try:
    n.sync.create_runner({str(model)!r}, compiler_config={{}})
except n.OskavelRuntimeError as e:
    print('error:', e)
n.sync.create_runner({str(model)!r}).close()
print('registered')
""", env={"XDG_STATE_HOME": str(state), "OSKAVEL_LOG_LEVEL": "info"})
    lines = [line for line in r.stdout.splitlines() if not line.startswith("20")]
    assert lines[0].startswith("error: runtime error: Compilation error: "), r.stdout + r.stderr
    assert len(lines[0]) > len("error: runtime error: Compilation error: ")
    # The planted text is used once: the next call registers, with the only log.
    assert lines[1] == "registered", r.stdout + r.stderr
    logs = list((state / "oskavel" / "logs").glob("compiler-*.log"))
    assert len(logs) == 1, logs
    assert r.stdout.count("Saving the compilation log into") == 1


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
    # A log file per attempt, made when the attempt starts: about a second apart
    # (the attempt's own time comes on top on a busy machine; a doubled wait
    # would not pass).
    logs = sorted((state / "oskavel" / "logs").glob("compiler-*.log"),
                  key=lambda p: p.stat().st_mtime)
    assert len(logs) == 5, logs
    made = [p.stat().st_mtime for p in logs]
    gaps = [round(b - a, 2) for a, b in zip(made, made[1:])]
    assert all(0.8 <= g <= 1.9 for g in gaps[:2] + gaps[3:]), gaps
    assert f"Saving the compilation log into {logs[-1]}" in r.stdout


# Without a state directory the logs go to the machine's /tmp (a fixed path:
# TMPDIR is not followed there). Each child gets a /tmp of its own instead: a
# folder of the test mounted over /tmp in a mount namespace of the child, so
# a run never leaves /tmp/oskavel behind (owned by whoever ran first, which
# would refuse every other user) nor meets a parallel run there. The folders
# the test environment keeps under /tmp are mounted back at their places.
# The child runs with umask 000: the modes must not come from the umask.
_PRIVATE_TMP = r"""
set -e
here=$PWD
private=$1
shift
cd /tmp
mount --bind "$private" /tmp
while [ "$1" != -- ]; do
  mkdir -p "/tmp/$1"
  mount --no-canonicalize --bind "./$1" "/tmp/$1"
  shift
done
shift
cd "$here"
umask 000
exec "$@"
"""


def _under_tmp(path):
    real, tmp = pathlib.Path(path).resolve(), pathlib.Path("/tmp").resolve()
    return str(real.relative_to(tmp)) if real.is_relative_to(tmp) else None


def _private_tmp_prefix(private, keep):
    unshare = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    kept = [rel for rel in map(_under_tmp, keep) if rel]
    return [*unshare, "sh", "-c", _PRIVATE_TMP, "sh", str(private), *kept, "--"]


@functools.cache
def _private_tmp_refusal():
    """Why no child can have a /tmp of its own here, or None."""
    if shutil.which("unshare") is None:
        return "no unshare command"
    probe = conftest._session_dir / "probe-tmp"
    probe.mkdir(exist_ok=True)
    r = subprocess.run(_private_tmp_prefix(probe, []) + ["test", "-w", "/tmp"],
                       capture_output=True, text=True)
    return None if r.returncode == 0 else f"no private mount namespace: {r.stderr.strip()}"


def register_in_private_tmp(tmp_path, env, before=""):
    """Registers a model in a child whose /tmp is the returned folder."""
    if (why := _private_tmp_refusal()) is not None:
        pytest.skip(f"the /tmp fallback is tested only with a private /tmp ({why})")
    private = tmp_path / "private-tmp"
    private.mkdir(exist_ok=True)
    os.chmod(private, 0o1777)
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    cwd = tmp_path / "cwd"
    cwd.mkdir(exist_ok=True)
    r = run_python(f"""
import oskavel.native_runtime as n
{before}
n.sync.create_runner({str(model)!r}).close()
print('registered')
""", env={"OSKAVEL_LOG_LEVEL": "info", **env}, cwd=cwd,
                   prefix=_private_tmp_prefix(private, [tmp_path, conftest._session_dir]))
    assert "registered" in r.stdout, r.stdout + r.stderr
    # Relative settings name no folder: nothing is made where the child ran.
    assert list(cwd.iterdir()) == []
    return private, r


# (what, environment, where the log goes: "tmp", "home", or None for nowhere)
LOG_PLACES = [
    ("no XDG_STATE_HOME and no HOME", {"XDG_STATE_HOME": None, "HOME": None}, "tmp"),
    ("both relative", {"XDG_STATE_HOME": "state", "HOME": "home"}, "tmp"),
    ("both empty", {"XDG_STATE_HOME": "", "HOME": ""}, "tmp"),
    ("HOME only", {"XDG_STATE_HOME": None, "HOME": "{home}"}, "home"),
    ("relative XDG_STATE_HOME beside HOME", {"XDG_STATE_HOME": "state", "HOME": "{home}"}, "home"),
    # A state directory that cannot be made is an error, not a reason for /tmp.
    ("HOME a file", {"XDG_STATE_HOME": None, "HOME": "{file}"}, None),
]


@pytest.mark.parametrize("what,env,place", LOG_PLACES, ids=[row[0] for row in LOG_PLACES])
def test_logs_go_to_tmp_only_without_a_state_directory(tmp_path, what, env, place):
    home, file = tmp_path / "home", tmp_path / "file"
    home.mkdir()
    file.write_text("")
    env = {k: v if v is None else v.format(home=home, file=file) for k, v in env.items()}
    private, r = register_in_private_tmp(tmp_path, env)
    shown, logs = {
        "tmp": ("/tmp/oskavel/logs", private / "oskavel" / "logs"),
        "home": (f"{home}/.local/state/oskavel/logs", home / ".local/state/oskavel/logs"),
        None: (None, None),
    }[place]
    assert (private / "oskavel").exists() == (place == "tmp")
    if logs is None:
        assert (f"fail to create a compiler log directory at {file}/.local/state/oskavel/logs: "
                "Not a directory (os error 20)") in r.stdout, r.stdout
        assert "Saving the compilation log" not in r.stdout
        return
    (log,) = logs.iterdir()
    assert f"Saving the compilation log into {shown}/{log.name}" in r.stdout, r.stdout
    if place == "tmp":
        for path, mode in ((logs.parent, 0o700), (logs, 0o700), (log, 0o600)):
            st = path.lstat()
            assert (stat.S_IMODE(st.st_mode), st.st_uid) == (mode, os.geteuid()), path


def _link_folder(oskavel, elsewhere):
    os.symlink(elsewhere, oskavel)


def _link_logs(oskavel, elsewhere):
    oskavel.mkdir(mode=0o700)
    os.symlink(elsewhere, oskavel / "logs")


def _open_to_all(oskavel, elsewhere):
    oskavel.mkdir()
    os.chmod(oskavel, 0o777)


def _owned_by_another_user(oskavel, elsewhere):
    if os.geteuid() != 0:
        pytest.skip("giving a folder to another user needs root")
    oskavel.mkdir(mode=0o700)
    os.chown(oskavel, 4242, 4242)


# What someone else may have put at /tmp/oskavel before the first log.
PLANTED = [_link_folder, _link_logs, _open_to_all, _owned_by_another_user]


@pytest.mark.parametrize("plant", PLANTED, ids=[p.__name__.strip("_") for p in PLANTED])
def test_a_planted_tmp_folder_is_refused(tmp_path, plant):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    private = tmp_path / "private-tmp"
    private.mkdir()
    plant(private / "oskavel", elsewhere)
    _, r = register_in_private_tmp(tmp_path, {"XDG_STATE_HOME": None, "HOME": None})
    assert "fail to create a compiler log directory at /tmp/oskavel/logs: " in r.stdout, r.stdout
    assert "Saving the compilation log" not in r.stdout
    assert list(elsewhere.iterdir()) == []
    if not (private / "oskavel").is_symlink():
        assert [p.name for p in (private / "oskavel").iterdir()] in ([], ["logs"])


def test_a_planted_link_in_tmp_logs_takes_no_file(tmp_path):
    # A link waiting under the next log's name: the log gets another name and
    # the link's target is never made.
    target = tmp_path / "target"
    logs = tmp_path / "private-tmp" / "oskavel" / "logs"
    logs.mkdir(parents=True)
    for folder in (logs, logs.parent):
        os.chmod(folder, 0o700)
    os.symlink(target, logs / "compiler-planted.log")
    private, r = register_in_private_tmp(
        tmp_path, {"XDG_STATE_HOME": None, "HOME": None},
        before="n._test_support._plan_compile_log_names"
               "(['compiler-planted.log', 'compiler-free.log'])")
    assert "Saving the compilation log into /tmp/oskavel/logs/compiler-free.log" in r.stdout
    assert not target.exists()
    assert stat.S_IMODE((logs / "compiler-free.log").stat().st_mode) == 0o600
