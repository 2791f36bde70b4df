-- Runs a benchmark script on the stock interpreter under the console's names
-- for the library functions, the way k3run runs it: the chunk as a coroutine
-- resumed after every yield, emit() writing tab-separated text. Unlike the
-- differential tests' shim it aliases the coroutine functions directly, so a
-- switch costs the stock interpreter no more than it costs ours.
cocreate = coroutine.create
coresume = coroutine.resume
costatus = coroutine.status
yield = coroutine.yield
sub = string.sub
function emit(...)
  local n = select('#', ...)
  local t = {...}
  for i = 1, n do t[i] = tostring(t[i]) end
  io.write(table.concat(t, "\t", 1, n), "\n")
end
local f, err = loadfile(arg[1])
if not f then io.stderr:write(err, "\n") os.exit(1) end
local env = {}
for _, k in ipairs({"next", "type", "setmetatable", "getmetatable", "rawequal", "rawlen", "rawget",
    "rawset", "tostring", "cocreate", "coresume", "costatus", "sub", "emit", "yield"}) do
  env[k] = _G[k]
end
debug.setupvalue(f, 1, env)
local co = coroutine.create(f)
while true do
  local ok, e = coroutine.resume(co)
  if not ok then io.stderr:write(tostring(e), "\n") os.exit(1) end
  if coroutine.status(co) == "dead" then break end
end
