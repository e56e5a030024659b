#!/usr/bin/env python3
"""Programs started with standard input, output and error closed.

    closed_descriptors.py HEADLESS ASM DISASM BELVORA FIRMWARE_DIR

Each program, run under strace with descriptors 0, 1 and 2 closed, gives none of those numbers
to a pipe, socket or eventfd it makes nor to a file it was told to open: /dev/null holds them.
The window is tried only on an X display. Then the run of belvora-headless that used to stop
at once, with standard output and error closed: in real time, a read-only disc in drive B
(whose note on standard error went into the quit pipe and read as a quit), a SAVE on drive
A's disc; the SAVE must reach the disc.
Exit 77 when strace, dskform or cpmls is missing.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HEADLESS, ASM, DISASM, BELVORA, FIRMWARE = map(os.path.abspath, sys.argv[1:6])
failed = False


def fail(what):
    global failed
    print("FAIL " + what)
    failed = True


def closed(command, redirections="<&- >&- 2>&-"):
    """command run by a shell that closes the descriptors (all three by default) and then
    becomes it."""
    return ["sh", "-c", f'exec "$@" {redirections}', "sh", *command]


# A made descriptor: a call that returns one, or pipe2's pair.
MADE = re.compile(r"^\d+ (socket|eventfd2|epoll_create1|inotify_init1|memfd_create)\(.*\) += (\d+)$")
PIPE = re.compile(r"^\d+ pipe2\(\[(\d+), (\d+)\]")
OPENED = re.compile(r'^\d+ openat\(AT_FDCWD, "([^"]*)", .*\) += (\d+)$')


def low_descriptors(log, named):
    """The calls of the log that got descriptor 0, 1 or 2 for something other than /dev/null."""
    found = []
    for line in open(log, errors="replace"):
        line = line.rstrip("\n")
        fds = []
        if m := MADE.match(line):
            fds = [int(m.group(2))]
        elif m := PIPE.match(line):
            fds = [int(m.group(1)), int(m.group(2))]
        elif (m := OPENED.match(line)) and os.path.basename(m.group(1)) in named:
            fds = [int(m.group(2))]
        if any(fd <= 2 for fd in fds):
            found.append(line)
    return found


def traced(name, command, named, until=None):
    """Runs command under strace; until, when given, is a pattern of the log after which the
    program (which would run on) is killed."""
    log = os.path.join(work, "strace.log")
    trace = ["strace", "-f", "-qq", "-o", log, "-e", "trace=openat,pipe2,socket,eventfd2,epoll_create1,inotify_init1,memfd_create"]
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    # A sanitizer build's leak check cannot run under strace's ptrace.
    env["ASAN_OPTIONS"] = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0")))
    for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env.pop(variable, None)
    # A session of its own, so that what is left of it can be ended as a whole.
    p = subprocess.Popen(trace + closed(command), cwd=work, env=env, start_new_session=True)
    if until:
        deadline = time.monotonic() + 60  # a loaded host only; the pattern comes within a second
        text = ""
        while p.poll() is None and time.monotonic() < deadline and not re.search(until, text, re.M):
            time.sleep(0.05)
            text = open(log, errors="replace").read() if os.path.exists(log) else ""
        tracee = int(text.split(" ", 1)[0]) if text else None
        if not re.search(until, text, re.M):
            fail(f"{name}: never reached /{until}/")
        if tracee:
            try:
                os.kill(tracee, signal.SIGKILL)
            except ProcessLookupError:
                pass
    try:
        p.wait(timeout=120)
    except subprocess.TimeoutExpired:
        if not until:
            fail(f"{name}: still running")
        else:
            # The window was killed once its log had what is looked at; strace outlasting it
            # (once seen on a loaded host, cause unknown) does not change that log.
            left = subprocess.run(["ps", "-s", str(p.pid), "-o", "pid,stat,wchan:20,cmd"], capture_output=True,
                                  text=True).stdout
            print(f"note: {name}: strace still running 120 s after the kill:\n{left}")
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    low = low_descriptors(log, named)
    if low:
        fail(f"{name}: standard descriptors taken by:\n  " + "\n  ".join(low))
    else:
        print("ok   " + name)


work = tempfile.mkdtemp()
try:
    missing = [t for t in ("strace", "dskform", "cpmls") if not shutil.which(t)]
    if missing:
        print("skip: no " + ", ".join(missing))
        sys.exit(77)
    os.makedirs(os.path.join(work, "home"))
    with open(os.path.join(work, "prog.asm"), "w") as f:
        f.write(' incbin "data.bin"\n db 1\n')
    with open(os.path.join(work, "data.bin"), "wb") as f:
        f.write(b"\x3e\x01")
    for disc in ("x.dsk", "ro.dsk"):
        subprocess.run(["dskform", "-type", "edsk", "-format", "cpcdata", disc], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(os.path.join(work, "ro.dsk"), 0o444)

    traced("belvora-asm", [ASM, "prog.asm", "--bin", "out.bin"], {"prog.asm", "data.bin"})
    traced("belvora-disasm", [DISASM, "data.bin"], {"data.bin"})
    traced("belvora-headless", [HEADLESS, "--firmware", FIRMWARE, "--frames", "5", "--realtime", "--disc-a", "x.dsk",
                                "--png", "out.png"], {"BIOS_6128.bin", "x.dsk"})
    if os.environ.get("DISPLAY"):
        # The quit signals' pipe is the last thing the window makes before its event loop.
        traced("belvora (the window)", [BELVORA], set(), until=r"pipe2\(\[\d+, \d+\], O_NONBLOCK\|O_CLOEXEC\)")
    else:
        print("skip the window: no X display")

    r = subprocess.run(closed([HEADLESS, "--firmware", FIRMWARE, "--disc-a", "x.dsk", "--disc-b", "ro.dsk", "--frames",
                               "400", "--realtime", "--type", 'SAVE"A"\\n'], ">&- 2>&-"), cwd=work, timeout=300)
    listing = subprocess.run(["cpmls", "-f", "cpcdata", "x.dsk"], cwd=work, capture_output=True, text=True).stdout
    if r.returncode != 0 or "a.bas" not in listing.split():
        fail(f"SAVE with the descriptors closed: exit {r.returncode}, the disc holds {listing.split()}")
    else:
        print("ok   SAVE in real time with the descriptors closed")
finally:
    shutil.rmtree(work, ignore_errors=True)
if not failed:
    print("all passed")
sys.exit(1 if failed else 0)
