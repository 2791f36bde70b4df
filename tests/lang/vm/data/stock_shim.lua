-- Runs a script on the stock interpreter with the console's names for the
-- library functions, the way k3run runs it: as a coroutine resumed after
-- every yield, emit() writing tab-separated text.
cocreate = coroutine.create
-- The console's resume reports its own failures with a "corolib: " prefix.
local own = {["cannot resume dead coroutine"] = true, ["too many arguments to resume"] = true,
  ["too many results to resume"] = true}
coresume = function(co, ...)
  local r = table.pack(coroutine.resume(co, ...))
  if not r[1] and own[r[2]] and coroutine.status(co) == "dead" then r[2] = "corolib: " .. r[2] end
  return table.unpack(r, 1, r.n)
end
costatus = coroutine.status
yield = coroutine.yield
__pairs__ = pairs
__ipairs__ = ipairs
__tostring__ = tostring
sub = string.sub
__trace = debug.traceback
function emit(...)
  local n = select('#', ...)
  local t = {...}
  for i = 1, n do t[i] = tostring(t[i]) end
  io.write(table.concat(t, "\t", 1, n), "\n")
end
local file = arg[1]
local f, err = loadfile(file)
if not f then io.stderr:write(err, "\n") os.exit(1) end
-- The script sees only the names a cart sees (plus the shim's).
local env = {}
for _, k in ipairs({"next", "__pairs__", "__ipairs__", "type", "setmetatable", "getmetatable",
    "rawequal", "rawlen", "rawget", "rawset", "assert", "tostring", "__tostring__", "cocreate",
    "coresume", "costatus", "sub", "__trace", "emit", "yield"}) do
  env[k] = _G[k]
end
debug.setupvalue(f, 1, env)
local co = coroutine.create(f)
while true do
  local ok, e = coroutine.resume(co)
  if not ok then io.stderr:write(tostring(e), "\n") os.exit(1) end
  if coroutine.status(co) == "dead" then break end
end
