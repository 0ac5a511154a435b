# bench/string_find.py: the twin of string_find.zyl.
import os

n = int(300000 * float(os.environ.get("BENCH_SCALE", "1.0")))
t = []
for i in range(1, n + 1):
    t.append("name=")
    t.append("value")
    t.append("#;" if i % 7 == 0 else ";")
s = "".join(t)
fields = 0
marks = 0
for _ in range(3):
    p = s.find(";")
    while p >= 0:
        fields = fields + 1
        p = s.find(";", p + 1)
    p = s.find("=value#")
    while p >= 0:
        marks = marks + 1
        p = s.find("=value#", p + 1)
print(len(s), fields, marks)
