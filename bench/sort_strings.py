# bench/sort_strings.py: the twin of sort_strings.zyl.
import os

n = int(100000 * float(os.environ.get("BENCH_SCALE", "1.0")))
b = []
x = 1
for i in range(1, n + 1):
    x = (x * 1103 + 12345) % 1000003
    b.append("item-" + str(x))
for _ in range(10):
    c = sorted(b)
print(len(c), c[0], c[-1])
