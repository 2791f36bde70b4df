local a, b = 7, 3
emit(a + b, a - b, a * b, a % b, -a % b, a / 2, a ^ 2, -a)
emit(10 / 4, 1 / 16, 3 / 16, 255 / 16, -5 / 4, 2 ^ 10, 2 ^ -2)
emit(100 * 300, 30000 + 2767, -32767 - 0, 12 % 5, -12 % 5, 12.5 % 5)
emit(1 == 1, 1 < 2, 2 <= 2, 3 > 4, 3 >= 4, 1 ~= 1, "a" < "b", "abc" < "abd", "" < "a")
emit("10" + 5, "0x10" * 2, " 7 " - 1, 10 .. 20, 1.5 .. "", -0.25 .. "|")
local x = 0
for i = 1, 100 do x = x + i end
emit(x)
for i = 10, 1, -3 do emit(i) end
for i = 1, 2, 0.25 do x = x + i end
emit(x)
for i = 1, 0 do emit("never") end
for i = -3, -1 do emit(i) end
emit(#"hello", #"", #{1, 2, 3}, #{n = 1})
emit(not nil, not 0, not false, nil and 1, false or 2, 1 and 2, nil or false)
emit(2 ^ 3 ^ 2, -2 ^ 2, (1 + 2) * 3, 1 + 2 * 3, 7 - 2 - 1, 2 * 3 % 4)
