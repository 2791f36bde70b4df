local function fib(n) if n < 2 then return n end return (fib(n - 1) + fib(n - 2)) % 10000 end
local s = 0
for r = 1, 10 do s = (s + fib(27)) % 10000 end
emit(s)
