#!/usr/bin/env python3
"""Rewrites the up-case table of the exFAT volume in IMAGE so that LETTER folds to CAPITAL, as a
table written by another system may have it: names are then one where that table says so, not
where Unicode does. The table's checksum in its directory entry is made to match; the boot
region's checksum does not cover the table.

usage: exfat_upcase.py IMAGE LETTER CAPITAL"""
import struct
import sys

UPCASE_ENTRY = 0x82
IDENTITY_RUN = 0xFFFF  # in a compressed table: the next value counts characters mapped to themselves


def table_checksum(data):
    total = 0
    for byte in data:
        total = ((total >> 1) | ((total & 1) << 31)) + byte & 0xFFFFFFFF
    return total


def main():
    path, letter, capital = sys.argv[1], ord(sys.argv[2]), ord(sys.argv[3])
    with open(path, 'rb') as f:
        volume = bytearray(f.read())
    sector = 1 << volume[108]
    cluster = sector << volume[109]
    heap = struct.unpack_from('<I', volume, 88)[0] * sector
    root = heap + (struct.unpack_from('<I', volume, 96)[0] - 2) * cluster
    for entry in range(root, root + cluster, 32):
        if volume[entry] != UPCASE_ENTRY:
            continue
        first, length = struct.unpack_from('<IQ', volume, entry + 20)
        table = heap + (first - 2) * cluster
        # The letter's own value in the table, which a compressed table holds only outside its
        # identity runs.
        character, at = 0, table
        while at < table + length and character < letter:
            value = struct.unpack_from('<H', volume, at)[0]
            if value == IDENTITY_RUN:
                character += struct.unpack_from('<H', volume, at + 2)[0]
                at += 4
            else:
                character += 1
                at += 2
        if character != letter or struct.unpack_from('<H', volume, at)[0] == IDENTITY_RUN:
            sys.exit('the table maps %r to itself in a run: not rewritten' % chr(letter))
        struct.pack_into('<H', volume, at, capital)
        struct.pack_into('<I', volume, entry + 4, table_checksum(volume[table:table + length]))
        with open(path, 'wb') as f:
            f.write(volume)
        return
    sys.exit('no up-case table in the root folder')


main()
