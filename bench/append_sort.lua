-- bench/append_sort.lua: the twin of append_sort.zyl.
n = math.floor(2000000 * tonumber(os.getenv("BENCH_SCALE") or "1.0"))
b = {}
x = 1
for i = 1, n do
    x = (x * 1103 + 12345) % 1000003
    b[#b + 1] = x
end
table.sort(b)
print(#b .. " " .. b[1] .. " " .. b[#b] .. " " .. b[1000])
