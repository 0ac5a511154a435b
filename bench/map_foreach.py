# bench/map_foreach.py: the twin of map_foreach.zyl; a loop over a dict's items().
import os

rounds = int(30 * float(os.environ.get("BENCH_SCALE", "1.0")))
m = {}
for i in range(1, 100001):
    m["key-" + str(i)] = i % 10
n = 0
for _ in range(rounds):
    for k, v in m.items():
        n = n + v
print(n)
