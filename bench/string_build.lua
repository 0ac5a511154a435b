-- bench/string_build.lua: the twin of string_build.zyl; Lua's strings are immutable, so the
-- pieces go into a table joined at the end, its own way of building one.
n = math.floor(1000000 * tonumber(os.getenv("BENCH_SCALE") or "1.0"))
t = {}
for i = 1, n do
    t[#t + 1] = "row "
    t[#t + 1] = tostring(i)
    t[#t + 1] = ": ok;"
end
s = table.concat(t)
print(#s .. " " .. s:sub(1001, 1020))
