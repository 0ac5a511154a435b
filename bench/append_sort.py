# bench/append_sort.py: the twin of append_sort.zyl.
import os

n = int(2000000 * float(os.environ.get("BENCH_SCALE", "1.0")))
b = []
x = 1
for i in range(1, n + 1):
    x = (x * 1103 + 12345) % 1000003
    b.append(x)
b.sort()
print(len(b), b[0], b[-1], b[999])
