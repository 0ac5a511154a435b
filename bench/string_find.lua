-- bench/string_find.lua: the twin of string_find.zyl (plain finds, no patterns).
n = math.floor(300000 * tonumber(os.getenv("BENCH_SCALE") or "1.0"))
t = {}
for i = 1, n do
    t[#t + 1] = "name="
    t[#t + 1] = "value"
    t[#t + 1] = (i % 7 == 0) and "#;" or ";"
end
s = table.concat(t)
fields = 0
marks = 0
for _ = 1, 3 do
    p = string.find(s, ";", 1, true)
    while p do
        fields = fields + 1
        p = string.find(s, ";", p + 1, true)
    end
    p = string.find(s, "=value#", 1, true)
    while p do
        marks = marks + 1
        p = string.find(s, "=value#", p + 1, true)
    end
end
print(#s .. " " .. fields .. " " .. marks)
