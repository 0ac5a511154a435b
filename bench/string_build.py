# bench/string_build.py: the twin of string_build.zyl; `s += ...` on a global copies the whole
# string each time in CPython 3.11, so the pieces go into a list joined at the end.
import os

n = int(1000000 * float(os.environ.get("BENCH_SCALE", "1.0")))
t = []
for i in range(1, n + 1):
    t.append("row ")
    t.append(str(i))
    t.append(": ok;")
s = "".join(t)
print(len(s), s[1000:1020])
