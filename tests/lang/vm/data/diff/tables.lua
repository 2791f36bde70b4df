local t = {10, 20, 30, x = 1, y = 2, [5] = 50}
emit(t[1], t[2], t[3], t[4], t[5], t.x, t["y"], #t == 3 or #t == 5)
local n, sum, keys = 0, 0, 0
for k, v in __pairs__(t) do n = n + 1 sum = sum + v end
emit(n, sum)
for i, v in __ipairs__({1, 2, nil, 4}) do emit(i, v) end
local u = {}
for i = 1, 100 do u[i] = i * 2 end
emit(#u, u[50], u[100], u[101])
u[101] = 1
emit(#u)
u[50] = nil
emit(u[50], u[51])
local m = {}
m[1.5] = "a"
m[-1] = "b"
m[0] = "c"
m["1"] = "d"
m[1] = "e"
emit(m[1.5], m[-1], m[0], m["1"], m[1])
local nested = {a = {b = {c = 42}}}
emit(nested.a.b.c)
emit(next({}), rawget(t, "x"), rawset(t, "z", 9) == t, t.z)
local big = {}
for i = 1, 60 do big[i] = i end
local c = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
  31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55}
emit(#big, #c, c[55], c[51])
local function f() return 1, 2, 3 end
local v = {f()}
local w = {f(), f()}
local q = {(f())}
emit(#v, #w, #q)
local cnt = 0
for k in __pairs__({a = 1, b = 2, c = 3, 1, 2}) do cnt = cnt + 1 end
emit(cnt)
