# bench/block_insert.py: the twin of block_insert.zyl.
import os

n = int(40000 * float(os.environ.get("BENCH_SCALE", "1.0")))
b = []
for i in range(1, n + 1):
    b.insert(0, i)
    b.insert(i - 1, i)  # the middle: the list holds 2i - 1 values here
total = 0
for i in range(1, n + 1):
    total = total + b[0]
    del b[0]
print(len(b), total, b[0], b[-1])
