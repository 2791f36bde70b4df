local co = cocreate(function(a, b)
  emit("start", a, b)
  local c = yield(a + b)
  emit("got", c)
  local d, e = yield(c * 2)
  emit("got2", d, e)
  return "done", 99
end)
emit(costatus(co))
emit(coresume(co, 1, 2))
emit(costatus(co))
emit(coresume(co, 10))
emit(coresume(co, "x", "y"))
emit(costatus(co))
emit(coresume(co))
local gen = cocreate(function() for i = 1, 3 do yield(i) end end)
local out = ""
while true do
  local ok, v = coresume(gen)
  if not v then break end
  out = out .. v
end
emit(out, costatus(gen))
local bad = cocreate(function() local x = nil; return x.y end)
local ok, msg = coresume(bad)
emit(ok, msg, costatus(bad))
local inner
local outer = cocreate(function()
  inner = cocreate(function() emit("outer is", costatus(outer)) yield(1) end)
  emit(coresume(inner))
  yield(2)
end)
emit(coresume(outer))
emit(costatus(inner), costatus(outer))
local wrapped = cocreate(function(...) local t = {...} return #t end)
emit(coresume(wrapped, 1, 2, 3, 4))
local self_status = cocreate(function() local me = nil return 1 end)
emit(coresume(cocreate(function() return costatus(self_status) end)))
-- yield across a metamethod
local mt = {__index = function(t, k) return yield(k) end}
local mco = cocreate(function() local t = setmetatable({}, mt) return t.key .. "!" end)
emit(coresume(mco))
emit(coresume(mco, "value"))
local lco = cocreate(function()
  local A = setmetatable({}, {__lt = function(a, b) return yield("lt") end})
  local B = setmetatable({}, getmetatable(A))
  if A < B then return "less" else return "notless" end
end)
emit(coresume(lco))
emit(coresume(lco, false))
local cco = cocreate(function()
  local C = setmetatable({}, {__concat = function(a, b) return yield("cat") end})
  return "a" .. C .. "b"
end)
emit(coresume(cco))
emit(coresume(cco, "mid"))
local leco = cocreate(function()
  local A = setmetatable({}, {__lt = function(a, b) return yield("lt for le") end})
  local B = setmetatable({}, getmetatable(A))
  if A <= B then return "le" else return "notle" end
end)
emit(coresume(leco))
emit(coresume(leco, true))
local leco2 = cocreate(function()
  local mt = {__le = function(a, b) return yield("le") end}
  local A, B = setmetatable({}, mt), setmetatable({}, mt)
  local r = A <= B
  return r
end)
emit(coresume(leco2))
emit(coresume(leco2, 1))
local eqco = cocreate(function()
  local mt = {__eq = function(a, b) return yield("eq") end}
  local A, B = setmetatable({}, mt), setmetatable({}, mt)
  if A == B then return "eq" end
  return "ne"
end)
emit(coresume(eqco))
emit(coresume(eqco, false))
local arco = cocreate(function()
  local mt = {__add = function(a, b) return yield("add") end, __len = function() return yield("len") end,
    __unm = function() return yield("unm") end}
  local A = setmetatable({}, mt)
  local x = A + 1
  local y = #A
  local z = -A
  return x, y, z
end)
emit(coresume(arco))
emit(coresume(arco, 10))
emit(coresume(arco, 20))
emit(coresume(arco, 30))
local forco = cocreate(function()
  local s = ""
  for k, v in function(st, c) c = (c or 0) + 1 if c > 3 then return nil end yield(c) return c, c * 2 end do s = s .. k .. v end
  return s
end)
local last
repeat local ok, v = coresume(forco) last = v until costatus(forco) == "dead"
emit(last)
-- yields straight from script calls: in tail position, under a chain of
-- pending script frames, and alternating with a resume of another coroutine
local tco = cocreate(function(a) while true do a = yield(a * 2) end end)
local tails = cocreate(function(a) return yield(a + 1) end)
emit(coresume(tails, 1))
emit(coresume(tails, "t1", "t2"))
emit(costatus(tails))
local function deep(n) if n == 0 then return yield("bottom") end return deep(n - 1) + 1 end
local dco = cocreate(function() local r = deep(20) return r, yield(r) end)
emit(coresume(dco))
emit(coresume(dco, 100))
emit(coresume(dco, "last"))
local ping = cocreate(function()
  local s = 0
  for i = 1, 50 do local ok, v = coresume(tco, i) s = s + v yield(s) end
  return "pong", s
end)
local pv
repeat local ok, v, w = coresume(ping) pv = w or v until costatus(ping) == "dead"
emit(pv)
