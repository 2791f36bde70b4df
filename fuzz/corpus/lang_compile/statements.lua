function o:m(a, ...)
  local s = 0
  for i = 1, #a do s = s + a[i] \ 2 end
  for k, v in pairs(a) do s = s >>> 1 end
  while s > 0 do s = s >> 1 if s == 3 then break end end
  repeat s = s + 1 until s >= 10
  goto done
  ::done::
  return self, s, ...
end
