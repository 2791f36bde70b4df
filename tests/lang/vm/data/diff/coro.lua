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
