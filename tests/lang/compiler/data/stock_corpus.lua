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
-- chunk: conditions with jumps
local a, b, c, d = f()
if (a and b) or (c and not d) then g(1) end
if a == 1 and b ~= 2 or c < 3 and d >= 4 then g(2) elseif not (a or b) then g(3) end
while not a or (b and c) do a = g() end
repeat local x = g() if x then break end until x == nil or a
local r = a and b and c and d
local s = a or b or c or d
local t = (a or b) == (c and d)
local u = not not a
x = a and 1 or 2
y = (a and nil) or false
return r, s, t, u
-- chunk: tail calls and returns
local function a(x) return x end
local function b(x) return a(x) end
local function c(...) return (a(...)) end
local function d(o) return o:m(1) end
local function e() return end
local function f2() return 1, 2, a(3) end
local function g2(...) return ... end
return b(1), c(2), d({}), e(), f2(), g2(4)
-- chunk: many constants past the direct range
local t = {}
t.k1 = 1 t.k2 = 2 t.k3 = 3 t.k4 = 4 t.k5 = 5 t.k6 = 6 t.k7 = 7 t.k8 = 8 t.k9 = 9 t.k10 = 10
t.k11 = 11 t.k12 = 12 t.k13 = 13 t.k14 = 14 t.k15 = 15 t.k16 = 16 t.k17 = 17 t.k18 = 18 t.k19 = 19 t.k20 = 20
t.k21 = 21 t.k22 = 22 t.k23 = 23 t.k24 = 24 t.k25 = 25 t.k26 = 26 t.k27 = 27 t.k28 = 28 t.k29 = 29 t.k30 = 30
t.k31 = 31 t.k32 = 32 t.k33 = 33 t.k34 = 34 t.k35 = 35 t.k36 = 36 t.k37 = 37 t.k38 = 38 t.k39 = 39 t.k40 = 40
t.k41 = 41 t.k42 = 42 t.k43 = 43 t.k44 = 44 t.k45 = 45 t.k46 = 46 t.k47 = 47 t.k48 = 48 t.k49 = 49 t.k50 = 50
t.k51 = 51 t.k52 = 52 t.k53 = 53 t.k54 = 54 t.k55 = 55 t.k56 = 56 t.k57 = 57 t.k58 = 58 t.k59 = 59 t.k60 = 60
t.k61 = 61 t.k62 = 62 t.k63 = 63 t.k64 = 64 t.k65 = 65 t.k66 = 66 t.k67 = 67 t.k68 = 68 t.k69 = 69 t.k70 = 70
t.k71 = 71 t.k72 = 72 t.k73 = 73 t.k74 = 74 t.k75 = 75 t.k76 = 76 t.k77 = 77 t.k78 = 78 t.k79 = 79 t.k80 = 80
t.k81 = 81 t.k82 = 82 t.k83 = 83 t.k84 = 84 t.k85 = 85 t.k86 = 86 t.k87 = 87 t.k88 = 88 t.k89 = 89 t.k90 = 90
t.k91 = 91 t.k92 = 92 t.k93 = 93 t.k94 = 94 t.k95 = 95 t.k96 = 96 t.k97 = 97 t.k98 = 98 t.k99 = 99 t.k100 = 100
t.k101 = 101 t.k102 = 102 t.k103 = 103 t.k104 = 104 t.k105 = 105 t.k106 = 106 t.k107 = 107 t.k108 = 108 t.k109 = 109 t.k110 = 110
t.k111 = 111 t.k112 = 112 t.k113 = 113 t.k114 = 114 t.k115 = 115 t.k116 = 116 t.k117 = 117 t.k118 = 118 t.k119 = 119 t.k120 = 120
t.k121 = 121 t.k122 = 122 t.k123 = 123 t.k124 = 124 t.k125 = 125 t.k126 = 126 t.k127 = 127 t.k128 = 128 t.k129 = 129 t.k130 = 130
local x = t.k1 + t.k130 * 2
t.k1, t.k130 = nil, true
g = t.k100 == "k100"
return x, t[131], t.z
-- chunk: locals, blocks and shadowing
local a = 1
do local a = a + 1; local b = a; do local a = b * 2; g(a) end; g(a) end
local function h(a, a2) local a = a or a2; return function() return a end end
for a = a, 10 do local a = a; g(a) end
local a, a = 1, 2
return a
-- chunk: string keys and record constructors
local cfg = {name = "x", w = 128, h = 128, pal = {0, 1, 2}, ["key with space"] = true, [1] = 1, [2.5] = 2, [true] = false}
local nested = {a = {b = {c = {d = {}}}}, l = {1, {2, {3, {4}}}}}
local mixed = {1, a = 2, 3, b = 4, f(), c = g(), 5}
return cfg, nested, mixed
