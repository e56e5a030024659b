#!/usr/bin/env python3
"""Makes a snapshot of a machine that runs through prefixes from one belvora-headless saved:
its RAM filled with a byte pattern, PC at 0 and both ROMs off, and the tool's own chunk left
off, so that the machine is restored from the header alone.

usage: prefix_snapshot.py IN OUT PATTERN   (PATTERN in hexadecimal: DD, FD, DDFDFD ...)
"""
import sys

HEADER = 0x100
PC, MODE_ROM, DUMP_KB = 0x23, 0x40, 0x6B


def main():
    source, target, pattern = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
    f = bytearray(open(source, "rb").read())
    dump = (f[DUMP_KB] | f[DUMP_KB + 1] << 8) * 1024
    if f[:8] != b"MV - SNA" or dump == 0 or len(f) < HEADER + dump:
        sys.exit(f"{source}: not a snapshot with a memory dump")
    del f[HEADER + dump:]  # the chunk
    f[HEADER:] = (pattern * (dump // len(pattern) + 1))[:dump]
    f[PC:PC + 2] = bytes(2)
    f[MODE_ROM] |= 0x0C  # lower and upper ROM off
    open(target, "wb").write(f)


main()
