-- bench/sort_strings.lua: the twin of sort_strings.zyl.
n = math.floor(100000 * tonumber(os.getenv("BENCH_SCALE") or "1.0"))
b = {}
x = 1
for i = 1, n do
    x = (x * 1103 + 12345) % 1000003
    b[#b + 1] = "item-" .. x
end
for _ = 1, 10 do
    c = table.move(b, 1, #b, 1, {})
    table.sort(c)
end
print(#c .. " " .. c[1] .. " " .. c[#c])
