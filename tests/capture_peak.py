#!/usr/bin/env python3
# tests/capture_peak.py: call/output holds a child's output once: the peak resident memory of
# a capture is near the output's size, for a binary! and for a string!, and a child that
# writes without end meets the value cap (limit-hit, its target as it was) under an
# address-space limit that holds the cap once but not twice (without the limit in a build with
# the address sanitizer). A read of a stream that has no size (a device, a pipe) into a
# binary! is held once too.
#
#   capture_peak.py ZYL
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peak_memory import measured  # noqa: E402

SIZE = 200000000  # bytes the bounded child writes
LIMIT_KB = 2600000


def run(zyl, folder, body, limit_kb=None):
    """Runs script [body] in [folder]: its exit status, output and peak resident KB."""
    script = os.path.join(folder, "case.zyl")
    with open(script, "w") as f:
        f.write("Zyl []\n%s\n" % body)
    return measured([zyl, script], limit_kb, cwd=folder)


def main():
    zyl = os.path.abspath(sys.argv[1])
    with open(zyl, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    failed = []
    with tempfile.TemporaryDirectory(prefix="zyl-capture-") as folder:
        _, _, base = run(zyl, folder, 'out: copy #{} call/output "head -c 2 /dev/zero" out')
        bodies = ['out: copy %s call/output "head -c %d /dev/zero" out print length? out' % (target, SIZE)
                  for target in ("#{}", '""')]
        bodies.append('print length? read/binary/part %%/dev/zero %d' % SIZE)
        for body in bodies:
            status, out, peak = run(zyl, folder, body)
            # The output once, and a tenth of it for what comes and goes beside; the address
            # sanitizer keeps freed blocks a while, so its peak says nothing here.
            over = peak - base > SIZE // 1024 * 11 // 10 and not sanitized
            if (status, out) != (0, "%d\n" % SIZE) or over:
                failed.append("%s: status %s, output %r, peak %d KB over %d KB at the start"
                              % (body, status, out, peak - base, base))
        # The address sanitizer's shadow memory does not fit under ulimit -v.
        body = 'out: copy #{} e: try [call/output "cat /dev/zero" out] print [e/type e/id length? out]'
        status, out, _ = run(zyl, folder, body, None if sanitized else LIMIT_KB)
        if (status, out) != (0, "internal limit-hit 0\n"):
            failed.append("without end: status %s, output %r" % (status, out))
        body = 'e: try [read/binary %/dev/zero] print [e/type e/id]'
        status, out, _ = run(zyl, folder, body, None if sanitized else LIMIT_KB)
        if (status, out) != (0, "internal limit-hit\n"):
            failed.append("a read without end: status %s, output %r" % (status, out))
    for f in failed:
        print("FAIL " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
