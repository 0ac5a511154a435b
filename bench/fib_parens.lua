-- bench/fib_parens.lua: recursive fib 33, the twin of fib_parens.zyl.
function fib(n)
    if (n < 2) then return n end
    return (fib((n - 1))) + (fib((n - 2)))
end
print(fib(33))
