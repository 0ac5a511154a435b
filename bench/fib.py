# bench/fib.py: recursive fib 33, the twin of fib.zyl.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


print(fib(33))
