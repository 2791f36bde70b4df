emit("tab\tx", "nl\\n", "q\"uote", 'sq\'x', "\65\066\x43", "a\z
      b")
emit(#"\0abc", "x\0y" == "x\0y", "x\0y" < "x\0z")
local s = [[long
string]]
emit(s, #s)
emit([==[with ]] inside]==])
emit(sub("hello", 2, 4), sub("hello", -3), sub("hello", 0), sub("hello", 5, 2), sub("hello", 2), sub("hello", -10, 2))
emit(sub(12345, 2, -2), sub("abc", 1, 100), sub("", 1))
local t = {}
for i = 1, 5 do t[#t + 1] = sub("abcdef", i, i) end
local r = ""
for i = 1, #t do r = r .. t[i] end
emit(r, "a" .. "b" .. "c" .. 1 .. 2)
emit(tostring(nil), tostring(true), tostring(12), tostring("s"), type(1), type("x"), type({}), type(nil), type(emit), type(true))
emit(rawlen("abcd"), rawlen({1, 2}), rawequal("a", "a"), rawequal({}, {}))
