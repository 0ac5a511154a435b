-- bench/block_insert.lua: the twin of block_insert.zyl.
-- Lua's table.insert shifts a table's values one by one, so this twin runs far longer than the others.
n = math.floor(40000 * tonumber(os.getenv("BENCH_SCALE") or "1.0"))
b = {}
for i = 1, n do
    table.insert(b, 1, i)
    table.insert(b, i, i) -- the middle: the table holds 2i - 1 values here
end
total = 0
for i = 1, n do
    total = total + b[1]
    table.remove(b, 1)
end
print(#b .. " " .. total .. " " .. b[1] .. " " .. b[#b])
