#!/usr/bin/env python3
"""Prints how often each byte value occurs in x86-64 machine code, in parts per million, as
the C++ table engine/pattern_anchors.cpp holds. The code measured is the .text of every
Windows-ABI DLL given (default: Debian's Wine x86_64-windows DLLs)."""
import collections
import glob
import struct
import sys

paths = sys.argv[1:] or sorted(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll"))
counts = collections.Counter()
total = 0
files = 0
for path in paths:
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        continue
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        continue
    sections, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    for i in range(sections):
        header = table + 40 * i
        if data[header:header + 8].rstrip(b"\0") != b".text":
            continue
        virtual_size, _, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
        code = data[raw_offset:raw_offset + min(virtual_size, raw_size)]
        counts.update(code)
        total += len(code)
        files += 1
if total == 0:
    sys.exit("no .text found")
print(f"// {files} .text sections, {total} bytes")
ppm = [round(counts[b] * 1_000_000 / total) for b in range(256)]
for row in range(0, 256, 16):
    print("    " + ", ".join(str(v) for v in ppm[row:row + 16]) + ",")
