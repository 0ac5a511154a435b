# bench/parse_thru.py: the twin of parse_thru.zyl; each parse is a walk with str.find.
import os

n = int(300000 * float(os.environ.get("BENCH_SCALE", "1.0")))
text = "".join(f"{i},field value,{i * 7}\n" for i in range(1, n + 1))


def thru_in_turn(t, targets):
    """Whether `any [thru a thru b ...]` over [t] ends at its end: the targets found in turn
    until one is missing."""
    p = 0
    while True:
        q = p
        for target in targets:
            q = t.find(target, q)
            if q < 0:
                return p == len(t)
            q += 1
        p = q


fields = 0
lines = 0
for _ in range(4):
    fields += thru_in_turn(text, (",", "\n"))
    lines += thru_in_turn(text, ("\n",))
print(len(text), fields, lines)
