#!/usr/bin/env python3
# tests/redirected_input.py: the console and a script reading lines from a pipe, given exact
# bytes (a transcript's lines cannot carry a carriage return): what `ask`, `input` and
# `input-stdin` answer, and how source lines with CR LF ends run.
#
#   redirected_input.py ZYL
import os
import shutil
import subprocess
import sys
import tempfile

# (name, script or None for the console, input bytes, output: after the banner at the console)
CASES = [
    ("a carriage return before the line feed stays in the line", None,
     b's: ask "" ()\nhi\r\nprint [length? s  mold s]\n', '3 "hi^M"\n'),
    ("input-stdin, and a wide character before the carriage return", None,
     b's: input-stdin ()\n\xc3\xa9t\xc3\xa9\r\nprint [length? s  mold s]\n', '4 "\u00e9t\u00e9^M"\n'),
    ("every carriage return stays, one at the end of input too; then the end is none",
     'a: input  b: ask ""  c: ask ""  print mold reduce [a b c]\n',
     b'\r\r\nx\ry\r', '["^M^M" "x^My^M" none]\n'),
    ("source lines ended by CR LF run, a block left open goes on, q quits", None,
     b'print 1 + 1\r\nx: [1\r\n 2] ()\r\nprint length? x\r\n\r\nq\r\nprint "after"\n', "2\n2\n"),
    ("a bad binary or raw string ending a CR LF line is an error there, not an open input; an "
     "Escape before CR LF drops the input", None,
     b'b: #{0}\r\nprint 9\r\ns: %{a}%%\r\nprint 10\r\nb: #{00\r\n11}\r\nprint b\r\n'
     b'x: [1\r\n2\x1b\r\nprint 11\r\n',
     "*** Syntax Error: (line 1) invalid binary at #{0}\r\n*** Where: do\n9\n"
     "*** Syntax Error: (line 1) invalid string at %{a}%%\r\n*** Where: do\n10\n"
     "== #{0011}\n#{0011}\n(escape)\n11\n"),
]


def after_banner(out):
    lines = out.split("\n")
    if len(lines) < 3 or not lines[0].startswith("--== Zyl "):
        return None
    return "\n".join(lines[3:])


def main():
    zyl = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="zyl-home-")
    failed = 0
    try:
        env = dict(os.environ, HOME=home)
        script = os.path.join(home, "read.zyl")
        for name, source, data, wanted in CASES:
            args = [zyl]
            if source is not None:
                with open(script, "w") as f:
                    f.write("Zyl []\n" + source)
                args.append(script)
            p = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=60, env=env, cwd=home)
            out = p.stdout.decode("utf-8", "replace")
            got = out if source is not None else after_banner(out)
            if p.returncode != 0 or got != wanted:
                failed += 1
                print(f"{name}: status {p.returncode}, output {got!r} (expected {wanted!r})")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
