local function add(a, b) return (a + b) % 30000 end
local function pick(a, b, c) return c, b, a end
local function first(...) local a = ... return a end
local s = 0
for r = 1, 600 do for i = 1, 10000 do
  s = add(s, i % 2000)
  local x, y, z = pick(i, r, s)
  s = (x - y + z % 7 + 300 + first(y, x)) % 30000
end end
emit(s)
