#!/usr/bin/env python3
# tests/memory_limits.py: `zyl` under an address-space limit (ulimit -v), fed images whose
# headers claim more pixels than a value may hold, files and programs' output without end,
# and files past the value cap: each is refused with an error that `try` catches, and the
# script goes on. So is a loop that fills memory with small values, twice in a row, under
# 200 MB; with --large, under 1 GB instead (some seconds a case).
#
#   memory_limits.py ZYL [--large]
import os
import resource
import struct
import subprocess
import sys
import tempfile
import zlib

ZYL = None


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_1bit(width, height):
    """A legal 1-bit greyscale PNG of all-black rows: half a megabyte for 65535 x 65535."""
    row = bytes(1 + (width + 7) // 8)
    z = zlib.compressobj(9)
    parts, left = [], height
    while left:
        n = min(left, 1024)
        parts.append(z.compress(row * n))
        left -= n
    parts.append(z.flush())
    ihdr = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b"")


def gif_screen(width, height):
    """A GIF whose logical screen is [width] x [height], holding one 1x1 frame."""
    screen = b"GIF89a" + struct.pack("<HH", width, height) + bytes([0x80, 0, 0]) + bytes([0, 0, 0, 255, 255, 255])
    frame = b"," + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00" + b"\x02\x02\x44\x01\x00"
    return screen + frame + b";"


def progressive_jpeg_header(side):
    """A progressive grey JPEG of [side] x [side] up to its first scan's header: the decoder
    sets aside every coefficient (side * side * 2 bytes) before it reads a scan."""
    sof = struct.pack(">HBHHB", 11, 8, side, side, 1) + bytes([1, 0x11, 0])
    sos = struct.pack(">HB", 8, 1) + bytes([1, 0, 0, 0, 0])
    return b"\xff\xd8\xff\xc2" + sof + b"\xff\xda" + sos + bytes(16) + b"\xff\xd9"


def baseline_grey_jpeg(width, height, scan):
    """A baseline grey JPEG of [width] x [height] whose entropy-coded data are [scan]: one
    Huffman code of one bit each for DC and AC, so each zero bit pair is a flat 8x8 block."""
    def segment(marker, body):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    one_code = bytes([1]) + bytes(15) + b"\x00"
    return (b"\xff\xd8" + segment(0xDB, b"\x00" + bytes([1]) * 64)
            + segment(0xC0, struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0]))
            + segment(0xC4, b"\x00" + one_code + b"\x10" + one_code)
            + segment(0xDA, bytes([1, 1, 0, 0, 63, 0])) + scan + b"\xff\xd9")


def bmp_header(width, height):
    """The 54 bytes before the pixels of a 32-bit BMP of [width] x [height]."""
    pixels = width * height * 4
    return (b"BM" + struct.pack("<IHHI", 54 + pixels, 0, 0, 54)
            + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, pixels, 2835, 2835, 0, 0))


# (name, address-space limit in KB, script body, what it prints). Every script ends by
# printing "goes on": the error was caught and the script went on. zyl starts under a limit of
# 1,000,000 KB, which the JPEG's 1 GB of coefficients cannot fit in.
CASES = [
    ("a 35-byte GIF whose screen is 65535x65535, loaded from its file", 8000000,
     'e: try [load %screen.gif] print [e/type e/id]', "internal no-memory"),
    ("the same GIF's bytes decoded", 8000000,
     'e: try [system/codecs/gif/decode read/binary %screen.gif] print [e/type e/id]', "internal no-memory"),
    ("a GIF screen of 40000x20000: 3.2 GB of pixels, past the cap though not past the limit", 8000000,
     'e: try [system/codecs/gif/decode read/binary %wide.gif] print [e/type e/id]', "internal no-memory"),
    ("a legal 1-bit 65535x65535 PNG of half a megabyte", 8000000,
     'e: try [load %huge.png] print [e/type e/id]', "internal no-memory"),
    ("a BMP header of 30000x30000", 8000000,
     'e: try [system/codecs/bmp/decode read/binary %header.bmp] print [e/type e/id]', "internal no-memory"),
    ("the JPEG library's own allocation refused: memory, not a bad file", 1000000,
     'e: try [load %progressive.jpg] print [e/type e/id]', "internal no-memory"),
    ("a JPEG of 23170x23170 whose scan ends after 64 blocks: bad data, its rows never held", 1000000,
     'e: try [load %short.jpg] print [e/type e/id]', "access cannot-open"),
    ("its bytes decoded", 1000000,
     'e: try [system/codecs/jpeg/decode read/binary %short.jpg] print [e/type e/id]', "access bad-media"),
    ("the same JPEG at 16x16, whose data hold its 4 blocks, loads", 1000000,
     'print [length? i: load %whole.jpg i/256]', "256 128.128.128.0"),
    ("make image! past the pixel budget", 8000000,
     'e: try [make image! 40000x20000] print [e/type e/id]', "internal no-memory"),
    ("an image within the budget still loads, its length its pixel count", 8000000,
     'print length? load %small.gif', "1200000"),
    ("read of /dev/zero ends in an error, not the process", 4000000,
     'print error? try [read %/dev/zero]', "true"),
    ("read/binary of /dev/zero", 4000000,
     'print error? try [read/binary %/dev/zero]', "true"),
    ("call/output of a program that writes without end", 4000000,
     'out: copy #{} print error? try [call/output "cat /dev/zero" out]', "true"),
    ("load of a link to /dev/zero", 8000000,
     'print error? try [load %zero-link]', "true"),
    ("load of an image file of 2 GB (sparse)", 8000000,
     'e: try [load %big.bmp] print [e/type e/id]', "internal limit-hit"),
    ("read of the same file", 8000000,
     'e: try [read/binary %big.bmp] print [e/type e/id]', "internal limit-hit"),
]


# Loops that fill memory with small values, each into [b]: (name, loop).
FILLS = [
    ("strings", 'b: copy [] forever [append b copy "abc"]'),
    ("objects", 'b: copy [] forever [append b make object! [a: 1]]'),
    ("blocks", 'b: copy [] forever [append/only b make block! 4]'),
    ("a map of strings", 'b: make map! [] i: 0 forever [i: i + 1 put b form i "abc"]'),
    ("a growing hash!", 'b: make hash! [] i: 0 forever [i: i + 1 append b form i]'),
]
# A fill caught, its data let go and the memory used again, then a second fill caught as well.
FILL_SCRIPT = """Zyl []
r: try [%(fill)s] print mold reduce [r/type r/id]
print 42
b: none
c: copy [] loop 100000 [append c copy "abc"] print length? c
c: none
r: try [%(fill)s] print mold reduce [r/type r/id]
print "goes on"
"""
FILL_OUTPUT = "[internal no-memory]\n42\n100000\n[internal no-memory]\ngoes on\n"
# The console: a fill caught, then one that is not while the first one's data are still held
# (reported, the session goes on), then both let go and the memory used again.
CONSOLE_FILL = """r: try [b: copy [] forever [append b copy "abc"]] print mold reduce [r/type r/id] print 42
x: copy [] forever [append x copy "abc"]
print 43
b: x: none
c: copy [] loop 100000 [append c copy "abc"] print length? c
"""
CONSOLE_OUTPUT = ("[internal no-memory]\n42\n*** Internal Error: out of memory\n*** Where: copy\n"
                  "*** Near : append x copy \"abc\" \n\n43\n== none\n100000\n")


def limited(kb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return apply


def run(args, folder, kb, stdin=None):
    """Runs zyl with [args] in [folder] under a limit of [kb]: its status and output."""
    try:
        r = subprocess.run([ZYL] + args, cwd=folder, input=stdin, capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, HOME=folder), preexec_fn=limited(kb))
        return r.returncode, r.stdout
    except subprocess.TimeoutExpired:
        return "timeout", ""


def fill_cases(kb):
    """The fills under a limit of [kb], as scripts and in the console: the count of failures."""
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "fill.zyl")
        for name, fill in FILLS:
            with open(script, "w") as f:
                f.write(FILL_SCRIPT % {"fill": fill})
            got = run([script], folder, kb)
            if got != (0, FILL_OUTPUT):
                failed += 1
                print("FAIL %s under %d KB: status %s, output %r" % (name, kb, got[0], got[1]))
        status, out = run([], folder, kb, CONSOLE_FILL)
        if status != 0 or not out.endswith(CONSOLE_OUTPUT):
            failed += 1
            print("FAIL the console under %d KB: status %s, output %r" % (kb, status, out))
    return failed, len(FILLS) + 1


def main():
    global ZYL
    ZYL = os.path.abspath(sys.argv[1])
    with open(ZYL, "rb") as f:
        if b"__asan_init" in f.read():
            print("skipped: the address sanitizer's shadow memory does not fit under ulimit -v")
            return 0
    if sys.argv[2:] == ["--large"]:
        failed, count = fill_cases(1000000)
        print("%d passed, %d failed" % (count - failed, failed))
        return 1 if failed else 0
    failed, count = fill_cases(200000)
    with tempfile.TemporaryDirectory() as folder:
        files = {
            "screen.gif": gif_screen(65535, 65535),
            "wide.gif": gif_screen(40000, 20000),
            "small.gif": gif_screen(1200, 1000),
            "huge.png": png_1bit(65535, 65535),
            "progressive.jpg": progressive_jpeg_header(23000),
            "header.bmp": bmp_header(30000, 30000) + bytes(64),
            "short.jpg": baseline_grey_jpeg(23170, 23170, bytes(16)),
            "whole.jpg": baseline_grey_jpeg(16, 16, bytes(1)),
        }
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        assert len(files["screen.gif"]) == 35, len(files["screen.gif"])
        with open(os.path.join(folder, "big.bmp"), "wb") as f:
            f.write(bmp_header(16384, 32767))
            f.truncate(2 << 30)
        os.symlink("/dev/zero", os.path.join(folder, "zero-link"))
        for name, kb, body, want in CASES:
            script = os.path.join(folder, "case.zyl")
            with open(script, "w") as f:
                f.write("Zyl []\n%s\nprint \"goes on\"\n" % body)
            got = run([script], folder, kb)
            if got != (0, want + "\ngoes on\n"):
                failed += 1
                print("FAIL %s: status %s, output %r" % (name, got[0], got[1]))
    count += len(CASES)
    print("%d passed, %d failed" % (count - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
