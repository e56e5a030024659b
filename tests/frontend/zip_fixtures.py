#!/usr/bin/env python3
"""Writes the odd ZIP archives the media tests read, made with Python's zipfile so that
they do not come from the code under test:
  evil.zip      a member named "../../evil.dsk"
  names.zip     members "", ".", ".." and "a/.." besides "ok.dsk"
  bomb.zip      300 MB of zeros as "big.dsk"
  liar.zip      the same member whose headers claim 1000 bytes
  crc.zip       a stored member with one data byte changed
  inflate.zip   a deflated member with its compressed stream broken
and, with the zip tool, tool.zip: a folder entry "sub/", "sub/game.dsk", "readme.txt",
"B.DSK" and "t.cdt" (their files are left in FOLDER/src).
usage: zip_fixtures.py FOLDER"""
import struct
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)
dsk = b"EXTENDED CPC DSK File\r\nDisk-Info\r\n" + bytes(256 - 34)


def plain(name, members, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(out / name, "w", method) as z:
        for member, data in members:
            z.writestr(zipfile.ZipInfo(member), data, compress_type=method)


plain("evil.zip", [("../../evil.dsk", dsk)])
plain("names.zip", [("", dsk), (".", dsk), ("..", dsk), ("a/..", dsk), ("ok.dsk", dsk)])

# 300 MB of zeros deflated, once, for two archives written by hand: the sizes lie at offset
# 22 of the local header and 24 of the central one.
comp = zlib.compressobj(9, zlib.DEFLATED, -15)
block = bytes(1 << 20)
parts = [comp.compress(block) for _ in range(300)]
data = b"".join(parts) + comp.flush()
crc = 0
for _ in range(300):
    crc = zlib.crc32(block, crc)


def member(file, name, size, crc):
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), size, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data), size,
                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    (out / file).write_bytes(local + data + central + end)


member("bomb.zip", b"big.dsk", 300 << 20, crc)
member("liar.zip", b"big.dsk", 1000, zlib.crc32(bytes(1000)))

plain("crc.zip", [("game.dsk", dsk)], zipfile.ZIP_STORED)
b = bytearray((out / "crc.zip").read_bytes())
b[30 + len("game.dsk") + 100] ^= 0xFF
(out / "crc.zip").write_bytes(b)

plain("inflate.zip", [("game.dsk", dsk + bytes(range(256)) * 64)])
b = bytearray((out / "inflate.zip").read_bytes())
start = 30 + len("game.dsk")
for i in range(start + 2, start + 40):
    b[i] = 0xFF
(out / "inflate.zip").write_bytes(b)

src = out / "src"
for name, data in [("sub/game.dsk", b"EXTENDED game"), ("B.DSK", b"EXTENDED b"), ("t.cdt", b"ZXTape!"),
                   ("readme.txt", b"hello")]:
    (src / name).parent.mkdir(parents=True, exist_ok=True)
    (src / name).write_bytes(data)
(out / "tool.zip").unlink(missing_ok=True)
subprocess.run(["zip", "-q", "../tool.zip", "sub/", "sub/game.dsk", "readme.txt", "B.DSK", "t.cdt"],
               cwd=src, check=True)
(out / "done").write_text("")
