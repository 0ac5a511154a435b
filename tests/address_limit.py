#!/usr/bin/env python3
# tests/address_limit.py: zyl under an address-space limit (ulimit -v), as shared hosts and CI
# runners set it: ordinary scripts run under 1,000,000 KB and 3,000,000 KB, an allocation past
# the limit is an error that `try` catches; a limit too small to start with gives the
# out-of-memory report and its status, never a silent end.
#
#   address_limit.py ZYL
import os
import resource
import subprocess
import sys
import tempfile

SCRIPT = r"""Zyl []
b: copy [] repeat i 100000 [append b reduce [i form i]]
m: make map! [] repeat i 10000 [put m i i * i]
s: copy "" repeat i 100000 [append s "abc"]
fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]
words: parse "a b c" [collect [some [keep to [" " | end] opt " "]]]
deep: load rejoin [append/dup copy "" "[" 2000 append/dup copy "" "]" 2000]
e: try [make binary! 1500000000]
print [length? b select m 100 length? s fib 20 length? words either error? e [e/id]["made"]]
"""
# A 1.5 GB binary fits under 3 GB, not under 1 GB.
EXPECTED = {1000000: "200000 10000 300000 6765 3 no-memory", 3000000: "200000 10000 300000 6765 3 made"}


def limited(kb):
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (kb * 1024, kb * 1024))
    return set_limit


def run(zyl, kb, args, home, stdin=b""):
    p = subprocess.run([zyl] + args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       preexec_fn=limited(kb), timeout=120, env=dict(os.environ, HOME=home))
    return p.returncode, p.stdout.decode("utf-8", "replace")


def main():
    zyl = sys.argv[1]
    with open(zyl, "rb") as f:
        if b"__asan_init" in f.read():
            print("skipped: the address sanitizer's shadow memory does not fit under ulimit -v")
            return 0
    failed = 0
    with tempfile.TemporaryDirectory(prefix="zyl-limit-") as folder:
        script = os.path.join(folder, "ordinary.zyl")
        with open(script, "w") as f:
            f.write(SCRIPT)
        for kb, expected in EXPECTED.items():
            status, out = run(zyl, kb, [script], folder)
            if status != 0 or out.strip() != expected:
                failed += 1
                print(f"ulimit -v {kb}: status {status}, output {out!r}")
        # Limits from where the program cannot even be loaded up to where it starts: once zyl
        # itself runs, it either starts or says that memory is short, with its status.
        reported = False
        for mb in range(8, 48):
            status, out = run(zyl, mb * 1024, [], folder, b"print 6 * 7\n")
            if "Runtime Error 94: out of memory" in out and status == 94:
                reported = True
            elif reported and not (status == 0 and "42" in out):
                failed += 1
                print(f"ulimit -v {mb} MB: status {status}, output {out!r}")
        if not reported:
            failed += 1
            print("no limit gave the out-of-memory report at start")
    return 1 if failed else 0


sys.exit(main())
