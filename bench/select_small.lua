-- bench/select_small.lua: the twin of select_small.zyl.
b = {a = 1, b = 2, c = 3, d = 4}
o = {a = 1, b = 2, c = 3, d = 4}
n = 0
for i = 1, 4500000 do n = n + (b["c"]) + o["d"] end
print(n)
