#!/usr/bin/env python3
# tests/decompress_memory.py: `decompress` holds its output once. Each method's data of a few
# hundred megabytes, with and without a size to start from, is decompressed by a child `zyl`
# whose peak resident memory (ru_maxrss), less that of a child that only reads the data, must
# stay near the output's size, not twice it.
#
#   decompress_memory.py ZYL
import os
import struct
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peak_memory import measured  # noqa: E402

SIZE = 128 << 20  # the output of every case
SLACK = 1.25      # peak over the reading child's, as a share of SIZE


def deflated(wbits, members=1):
    """SIZE zero bytes as raw deflate (wbits -15), zlib (15) or gzip (31) in [members] members."""
    chunk, parts = bytes(1 << 20), []
    for _ in range(members):
        z = zlib.compressobj(9, zlib.DEFLATED, wbits)
        parts += [z.compress(chunk) for _ in range(SIZE // members // len(chunk))] + [z.flush()]
    return b"".join(parts)


def zstd_frame(declared):
    """SIZE bytes of 'z' in one zstd frame of RLE blocks in a 128 KB window, its content size
    declared or not."""
    block = 128 << 10
    header = struct.pack("<IBB", 0xFD2FB528, 0x80 if declared else 0x00, 7 << 3)
    if declared:
        header += struct.pack("<I", SIZE)
    count = SIZE // block
    blocks = [struct.pack("<I", (block << 3 | 1 << 1 | (i == count - 1)))[:3] + b"z" for i in range(count)]
    return header + b"".join(blocks)


# (name, file, what the script evaluates with the data in `p`)
CASES = [
    ("deflate", "zeros.deflate", "decompress p 'deflate"),
    ("zlib", "zeros.zlib", "decompress p 'zlib"),
    ("zlib with a small /size", "zeros.zlib", "decompress/size p 'zlib 1000000"),
    ("gzip", "zeros.gz", "decompress p 'gzip"),
    ("gzip of two members", "zeros2.gz", "decompress p 'gzip"),
    ("zstd with a declared size", "sized.zst", "decompress p 'zstd"),
    ("zstd without one", "unsized.zst", "decompress p 'zstd"),
]


def peak_kb(zyl, folder, body):
    """The peak resident kilobytes of a child running [body] on `p`, and its last line."""
    script = os.path.join(folder, "case.zyl")
    with open(script, "w") as f:
        f.write("Zyl []\np: read/binary to-file system/options/args/1\n%s\n" % body)
    status, out, peak = measured([zyl, script, os.path.join(folder, "data")])
    return peak, status, out.strip().split("\n")[-1]


def main():
    zyl = os.path.abspath(sys.argv[1])
    with open(zyl, "rb") as f:
        if b"__asan_init" in f.read():
            print("skipped: the address sanitizer's own memory hides the output's")
            return 0
    files = {
        "zeros.deflate": deflated(-15), "zeros.zlib": deflated(15), "zeros.gz": deflated(31),
        "zeros2.gz": deflated(31, 2), "sized.zst": zstd_frame(True), "unsized.zst": zstd_frame(False),
    }
    failed = 0
    bases = {}
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "data")
        for name, file, body in CASES:
            with open(data, "wb") as f:
                f.write(files[file])
            if file not in bases:
                bases[file] = peak_kb(zyl, folder, "print length? p")[0]
            base = bases[file]
            peak, status, last = peak_kb(zyl, folder, "print length? " + body)
            share = (peak - base) * 1024 / SIZE
            if status != 0 or last != str(SIZE) or share > SLACK:
                failed += 1
                print("FAIL %s: status %d, %r, peak %.2f times the output" % (name, status, last, share))
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
