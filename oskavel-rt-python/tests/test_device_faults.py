"""Device faults through oskavel.runtime on the simulated NPU, each in a child
process: a failed wait for commits is not retried, so a device gone for a
moment is given up as well; a device lost for good fails
the run waiting on it and every later one with a text naming it, is given up
(its handle closed, its memory freed, its threads ended) and refused to new
runners, while the runtime still closes in time and a new runtime in the same
process serves once the device is back."""
from conftest import run_python
from test_cancellation import PRELUDE
from test_runtime import model_path, pytestmark  # noqa: F401  (fixture, gate and time-out)

LOST = "NPU Fatal error (error code: 19)"

CHILD = PRELUDE + """
import threading
def counter(name):
    return hal.oskavel_sim_counter(name.encode())
def device_threads():
    # A thread may end between the listing and the reading of its name. One
    # listing ends early when the thread it has reached is released
    # meanwhile: the directory is listed until two listings agree.
    ids = set(os.listdir('/proc/self/task'))
    while (again := set(os.listdir('/proc/self/task'))) != ids:
        ids = again
    n = 0
    for task in ids:
        try:
            with open(f'/proc/self/task/{task}/comm') as f:
                n += f.read().startswith('npu:0:0-1-')
        except (FileNotFoundError, ProcessLookupError):
            pass
    return n
def wait_for(pred, seconds):
    deadline = time.monotonic() + seconds
    while not pred() and time.monotonic() < deadline:
        time.sleep(0.01)
    return pred()
def error_of(call):
    try:
        call()
        return 'no error'
    except n.OskavelRuntimeError as e:
        return str(e)
"""


def test_a_device_gone_for_a_moment_is_given_up(model_path):
    r = run_python(CHILD + f"""
rt = n.sync.Runtime()
r = rt.create_runner({str(model_path)!r})
hal.oskavel_sim_configure(b'lost=1')
print('given up', wait_for(lambda: counter('devices_open') == 0, 10))
hal.oskavel_sim_configure(b'lost=0')
print('run:', error_of(lambda: r.run([x(1), y])))
print('closed', r.close(), rt.close())
""")
    lines = r.stdout.splitlines()
    assert len(lines) == 3, r.stdout + r.stderr
    assert lines[0] == "given up True", r.stdout + r.stderr
    start = "run: runtime error: Fail to execute device operation: "
    assert lines[1].startswith(start) and LOST in lines[1], r.stdout + r.stderr
    assert lines[2] == "closed True True", r.stdout + r.stderr


def test_a_device_lost_for_good_is_given_up(model_path):
    r = run_python(CHILD + f"""
model = {str(model_path)!r}
rt = n.sync.Runtime()
r = rt.create_runner(model)
(out,) = r.run([x(0), y])
print('before', np.array_equal(out, z(0)), device_threads() > 0)
# A run waits for its output on the device, which is then lost.
hal.oskavel_sim_configure(b'timeout=1')
base = tasks()
waiting = []
t = threading.Thread(target=lambda: waiting.append(error_of(lambda: r.run([x(1), y]))))
t.start()
print('task started', wait_for(lambda: tasks() > base, 10))
hal.oskavel_sim_configure(b'lost=1')
t.join(10)
print('waiting run:', waiting)
given_up = wait_for(lambda: counter('devices_open') == 0 and device_threads() == 0, 10)
print('given up', given_up, counter('dram_live'))
# Back, but given up by this runtime: runs and new runners are refused.
hal.oskavel_sim_configure(b'lost=0;timeout=0')
print('later run:', error_of(lambda: r.run([x(2), y])))
print('runner closed', r.close())
print('new runner:', error_of(lambda: rt.create_runner(model)))
# A new runtime opens the device afresh.
with n.sync.Runtime() as fresh:
    r2 = fresh.create_runner(model)
    (out,) = r2.run([x(3), y])
    print('new runtime', np.array_equal(out, z(3)), r2.close())
t0 = time.monotonic()
print('closed', rt.close(), time.monotonic() - t0 < 3.5, counter('devices_open'))
""", timeout=90)
    error = f"runtime error: Fail to execute device operation: {LOST}"
    lines = r.stdout.splitlines()
    assert len(lines) == 9, r.stdout + r.stderr
    # A failed run names its run and tensors before the device's text.
    for line, start in [(lines[2], "waiting run: ['runtime error: Fail to execute device operation: "),
                        (lines[4], "later run: runtime error: Fail to execute device operation: ")]:
        assert line.startswith(start) and LOST in line, r.stdout + r.stderr
    assert lines[:2] + lines[3:4] + lines[5:] == [
        "before True True",
        "task started True",
        "given up True 0",
        "runner closed True",
        f"new runner: {error}",
        "new runtime True True",
        "closed True True 0",
    ], r.stdout + r.stderr
