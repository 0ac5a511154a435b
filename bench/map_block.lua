-- bench/map_block.lua: the twin of map_block.zyl.
scale = tonumber(os.getenv("BENCH_SCALE") or "1.0")
function inc(x) return x + 1 end
function map_block(f, b)
    local r = {}
    for _, v in ipairs(b) do r[#r + 1] = f(v) end
    return r
end
function twice(f, x) return f(f(x)) end
b = {}
for i = 1, 1000 do b[#b + 1] = i end
total = 0
for _ = 1, math.floor(2000 * scale) do
    local r = map_block(inc, b)
    total = total + r[#r]
end
n = 0
for _ = 1, math.floor(1500000 * scale) do n = twice(inc, n) end
print(total .. " " .. n)
