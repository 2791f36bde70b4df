local function inner() return __trace("msg", 1) end
function outer() local r = inner() return r end
emit(outer())
local co = cocreate(function() yield() end)
coresume(co)
emit(__trace(co))
emit(__trace(co, "m", 0))
local function deep(n) if n == 0 then return __trace("deep") end local r = deep(n - 1) return r end
emit(deep(30))
emit(__trace({}) ~= nil, __trace(nil, 2) ~= nil)
