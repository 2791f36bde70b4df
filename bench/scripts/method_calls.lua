local V = {} V.__index = V
function V.new(x, y) return setmetatable({x = x, y = y}, V) end
function V:move(dx, dy) self.x = (self.x + dx) % 128 self.y = (self.y + dy) % 128 return self end
function V:sum() return self.x + self.y end
local objs = {} for i = 1, 100 do objs[i] = V.new(i, i * 2) end
local s = 0
for r = 1, 30000 do for i = 1, 100 do local o = objs[i] o:move(1, 2) s = (s + o:sum()) % 30000 end end
emit(s)
