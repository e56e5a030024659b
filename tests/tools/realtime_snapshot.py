#!/usr/bin/env python3
"""belvora-headless --realtime leaves the machine where the run as fast as it goes leaves it:
its snapshot and its BASIC listing equal the fast run's byte for byte, the monitor's frame-done
flag aside (the fast run leaves it set after its last frame, the emulator thread clears it),
with and without typed text, however late the program's own thread comes to look.

    realtime_snapshot.py HEADLESS FIRMWARE_DIR

The real-time runs go three of a kind at once, each stopped (SIGSTOP) for 50 ms of every
55, so that the emulator thread is behind the wall clock and runs its frames back to back,
as on a loaded host; how fast the host is changes only how long that takes.
"""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HEADLESS, FIRMWARE = map(os.path.abspath, sys.argv[1:3])
HEADER, CHUNK_HEADER = 0x100, 8
failed = False


def fail(what):
    global failed
    print("FAIL " + what)
    failed = True


def frame_done_offset(data):
    """Where the frame-done flag lies: in the tool's chunk after its version, CRTC type and
    clock phase, the CRT controller's state (25 bytes for type 2, 13 for the others) and
    the beam's line count and column."""
    dump = (data[0x6B] | data[0x6C] << 8) * 1024
    chunk = HEADER + dump
    if data[chunk:chunk + 4] != b"BVCR":
        sys.exit("FAIL: no chunk after the memory dump")
    crtc = data[chunk + CHUNK_HEADER + 1]
    return chunk + CHUNK_HEADER + 3 + (25 if crtc == 2 else 13) + 8


def loaded(command, log):
    """Runs command, stopping it for 50 ms of every 55 until it ends; its exit status."""
    with open(os.path.join(work, log), "w") as err:
        p = subprocess.Popen(command, cwd=work, stderr=err)
        while p.poll() is None:
            os.kill(p.pid, signal.SIGSTOP)  # one that has just ended takes it harmlessly
            time.sleep(0.05)
            os.kill(p.pid, signal.SIGCONT)
            time.sleep(0.005)
    return p.returncode


def read(name):
    path = os.path.join(work, name)
    return open(path, "rb").read() if os.path.exists(path) else None


# name | frames | options ({} is the run's own name)
CASES = [
    ("at the boot screen", 30, []),
    ("nothing run", 0, []),
    ("a command typed", 130, ["--type", r"RUN\n"]),
    ("a program typed and listed", 150, ["--type", r"10 REM\n", "--export-basic", "{}.bas"]),
]
COPIES = 3


def command(case, stem, *more):
    _, frames, options = CASES[case]
    return [HEADLESS, "--firmware", FIRMWARE, "--frames", str(frames), "--save-snapshot", stem + ".sna",
            *(o.format(stem) for o in options), *more]


work = tempfile.mkdtemp()
try:
    for case, (name, _, _) in enumerate(CASES):
        r = subprocess.run(command(case, f"{case}-fast"), cwd=work, capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            fail(f"{name}, as fast as it goes: exit {r.returncode}: {r.stderr}")
    runs = [(case, f"{case}-realtime-{copy}") for case in range(len(CASES)) for copy in range(COPIES)]
    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        status = list(pool.map(lambda run: loaded(command(*run, "--realtime"), f"{run[1]}.log"), runs))
    for (case, stem), rc in zip(runs, status):
        name = f"{CASES[case][0]} in real time ({stem})"
        if rc != 0:
            fail(f"{name}: exit {rc}: {open(os.path.join(work, stem + '.log')).read()}")
            continue
        want, got = read(f"{case}-fast.sna"), read(stem + ".sna")
        if want is None or got is None or len(want) != len(got):
            fail(f"{name}: snapshots of {len(want or b'')} and {len(got or b'')} bytes")
            continue
        flag = frame_done_offset(want)
        differ = [i for i in range(len(want)) if want[i] != got[i] and i != flag]
        if differ:
            fail(f"{name}: {len(differ)} bytes differ from the fast run's, the first at "
                 + ", ".join(hex(i) for i in differ[:8]))
        elif read(f"{case}-fast.bas") != read(stem + ".bas"):
            fail(f"{name}: the listing {read(stem + '.bas')!r}, not {read(f'{case}-fast.bas')!r}")
        else:
            print("ok   " + name)
finally:
    shutil.rmtree(work, ignore_errors=True)
if not failed:
    print("all passed")
sys.exit(1 if failed else 0)
