x = "esc\a\b\z   \x41\065\n" .. [==[long
]==] --[[ c ]] -- line
x = 0b101.1 + 0x1.8 + 1e3 + .5
