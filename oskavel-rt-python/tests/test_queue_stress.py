"""A seeded stress of the queue API on the simulated NPU, bounded in time:
four queues on one event loop (one device each), random queue sizes,
submits and receives bounded by short asyncio.wait_for time-outs (so many
are cancelled), and runs failed now and then by the simulated hardware
library. Every answer reaches a receive exactly once, results are right, and
each receiver's end comes only after its last answer. Runs in a child
process with its own device tree."""
import subprocess

import pytest

from conftest import SIM_DEVICES, run_python
from test_runtime import model_path, pytestmark  # noqa: F401  (fixture, gate and time-out)

QUEUES = 4


@pytest.mark.parametrize("seed", [1, 2])
def test_queues_under_cancelled_calls_and_failing_runs(model_path, tmp_path, seed):
    root = tmp_path / "devices"
    subprocess.run([str(SIM_DEVICES), "--root", str(root), "--devices", str(QUEUES), "--arch",
                    "tamrel"], check=True, stdout=subprocess.DEVNULL)
    r = run_python(f"""
import asyncio, ctypes, os, random, time
import numpy as np
import oskavel.native_runtime as n
hal = ctypes.CDLL(os.environ['OSKAVEL_HAL_PATH'])
rng = random.Random({seed})
y = np.ones((2, 8), np.float32)
def x(i):
    return np.full((2, 8), i, np.float32)
def z(i):
    return np.maximum(x(i) + y, np.float32(0)) * np.float32(0.5)
PER_QUEUE = 300
report = []

async def one_queue(q):
    s, r = await n.create_queue({str(model_path)!r}, device=f'npu{{q}}',
                                input_queue_size=rng.randint(1, 8),
                                output_queue_size=rng.randint(1, 8))
    accepted, tried, seen, failed, wrong = set(), set(), [], 0, 0
    async def submitter():
        for k in range(PER_QUEUE):
            i = q * 10000 + k
            tried.add(i)
            try:
                await asyncio.wait_for(s.submit([x(i), y], context=i), rng.choice([0.0005, 0.002, 1]))
                accepted.add(i)
            except asyncio.TimeoutError:
                pass
            if k % 50 == 25:
                hal.oskavel_sim_configure(b'fail=npu_write_to_dram:-5:1')
        await s.close()
    async def receiver():
        nonlocal failed, wrong
        while True:
            try:
                ctx, (out,) = await asyncio.wait_for(r.recv(), rng.choice([0.0005, 0.002, 0.05]))
                seen.append(ctx)
                wrong += not np.array_equal(out, z(ctx))
            except asyncio.TimeoutError:
                continue
            except n.OskavelRuntimeError as e:
                if str(e) == 'Receiver has been closed':
                    return
                failed += 1
    await asyncio.gather(submitter(), receiver())
    await r.close()
    answered = set(seen)
    # A failed run's error does not name its request: those are counted.
    report.append((len(seen) == len(answered), len(accepted - answered) <= failed,
                   answered <= tried, wrong, len(answered) + failed <= len(tried)))

async def main():
    await asyncio.gather(*(one_queue(q) for q in range({QUEUES})))
asyncio.run(main())
print(sorted(set(report)))
""", env={"OSKAVEL_DEVICE_ROOT": str(root)}, timeout=240)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.strip() == "[(True, True, True, 0, True)]", r.stdout + r.stderr
