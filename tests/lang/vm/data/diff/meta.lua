local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end
V.__sub = function(a, b) return setmetatable({x = a.x - b.x}, V) end
V.__mul = function(a, b) if type(b) == "number" then return setmetatable({x = a.x * b}, V) end return a.x * b.x end
V.__unm = function(a) return setmetatable({x = -a.x}, V) end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__concat = function(a, b)
  local ax = type(a) == "table" and a.x or a
  local bx = type(b) == "table" and b.x or b
  return "V" .. ax .. "|" .. bx
end
V.__len = function(a) return a.x * 10 end
V.__call = function(self, y) return self.x + y end
V.__tostring = function(a) return "V(" .. a.x .. ")" end
V.__mod = function(a, b) return "mod" end
V.__div = function(a, b) return "div" end
V.__pow = function(a, b) return "pow" end
function V.new(x) return setmetatable({x = x}, V) end
function V:double() return self.x * 2 end
local a, b = V.new(3), V.new(4)
emit((a + b).x, (a - b).x, (a * 2).x, a * b, (-a).x, a == b, a == V.new(3), a < b, a <= b, a > b, b >= a)
emit(a .. b, a .. "s", 1 .. a, #a, a(10), tostring(a), a:double(), a % 1, a / 1, a ^ 1)
emit("x" .. a .. "y" .. b)
local log = {}
local proxy = setmetatable({}, {
  __index = function(t, k) log[#log + 1] = "get " .. k return k .. "!" end,
  __newindex = function(t, k, v) log[#log + 1] = "set " .. k rawset(t, k, v) end})
emit(proxy.foo, proxy.bar)
proxy.foo = 1
emit(proxy.foo, #log, log[1], log[2], log[3])
local chain = {}
local cur = chain
for i = 1, 50 do local nx = {} setmetatable(cur, {__index = nx}) cur = nx end
cur.deep = "found"
emit(chain.deep)
local prot = setmetatable({}, {__metatable = "locked"})
emit(getmetatable(prot), getmetatable({}), getmetatable(setmetatable({}, V)) == V)
local d = setmetatable({}, {__index = {a = 1}})
emit(d.a, rawget(d, "a"))
local pt = setmetatable({}, {__pairs = function(t) return function(_, k) if not k then return 1, "one" end end, t, nil end})
for k, v in __pairs__(pt) do emit(k, v) end
