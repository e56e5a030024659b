#!/usr/bin/env python3
"""Snapshot files written and read by belvora-headless, checked from the file format.

    sna_files.py HEADLESS FIRMWARE_DIR WORK_DIR CASE

CASE is one of the functions named in CASES below.
"""
import os
import shutil
import struct
import subprocess
import sys

HEADLESS, FIRMWARE, WORK, CASE = sys.argv[1:5]
PROGRAM = r"10 N=N+1:LOCATE 1,1:PRINT N:GOTO 10\nRUN\n"


def headless(*args, firmware=FIRMWARE, limit=None):
    cmd = [HEADLESS, "--firmware", firmware, *args]
    if limit:
        cmd = ["prlimit", f"--fsize={limit}", *cmd]
    return subprocess.run(cmd, capture_output=True, text=True, cwd=WORK)


def must(*args, **kw):
    r = headless(*args, **kw)
    if r.returncode != 0:
        sys.exit(f"belvora-headless {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r


def read(name):
    with open(os.path.join(WORK, name), "rb") as f:
        return f.read()


def check(condition, what):
    if not condition:
        sys.exit("FAIL: " + what)


# Bytes of the chunk's machine fields after the beam: the CPU's INT line, 21 of the Gate
# Array, 6 of the PPI and the sound generator's bus, then the controller's own fields.
MACHINE_FIELDS = {0: 28 + 14, 1: 28 + 9, 2: 28, 3: 28 + 18, 4: 28 + 18}


# Then the monitor's free-running count, 4 bytes.
def payload_bytes(crtc):
    return 3 + (25 if crtc == 2 else 13) + 25 + MACHINE_FIELDS[crtc] + 4


def check_written(data, model, crtc, what):
    """Every field of a written file that does not depend on the machine's run."""
    dump = 128 if model == 2 else 64
    ram_end = 0x100 + dump * 1024
    state = 25 if crtc == 2 else 13
    payload = payload_bytes(crtc)
    check(len(data) == ram_end + 8 + payload, f"{what}: size {len(data)}, expected {ram_end + 8 + payload}")
    check(data[0:13] == b"MV - SNAPSHOT" and data[13:16] == bytes(3), f"{what}: identification")
    check(data[0x10] == 2, f"{what}: version {data[0x10]}")
    check(struct.unpack_from("<H", data, 0x6B)[0] == dump, f"{what}: dump size")
    check(data[0x6D] == model, f"{what}: machine type {data[0x6D]}")
    check(data[0x6E:0x100] == bytes(0x92), f"{what}: unused header bytes")
    check(data[0x1B] in (0, 1) and data[0x1C] in (0, 1), f"{what}: IFF bytes")
    check(data[0x2E] < 16, f"{what}: pen byte")
    check(all(b < 32 for b in data[0x2F:0x40]), f"{what}: inks")
    check(data[0x40] < 64 and data[0x41] < 64 and data[0x5A] < 16, f"{what}: masked bytes")
    r = data[0x43:0x55]
    check(r[10] == r[11] == r[16] == r[17] == 0 and r[12] < 64 and r[14] < 64, f"{what}: CRTC registers {r.hex()}")
    check(data[ram_end:ram_end + 4] == b"BVCR", f"{what}: no BVCR at {ram_end:#x}")
    check(struct.unpack_from("<I", data, ram_end + 4)[0] == payload, f"{what}: chunk length")
    p = data[ram_end + 8:]
    check(p[0] == 3 and p[1] == crtc, f"{what}: chunk version {p[0]}, CRTC type {p[1]}")
    line, column, done, margin, phase, ticks, lines = struct.unpack_from("<iiBiiii", p, 3 + state)
    check(column == phase >> 8 and done in (0, 1) and margin in (0, 24, 48, 72) and 280 <= lines <= 344
          and line >= 0 and ticks >= 0, f"{what}: beam fields")
    free_run = struct.unpack_from("<i", p, payload - 4)[0]
    check(1 <= free_run <= (lines + 85) * 1024, f"{what}: free-running count {free_run}")
    m = p[3 + state + 25:]
    int_line, raster_counter, screen_mode, pixel_index = m[0], m[1], m[12], m[16]
    video_address, forced, bdir, bc1 = struct.unpack_from("<H", m, 17)[0], m[21], m[26], m[27]
    check(int_line in (0, 1) and raster_counter < 52 and screen_mode < 4 and pixel_index < 16
          and video_address % 2 == 0 and forced in (0, 1, 2) and bdir in (0, 1) and bc1 in (0, 1),
          f"{what}: machine fields {m[:28].hex()}")


def header_after_reset():
    firmware464 = os.path.join(WORK, "firmware464")
    os.makedirs(firmware464, exist_ok=True)
    shutil.copy(os.path.join(FIRMWARE, "BIOS_464.bin"), firmware464)
    with open(os.path.join(firmware464, "BASIC_464.bin"), "wb") as f:
        f.write(bytes(16384))   # never runs: the snapshot is taken at the reset
    rows = [
        ("6128", [], {}, 2, 0, 131423),
        ("6128, CRTC type 2", ["--crtc", "2"], {}, 2, 2, 131421),
        ("6128 with the 512 KB expansion", ["--ram512k"], {}, 2, 0, 131423),
        ("464", ["--model", "464"], {"firmware": firmware464}, 0, 0, 65887),
    ]
    for name, args, kw, model, crtc, size in rows:
        must("--frames", "0", *args, "--save-snapshot", "reset.sna", **kw)
        data = read("reset.sna")
        check(len(data) == size, f"{name}: {len(data)} bytes, expected {size}")
        check_written(data, model, crtc, name)
        ram_end = len(data) - (8 + payload_bytes(crtc))
        check(data[0x59] == 0x9B, f"{name}: PPI control {data[0x59]:#x}")
        check(data[0x6B:0x6D] == (b"\x80\x00" if model == 2 else b"\x40\x00"), f"{name}: dump size bytes")
        check(ram_end == (0x20100 if model == 2 else 0x10100), f"{name}: chunk at {ram_end:#x}")
        check(data[ram_end + 4] == (0x55 if crtc == 2 else 0x57), f"{name}: chunk length byte")


def saved_as_loaded():
    must("--frames", "0", "--save-snapshot", "a.sna")
    must("--snapshot", "a.sna", "--frames", "0", "--save-snapshot", "b.sna")
    check(read("a.sna") == read("b.sna"), "a snapshot of the reset does not save back as loaded")
    for crtc in ("0", "1", "2", "3"):
        must("--crtc", crtc, "--frames", "400", "--type", PROGRAM, "--save-snapshot", "c.sna")
        must("--crtc", crtc, "--snapshot", "c.sna", "--frames", "0", "--save-snapshot", "d.sna")
        check(read("c.sna") == read("d.sna"), f"type {crtc}: a running machine does not save back as loaded")
        check_written(read("c.sna"), 2, int(crtc), f"type {crtc} running")
        must("--crtc", crtc, "--snapshot", "c.sna", "--frames", "50", "--save-snapshot", "e.sna")
        must("--crtc", crtc, "--snapshot", "c.sna", "--frames", "50", "--save-snapshot", "f.sna")
        check(read("e.sna") == read("f.sna"), f"type {crtc}: 50 frames from one snapshot differ between runs")
        check(read("e.sna") != read("c.sna"), f"type {crtc}: 50 frames changed nothing")


def restore_order():
    """A file of another program with distinct values everywhere comes back as saved, after
    the masks of the format and with port B as the machine reads it."""
    h = bytearray(0x100)
    h[0:8] = b"MV - SNA"
    h[0x0D:0x10] = b"\x01\x02\x03"
    h[0x10] = 2
    words = [0x1234, 0x5678, 0x9ABC, 0xDEF0]                      # AF BC DE HL
    struct.pack_into("<4H", h, 0x11, *words)
    h[0x19], h[0x1A], h[0x1B], h[0x1C] = 0x5D, 0x3F, 0x01, 0xFE     # R I IFF1 IFF2
    struct.pack_into("<4H", h, 0x1D, 0x1357, 0x2468, 0xBF00, 0x4321)   # IX IY SP PC
    h[0x25] = 2
    struct.pack_into("<4H", h, 0x26, 0x0F1E, 0x2D3C, 0x4B5A, 0x6978)   # AF' BC' DE' HL'
    h[0x2E] = 0x07
    for pen in range(17):
        h[0x2F + pen] = 0xE0 | (3 * pen + 1) & 0x1F
    h[0x40], h[0x41] = 0xCD, 0xFA          # mode 1, ROMs off, interrupts left alone; RAM 0x3A
    h[0x42] = 0x2C
    crtc = [0x3F, 0x28, 0x2E, 0x8E, 0xA6, 0xE3, 0x99, 0x9E, 0x03, 0xE7, 0x55, 0x66, 0xF0, 0x11, 0xD2, 0x34, 0x77, 0x88]
    h[0x43:0x55] = bytes(crtc)
    h[0x55] = 0x07
    h[0x56:0x5A] = bytes([0x5A, 0x12, 0x2C, 0x82])   # ports A B C, control
    h[0x5A] = 0xFB
    psg = [0x10 + 13 * r & 0xFF for r in range(16)]
    h[0x5B:0x6B] = bytes(psg)
    struct.pack_into("<H", h, 0x6B, 128)
    h[0x6D] = 2
    h[0x6E:0x100] = bytes(range(0x92))
    ram = bytes((i * 7 + (i >> 14)) & 0xFF for i in range(128 * 1024))
    with open(os.path.join(WORK, "made.sna"), "wb") as f:
        f.write(bytes(h) + ram)

    must("--snapshot", "made.sna", "--frames", "0", "--save-snapshot", "back.sna")
    back = read("back.sna")
    check_written(back, 2, 0, "restored file")

    want = bytearray(h)
    want[0:16] = b"MV - SNAPSHOT\0\0\0"
    want[0x1C] = 0
    for i in range(0x2F, 0x40):
        want[i] &= 0x1F
    want[0x40] &= 0x3F
    want[0x41] &= 0x3F
    masks = [0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x1F, 0x7F, 0x7F, 0xFF, 0x1F, 0, 0, 0x3F, 0xFF, 0x3F, 0xFF, 0, 0]
    want[0x43:0x55] = bytes(v & m for v, m in zip(crtc, masks))
    want[0x57] = 0x3E      # tape level 0, VSYNC 0, the links
    want[0x5A] &= 0x0F
    want[0x6E:0x100] = bytes(0x92)
    names = {0x11: "CPU", 0x2E: "Gate Array", 0x42: "CRTC", 0x55: "ROM", 0x56: "PPI", 0x5A: "sound generator",
             0x6B: "dump"}
    for i in range(0x100):
        if back[i] != want[i]:
            part = names[max(k for k in names if k <= i)] if i >= 0x11 else "identification"
            sys.exit(f"FAIL: header byte {i:#04x} ({part}) is {back[i]:#04x}, expected {want[i]:#04x}")
    check(back[0x100:0x100 + len(ram)] == ram, "RAM")


def failed_write_keeps_old_file():
    must("--frames", "0", "--save-snapshot", "old.sna")
    old = read("old.sna")
    keep = os.path.join(WORK, "keep")
    shutil.rmtree(keep, ignore_errors=True)
    os.makedirs(keep)
    shutil.copy(os.path.join(WORK, "old.sna"), keep)
    r = headless("--frames", "20", "--save-snapshot", "keep/old.sna", limit=100000)
    check(r.returncode == 1, f"exit code {r.returncode} under a file-size limit")
    check("Could not write old.sna." in r.stderr, f"message: {r.stderr!r}")
    check(os.listdir(keep) == ["old.sna"], f"left behind: {os.listdir(keep)}")
    check(read("keep/old.sna") == old, "the old snapshot was changed")


def bad_input():
    with open(os.path.join(WORK, "short.sna"), "wb") as f:
        f.write(b"MV - SNA" + bytes(247))
    with open(os.path.join(WORK, "wrongid.sna"), "wb") as f:
        f.write(b"MV - SNB" + bytes(65536 + 248))
    with open(os.path.join(WORK, "huge.sna"), "wb") as f:
        f.write(b"MV - SNA" + bytes(16 * 1024 * 1024 - 7))
    nodump = bytearray(b"MV - SNA" + bytes(248))
    nodump[0x10] = 2
    with open(os.path.join(WORK, "nodump.sna"), "wb") as f:
        f.write(nodump)
    rows = [
        ("short.sna", "short.sna is not a valid .SNA snapshot."),
        ("wrongid.sna", "wrongid.sna is not a valid .SNA snapshot."),
        ("huge.sna", "huge.sna is not a valid .SNA snapshot."),
        ("missing.sna", "Could not open missing.sna."),
        ("nodump.sna", "Failed to load nodump.sna."),
    ]
    for name, message in rows:
        r = headless("--snapshot", name, "--frames", "1")
        check(r.returncode == 1 and message in r.stderr, f"{name}: {r.returncode} {r.stderr!r}")


CASES = {f.__name__: f for f in (header_after_reset, saved_as_loaded, restore_order, failed_write_keeps_old_file,
                                 bad_input)}

os.makedirs(WORK, exist_ok=True)
CASES[CASE]()
print("PASS")
