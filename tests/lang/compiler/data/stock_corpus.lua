-- chunk: locals and globals
local a, b, c = 1, 2
local d
x = a + b * c - d
y, z = z, y
local e = a
e = e .. b .. c .. "tail"
print(a, b, c, d, e)
-- chunk: multiple assignment conflicts
local t = {}
local i = 1
i, t[i] = i + 1, 20
t.x, t = 1, nil
local u
u, u.y = 3, 4
a, b, c = f()
a, b = ...
local p, q, r = g(), h()
-- chunk: and, or, not and comparisons
local a, b = x, y
local r1 = a and b or c
local r2 = not a
local r3 = a == b
local r4 = a ~= b
local r5 = a < b
local r6 = a > b
local r7 = a <= 1
local r8 = a >= "s"
local r9 = not (a and b)
local r10 = (a or b) and (c or d)
if a and not b or c then x = 1 elseif a == nil then x = 2 else x = 3 end
if not a then f() end
while a and b do a = a - 1 end
return r1 and r2 or nil
-- chunk: numeric and generic for
local s = 0
for i = 1, 10 do s = s + i end
for i = 10, 1, -1 do s = s - i end
for k, v in pairs(t) do s = s + v end
for k in next, t do print(k) end
for a, b, c, d in f() do end
return s
-- chunk: closures and upvalues
local n = 0
function counter()
  local c = 0
  return function() c = c + 1; n = n + c; return c, n end
end
local function fact(k) if k <= 1 then return 1 end return k * fact(k - 1) end
local obj = {}
function obj.m(self, x) return self, x end
function obj:n(x) return self.v + x end
obj:n(1)
obj.m(obj, 2)
return fact(5)
-- chunk: loops with upvalues, break and goto
local fs = {}
for i = 1, 3 do
  local j = i
  fs[i] = function() return j end
  if i == 2 then break end
end
while true do
  local k = 1
  fs[k] = function() return k end
  if k then break end
end
repeat
  local m = 2
  fs[m] = function() return m end
until m
for i = 1, 3 do
  if i == 2 then goto continue end
  print(i)
  ::continue::
end
do
  ::top::
  local w = 1
  fs.top = function() return w end
  if not fs then goto top end
end
goto done
print("skipped")
::done::
-- chunk: constructors
local t1 = {}
local t2 = {1, 2, 3, x = 1, ["y"] = 2, [3] = 4; 5}
local t3 = {f()}
local t4 = {f(), g()}
local t5 = {...}
local t6 = {{1}, {2, {3}}}
local t7 = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,x=1,f()}
local t8 = {a = {b = {c = 1}}}
-- chunk: calls, varargs and returns
local function v(...)
  local a, b = ...
  local t = {...}
  print(...)
  return ...
end
local function w(a, b, ...) return a, b, select('#', ...) end
print(v(1, 2, 3))
print((v(1)))
f"str" f{1} f[[long]]
obj:m"s"
return v(1), w(2)
-- chunk: arithmetic and folding
local a = 2 + 3 * 4 - 1
local b = 2 ^ 3
local c = -5
local d = - -5
local e = a + 1 - 2 * b
local f = (a + b) * (c - d)
local g = a ^ 2 ^ 3
local h = -a ^ 2
local i = #"abc" + #a
local j = "a" .. "b" .. 1 .. 2
local k = 10 - (2 + 3)
local l = a * 1 + 0
return a, b, c, d, e, f, g, h, i, j, k, l
-- chunk: table access and strings
local t = {}
t.a = 1
t["b"] = 2
t[1] = 3
t.a.b.c = t.d.e
t[t] = t[t]
local s = "esc\a\b\f\n\r\t\v\\\"'\0\255"
local l = [[
long
string]]
print(s, l, t.a, t[1], t["b"])
-- chunk: nested functions three deep
local x = 1
local function outer(a)
  local y = 2
  local function middle(b)
    local z = 3
    return function(c) x = x + a + b + c + y + z; return x end
  end
  return middle
end
return outer(1)(2)(3)
-- chunk: many locals and registers
local a1, a2, a3, a4, a5, a6, a7, a8, a9, a10 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
local b1 = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10}
do local c1, c2 = a1, a2; a1 = c2; a2 = c1 end
local function f(...) local n1, n2, n3 = ... ; return n3, n2, n1 end
return f(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10)
-- chunk: method chains and nested calls
local r = obj:a(1):b(2).c:d(3)
print(f(g(h(1), i(2, j(3)))))
local v = t[f(1)][g(2)]
return r, v
