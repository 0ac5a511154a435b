-- bench/map_str.lua: the twin of map_str.zyl; a table keyed by lower-cased text.
keys, upper = {}, {}
for i = 1, 200000 do
  k = "key-" .. i
  keys[#keys + 1] = k
  upper[#upper + 1] = string.upper(k)
end
m = {}
for _, k in ipairs(keys) do m[string.lower(k)] = #k end
n = 0
for _ = 1, 5 do
  for _, k in ipairs(upper) do n = n + m[string.lower(k)] end
end
print(n)
