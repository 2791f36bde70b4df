local function counter()
  local n = 0
  return function() n = n + 1 return n end
end
local c1, c2 = counter(), counter()
emit(c1(), c1(), c2(), c1())
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
emit(fs[1](), fs[2](), fs[3]())
local shared
do
  local x = 10
  local function get() return x end
  local function set(v) x = v end
  set(20)
  shared = get
end
emit(shared())
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
emit(fib(20))
local function va(...)
  local t = {...}
  return #t, ...
end
emit(va())
emit(va(1, 2, 3))
emit(va(nil, nil))
local function tail(n, acc) if n == 0 then return acc end return tail(n - 1, acc + n) end
emit(tail(200, 0))
local function sel(n, ...) local t = {...} return t[n] end
emit(sel(2, "a", "b", "c"))
local function multi() return 1, 2 end
local a, b, c = multi()
emit(a, b, c)
local x, y = 1
emit(x, y)
local p, q = (multi())
emit(p, q)
local i = 1
local arr = {}
i, arr[i] = i + 1, 20
emit(i, arr[1], arr[2])
local s = 0
for k = 1, 10 do
  if k % 2 == 0 then goto continue end
  s = s + k
  ::continue::
end
emit(s)
do
  local k = 0
  ::top::
  k = k + 1
  if k < 5 then goto top end
  emit(k)
end
local w = 0
while w < 10 do w = w + 3 end
repeat w = w - 1 local z = w until z < 5
emit(w)
local obj = {v = 5}
function obj:get(d) return self.v + d end
function obj.stat(d) return d * 2 end
emit(obj:get(1), obj.stat(4))
