# bench/map_block.py: the twin of map_block.zyl.
import os

scale = float(os.environ.get("BENCH_SCALE", "1.0"))


def inc(x):
    return x + 1


def map_block(f, b):
    r = []
    for v in b:
        r.append(f(v))
    return r


def twice(f, x):
    return f(f(x))


b = []
for i in range(1, 1001):
    b.append(i)
total = 0
for _ in range(int(2000 * scale)):
    total = total + map_block(inc, b)[-1]
n = 0
for _ in range(int(1500000 * scale)):
    n = twice(inc, n)
print(total, n)
