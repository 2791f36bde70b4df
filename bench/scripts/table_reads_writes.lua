local t = {}
for i = 1, 1000 do t[i] = i end
local s = 0
for r = 1, 5000 do for i = 1, 1000 do t[i] = (t[i] + r) % 1000 s = (s + t[i] + i) % 30000 end end
local h = {x = 1, y = 2, z = 3}
for r = 1, 150 do for i = 1, 10000 do h.x = h.y + h.z h.y = (h.x + 1) % 100 end end
emit(s, h.x)
