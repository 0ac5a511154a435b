# bench/fib_typed.py: recursive fib 33, the twin of fib_typed.zyl.
def fib(n: int) -> int:
    return n if n < 2 else fib(n - 1) + fib(n - 2)


print(fib(33))
