local function make(k) local n = 0 return function(d) n = (n + d * k) % 1000 return n end end
local s = 0
for r = 1, 30000 do
  local fs = {} for i = 1, 20 do fs[i] = make(i) end
  for j = 1, 10 do for i = 1, 20 do s = (s + fs[i](j) + i) % 29989 end end
end
emit(s)
