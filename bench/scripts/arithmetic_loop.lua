local s = 0
for j = 1, 2000 do for i = 1, 10000 do s = (s + (i % 5000) * 3 - (i % 13) + j) % 10000 end end
emit(s)
