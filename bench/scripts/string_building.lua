local n = 0
for r = 1, 3000 do
  local s = ''
  for i = 1, 300 do s = s .. (i % 10) end
  n = (n + #s) % 30000
  local p = {}
  for i = 1, 100 do p[i] = 'k' .. i .. ':' .. r end
  n = (n + #p[100]) % 30000
end
emit(n)
