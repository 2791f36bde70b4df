-- memory
poke(0x4300, 12)
poke2(0x4302, -2)
poke4(0x4304, 1.5)
printh("peek "..peek(0x4300).." "..peek2(0x4302).." "..peek4(0x4304).." "..peek(0x4305))
memset(0x4400, 7, 8)
memcpy(0x4500, 0x4400, 8)
printh("copy "..peek(0x4507).." "..peek(0x4508))
poke(0x5f80, 9)
printh("gpio "..peek(0x5f80))
-- math
printh("flr "..flr(-0.5).." ceil "..ceil(-0.5).." sgn "..sgn(0).." mid "..mid(5,1,3))
printh("abs "..tostr(abs(-32768), true).." min "..min(2,-3).." max "..max(2,-3))
printh("bits "..band(12,10).." "..bor(12,10).." "..bxor(12,10).." "..shl(1,4).." "..shr(-16,2).." "..tostr(lshr(-1,16),true))
printh("rot "..tostr(rotl(1,1),true).." "..tostr(rotr(1,1),true).." "..tostr(bnot(0),true))
printh("sqrt "..sqrt(16).." sin "..sin(0.25).." cos "..cos(0.5))
srand(42)
local a = rnd(100)
srand(42)
printh("rnd "..tostr(a == rnd(100)).." "..tostr(rnd(0)))
-- text
local s = "kuvo"..3
printh("str "..sub(s, 2, 3).." "..#s.." "..ord(s, 1).." "..chr(ord(s, 2) + 1).." "..tonum("0x1f").." "..tonum("-0x10").." "..tostr(tonum("abc")))
printh(tostr(-1, true).." "..tostr(true).." "..tostr(nil))
-- input and system
printh("btn "..btn().." "..tostr(btn(0)).." stat5 "..stat(5))
function _update()
  n = (n or 0) + 1
  if n == 3 then printh("frame "..n) end
end
