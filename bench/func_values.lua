-- bench/func_values.lua: the twin of func_values.zyl.
fs = {function(x) return x + 1 end, function(x) return x - 1 end, function(x) return x + 2 end}
n = 0
for i = 1, 3000000 do
    f = fs[i % 3 + 1]
    n = f(n)
end
b = {}
for i = 1, 1000 do b[#b + 1] = i end
function twice(x) return x * 2 end
total = 0
for _ = 1, 900 do
    for _, v in ipairs(b) do total = total + twice(v) end
end
print(n + total)
