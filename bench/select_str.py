# bench/select_str.py: the twin of select_str.zyl; the keys sit in a list of their own, whose
# index finds the value in a list beside it.
import os

rounds = int(600 * float(os.environ.get("BENCH_SCALE", "1.0")))
names = []
values = []
keys = []
for i in range(1, 501):
    names.append("key-" + str(i))
    values.append(i)
    keys.append("key-" + str(i))
n = 0
for _ in range(rounds):
    for k in keys:
        n = n + values[names.index(k)]
print(n)
