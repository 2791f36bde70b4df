local co = cocreate(function(a) while true do a = yield((a * 3) % 997) end end)
local s = 0
for r = 1, 300 do for i = 1, 10000 do local ok, v = coresume(co, i % 1000) s = (s + v) % 30000 end end
emit(s)
