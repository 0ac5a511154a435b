# bench/parse_thru.py: the twin of parse_thru.zyl; each parse is a walk with str.find.
import os

n = int(300000 * float(os.environ.get("BENCH_SCALE", "1.0")))
text = "".join(f"{i},field value,{i * 7}\n" for i in range(1, n + 1))


def thru_comma_newline(t):
    p = 0
    while True:
        q = t.find(",", p)
        if q < 0:
            break
        r = t.find("\n", q + 1)
        if r < 0:
            break
        p = r + 1
    return p == len(t)


def thru_newline(t):
    p = 0
    while True:
        r = t.find("\n", p)
        if r < 0:
            break
        p = r + 1
    return p == len(t)


fields = 0
lines = 0
for _ in range(4):
    fields += thru_comma_newline(text)
    lines += thru_newline(text)
print(len(text), fields, lines)
