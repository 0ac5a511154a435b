#!/usr/bin/env python3
# tests/eval_paths.py: the evaluator's shortcuts against its general route, on random programs.
#
#   eval_paths.py ZYL [--seeds N] [--first K] [--keep DIR] [--stress] [--edge]
#
# The interpreter takes shortcuts (conditionals, parens, number runs, calls, select and pick,
# paths, maps, return) only while no tracer listens; under `do/trace` with a tracer that asks
# for no event every step takes the general route. Each seed makes a program of statements
# over those forms, each printed molded under `try` (so errors show their where, near and
# stack), and runs it both ways in separate processes: the two outputs must be identical, but
# for what the shortcuts change by design: an error's `stack` (the shortcuts push fewer frames)
# and where a stack overflow strikes (for the same reason). --stress runs both under
# ZYL_GC_STRESS=1 (a collection at every allocation); --keep keeps the programs that differ.
# --edge runs each program's statements with the stacks nearly full instead (see EDGE) and
# wants the run to end normally.
import os
import random
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

PRELUDE = r"""
b: [a 1 b 2.5 c 3 d 4 e [x 1]]
o: make object! [a: 1 b: 2 c: 3.5 d: 4 m: func [x] [x + a] n: make object! [v: 7] s: 5x6 t: (0.5, 1)]
m: make map! [1 10 2 2.5 3 "t" 4 -4 "Ab" 6 "str" 1.5 %f 7]
x: 1.5 y: 7 i: 2 k: 0 z: -2147483648 big: 2147483647 s: "str" blk: [1 2 3] nn: none
f1: func [x] [x + 1]
f2: func [x [integer!]] [x * 2]
f3: func [x] [x / 0]
f4: func [a b] [a - b]
f5: func [x] [either x < 2 [x] [x - 1]]
f6: func [x [integer!]] [x + 0.5]
f7: func [x] [(x + 1) * 2]
f8: func [] [i + 1]
f9: func [x /local t] [t: x * 3 t - 1]
f10: func [x] [if x > 3 [return x * 10] x]
f11: func [x] [unless x [exit] 5]
f12: func [x] [return (x)]
f13: func [x [integer! float!]] [x * x]
f14: func [x] [select b x]
f15: func [x] [while [x < 5] [x: x + 1 if x = 4 [return x] if x < -3 [return x]] -1]
f16: func [x] [foreach v blk [if v = x [return v * 100]] 0]
f17: func [x] [pick blk x]
f18: func [a [integer!] b [block!] c] [reduce [a b c]]
fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]
ft: func [n [integer!]] [either n < 2 [n] [add ft n - 1 ft n - 2]]
fp: func [n] [either (n < 2) [n] [(fp (n - 1)) + (fp (n - 2))]]
fw: func [a] [a]
ap: func [f x] [f x]
tw: func [f x] [f f x]
ap2: func [f a b] [f a b]
mb: func [f c /local r] [r: make block! 4 foreach v c [append r f v] r]
pr1: func [n] [either n < 1 [0] [n + pr1 n - 1]]
pr2: func [n /local t] [either n > 2 [pr2 n - 1] [if n > 0 [n * 2.5]]]
pr3: func [a b] [unless a < b [pr3 b a] (a - b)]
pr4: func [n] [multiply n subtract n 1]
pr5: func [x] [either x [pr5 none] [1 + fib 5]]
pr6: func [n] [either n > 1 [pr6 n - 1] [y + n]]
pr7: func [n] [either n < 2 [n] [(pr7 n - 1) + (pr7 n - 2) * 1.5]]
fr: func [a /twice /add b] [t: either twice [a * 2] [a] either add [t + b] [t]]
h2: func [a] [foreach v blk [either v = a [return v * 10] [if v > a [break]]] 0]
h3: func [a] [loop 4 [a: a + 1 if a > 3 [return a]] a]
h4: func [a] [catch [if a > 1 [throw a * 3] a]]
h5: func [a] [repeat q 3 [if q = a [return q]] none]
dead: first body-of :fw
mut: func [c n v] [poke c n :v 1]
cut: func [c n] [clear skip c n 2]
grow: func [c n v] [insert skip c n :v 3]
rd: func [w v] [set w :v 1]
plusf: make op! func [a b] [reduce ['plus a b]]
mye: func [c a b] [reduce ['mine c]]
myif: func [c b] [reduce ['mine-if c]]
mysel: func [s k] [reduce ['sel k]]
mypk: func [s k] [reduce ['pk k]]
myall: func [b] [reduce ['mine-all b]]
ab: make block! 2
pa: 3x4 pt: (1.5, -2) p3: (1, 2, 3) ax: 'x ay: 'Y az: 'z bad: 'w two: 2
hk: make object! [s: 5x6 on-change*: func [w old new] [k: k + 1]]
hv: make object! [a: 1 b: 2.5 on-change*: func [w old new] [if :new = 3 [1 / 0] k: k + either :old = :new [10] [1]]]
pw: 'pa/x ow: 'o/a
"""

ATOMS = [
    "1", "2", "0", "-1", "3", "2147483647", "-2147483648", "0.5", "-0.0", "1e308", "3.25", "1.0",
    "x", "y", "i", "k", "z", "big", "nn", "none", "true", "s", "\"s\"", "'c", "blk",
    "(x)", "(i * 0.5)", "(1 + 2.5)", "(y - 1)", "(i < 3)", "(big + 1)", "()", "(nn)",
    "(pick b 2)", "(select b 'c)", "pick b i", "select o 'd", "select b 'e", "select b 'zz",
    "pick blk i", "pick blk 0", "pick blk 9", "select m i", "(select m 2)", "select m 9", "m/1",
    "select m s", "(select m \"aB\")", "select m \"zz\"", "select m %F", "select m \"f\"",
    "o/a", "(o/c)", "o/n/v", "o/m 3", "o/zz", "b/c", "blk/2",
    # components of pairs and points, by a word, a get-word or an integer
    "pa/:ax", "pa/x", "pa/:ay", "pa/:az", "pa/:bad", "pa/1", "pa/:two", "pa/3", "pa/(ax)",
    "pt/:ax", "pt/y", "p3/:az", "o/s/:ax", "o/s/y", "o/t/:ay", "hk/s/:ax", "o/a/:ax", "pw", "ow",
    "hv/a", "hv/b",
    "f1 i", "(f1 x)", "f2 y", "f2 x", "f3 i", "f4 i y", "f5 y", "f6 i", "f7 x", "(f8)", "f9 i",
    "f10 i", "f10 y", "f11 nn", "f11 true", "f12 y", "f13 x", "f13 s", "f14 'c", "f15 i",
    "f16 2", "f17 i", "(fib 7)", "(ft 6)", "(fp 5)", "fw", "dead", "(fw 3)",
    # the recursive ones kept shallow, their argument in the paren: a traced run takes more
    # frames a level, and where a stack overflow strikes differs by design
    "(pr1 i % 40)", "(pr1 y % 40)", "(pr1 400)", "(pr2 y % 40)", "(pr2 i % 40)", "(pr3 i y)",
    "pr4 x", "pr5 nn", "pr5 true", "(pr6 i % 40)", "(pr7 5)", "(pr7 6.5)",
    "either i < 3 [1] [2.5]", "if y > 3 [y]", "unless i = 2 [0]", "either nn [1] [nn]",
    "either (x < y) [x] [y]", "if true [break]", "all [i y]", "any [nn i]",
    "select dead 'a", "pick dead 1", "first [a b]", ":f1", "get 'y",
    "(either i < 3 [x] [y])", "(o/m i)", "(if y > 3 [y])", "(unless nn [0.5])", "o/m y",
    "select o 'c", "pick o 1", "(x + (i * 0.5) - 0.25)", "add i y", "negate y",
    "fr/twice y", "fr/add i 2", "fr/twice/add x i", "(fr y)", "h2 2", "h2 i", "h3 i", "h4 i",
    # a native's or action's path of one refinement (its call taken at once), and bad ones
    "select/skip b 'c 2", "find/skip b i y", "index? find/skip b 'd 2", "copy/part blk i",
    "length? append/only ab blk", "select/nope b 'a", "find/skip b 'a 0", "copy/deep :y",
    "(select/skip b 'e 2)", "f1/nope y", "y/x", "o/m/x i",
    # functions passed as arguments and called through their parameter words
    "ap :f1 i", "(tw :f1 y)", "tw :f5 x", "ap :f3 i", "(ap :fib 6)", "ap2 :f4 i y", "tw :f2 x",
    "ap :nn i", "ap :negate y", "ap :f8 i", "tw :ap :f1", "ap :plusf i", "(tw :f10 y)",
    "mb :f1 blk", "mb :f3 blk", "last mb :f6 blk", "mb :ap blk", "ap :x i", "tw :pr4 i",
    "h5 i", "apply :f4 [3 1]", "switch i [1 [x] 2 [y]]", "any [nn y]", "all [i y k]",
    ":y", "get 'x", "do [i + 1]", "first reduce [y * 2]", "o/n/v", "length? blk",
    "even? i", "odd? y", "even? x", "odd? s", "even? i + 1", "odd? :y", "even? -1",
    "length? append ab i", "last append ab :y", "last append ab x + 1", "length? append ab blk",
    "last append ab 's", "last append ab nn",
    # a branch that is one append (taken with no walk when it can be)
    "length? either i < 3 [append ab i] [append ab :y]", "last if y > 3 [append ab 's]",
    "length? either nn [1] [append ab blk]", "index? unless i = 2 [append ab x]",
    "last if true [append ab nn]", "if i < 3 [append dead 1]",
    # a conditional that is a statement of another one's block (the native's frames made
    # without its call)
    "either i < 3 [if y > 3 [y]] [unless nn [x]]", "if y > 0 [either nn [1] [k: 2 x]]",
    "either nn [0] [if i [f3 i]]", "unless nn [either f3 y [1] [2]]", "if true [either i [1]]",
    "if true [if i 5]", "either true [unless nn [break]] [0]", "if i [either () [1] [2]]",
    "if y [either i < 3 blk [y]]", "unless nn [if i [k: k + 1 if y [f1 i]]]",
    # any and all with a literal block (run with no frame of their own)
    "all []", "any []", "all [nn i]", "any [i > 1 y]", "all [i > 1 (y - 7) o/zz]",
    "any [nn f1 i]", "all [true h4 i]", "any [nn (h3 i)]", "any [if y > 3 [break] 1]",
    "all [i catch [throw y] x]", "any [nn o/m i + 1]", "all [i] = true", "any [all [i nn] k]",
    # a loop body that is one append (taken with no walk when it can be)
    "length? repeat q 2 [append ab q]", "last loop 2 [append ab :x]",
    "length? foreach q blk [append ab q]", "repeat q 2 [append q 1]",
    # a call's arguments after a word's value, the word after it read once as the look-ahead
    # for an operator and as the next argument
    "f4 x y", "f4 y x", "f4 x x + 1", "f4 x f1 y", "f4 x :y", "f4 x o/a", "f4 s blk",
    "f4 nn dead", "f4 x dead", "add x y", "pr3 x y", "f4 x 'y", "f4 blk (y)",
    "f18 y blk x", "f18 x blk y", "f18 y s x", "f18 y blk", "f18 y blk x + 1", "f18 y blk s",
    # a word of a function that is not running, in the places the shortcuts read words
    "do reduce ['select dead to lit-word! \"a\"]", "do reduce [dead '+ 1]",
    "do reduce ['pick dead 1]", "do reduce ['either dead [1] [2]]",
    "do reduce [to set-word! dead 5]", "do reduce [1 '+ dead]", "do reduce [to paren! dead]",
]
# atoms that are numbers or give one, chosen more often: most expressions then run to the end
NUMERIC = [a for a in ATOMS if a in (
    "1", "2", "0", "-1", "3", "0.5", "-0.0", "3.25", "1.0", "x", "y", "i", "k", "(x)",
    "(i * 0.5)", "(1 + 2.5)", "(y - 1)", "(pick b 2)", "(select b 'c)", "pick b i",
    "select o 'd", "pick blk i", "select m i", "(select m 2)", "m/1", "o/a", "(o/c)", "o/n/v",
    "select m s", "(select m \"aB\")", "o/m 3", "b/c", "blk/2", "f1 i", "(f1 x)", "f2 y",
    "f4 i y", "f5 y", "f6 i", "f7 x", "(f8)",
    "f9 i", "f10 i", "f10 y", "f12 y", "f13 x", "f14 'c", "f15 i", "f16 2", "f17 i", "(fib 7)",
    "(ft 6)", "(fp 5)", "(fw 3)", "either i < 3 [1] [2.5]", "(either i < 3 [x] [y])",
    "(pr1 i % 40)", "(pr1 y % 40)", "(pr2 y % 40)", "(pr3 i y)", "pr4 x", "pr5 nn",
    "(pr6 i % 40)", "(pr7 5)",
    "(o/m i)", "o/m y", "select o 'c", "(x + (i * 0.5) - 0.25)", "add i y", "negate y",
    "pa/:ax", "pa/y", "pt/:ay", "o/s/:ax", "hk/s/:ay", "ap :f1 i", "(tw :f1 y)", "ap2 :f4 i y",
    "tw :f5 x")]


def atom(rng):
    return rng.choice(NUMERIC) if rng.random() < 0.7 else rng.choice(ATOMS)


ARITH = ["+", "-", "*", "/", "%", "+", "-", "*", "+", "*"]
OPS = ARITH + ["<", ">", "<=", ">=", "=", "<>", "==", "and", "or", "xor", "//"]
TARGETS = ["x", "y", "i", "k", "q", "o/a", "o/b", "o/n/v", "b/2", "blk/1", "pa/:ax", "pa/y",
           "pt/:ax", "p3/:az", "pa/:bad", "pa/:two", "o/s/:ay", "hk/s/x", "hk/s", "hv/a", "hv/b"]


def expr(rng, depth=0):
    # an arithmetic chain, sometimes ended by one comparison (chains of them are type errors)
    parts = [atom(rng)]
    for _ in range(rng.randint(0, 3)):
        op = rng.choice(ARITH) if rng.random() < 0.85 else rng.choice(OPS)
        parts += [op, atom(rng) if depth > 1 or rng.random() < 0.85
                  else "(" + expr(rng, depth + 1) + ")"]
    if rng.random() < 0.3:
        parts += [rng.choice(OPS[len(ARITH):len(ARITH) + 7]), atom(rng)]
    return " ".join(parts)


def block(rng, depth):
    return "[" + " ".join(stmt(rng, depth + 1) for _ in range(rng.randint(1, 2))) + "]"


def body(rng, args):
    # a function body over its arguments: the shapes the call shortcuts look for
    a = rng.choice(args)
    e = re.sub(r"\bx\b", a, expr(rng), count=1)
    op = rng.choice(OPS)
    return rng.choice([
        f"{a} {op} {rng.choice(ATOMS)}",
        f"either {a} < 2 [{a}] [{e}]",
        f"either ({a} < 2) [{a}] [({e}) + 1]",
        f"if {a} > 3 [return {a} {op} 1] {e}",
        f"unless {a} [exit] {e}",
        f"return ({e})",
        f"t: {e} t {op} {a}",
        f"while [{a} < 5] [{a}: {a} + 1 if {a} = 3 [break] if {a} < -3 [break]] {a}",
        f"{a}: {a} * 2 {e}",
        f"select b {a}",
        f"pick blk {a}",
        f"o/a: {a} o/a",
        f"(({a}))",
        f"case [{a} = 1 [1] {a} = 2 [2.5]]",
        f"all [{a} > 1 {e}]",
        f"any [{a} = 1 if {a} > 3 [return {a}] {e}]",
        f"if all [{a} > 1 {e}] [{a}]",
        f"either any [{a} = 1 all [{a} {e}]] [1] [any [{e} {a}]]",
        f"case [any [{a} = 2 {e}] [1] all [{a} {e}] [2]]",
    ])


def put_back(w, setup, body):
    # word [w] kept, [setup] and [body] run, then [w] put back whatever ended the body (a
    # break, throw or unset value in it must not leave the word redefined); the edge programs
    # skip statements with "saved:", as an overflow could come between
    return (f"saved: get '{w} {setup} set/any 't catch [loop 1 [try [{body}]]] "
            f"set '{w} :saved get/any 't")


def stmt(rng, depth=0):
    e = expr(rng)
    r = rng.randint(0, 33 if depth < 2 else 9)
    if r == 30 or r == 31: return mutating(rng, e)
    if r > 27: r = 27
    if r == 0: return f"{rng.choice(TARGETS)}: {e}"
    if r == 1: return f"k: {e}"
    if r == 2: return f"x: x + {e}"
    if r == 3: return f"i: {rng.randint(-2, 9)}"
    if r == 4: return f"either {e} [1] [2.5]"
    if r == 5: return f"put m {rng.choice(['i', '1', '2.5', 'k', 'none', 'y', '5'])} {e}"
    if r == 6: return f"remove/key m {rng.choice(['i', '1', 'y', '2 * 2', 'nn'])}"
    if r == 7: return f"if {e} [k: k + 1]"
    if r == 8: return f"unless {e} [k: k - 1]"
    if r == 9: return e
    if r == 10: return f"j: 0 while [j < 3] [j: j + 1 y: {e}] y"
    if r == 11: return f"n: 0 repeat q 3 [n: n + {e}] n"
    if r == 12: return f"w: 0 while [w < 5] [w: w + 1 if {e} [break]] w"
    if r == 13: return f"n: 0 loop 2 {block(rng, depth)} n"
    if r == 14: return f"foreach v blk [if v = i [continue] k: k + {e}] k"
    if r == 15: return f"either {e} {block(rng, depth)} {block(rng, depth)}"
    if r == 16: return f"if ({e}) {block(rng, depth)}"
    if r == 17: return f"g: func [a] [{stmt(rng, depth + 1)} a + {e}] g {rng.choice(ATOMS)}"
    if r == 18: return f"h: func [a [integer!]] [either a > 0 [return a {rng.choice(OPS)} {rng.choice(ATOMS)}] [exit]] h {rng.choice(ATOMS)}"
    if r == 19: return f"case [{e} [1] {e} [2] true [3]]"
    if r == 20: return f"catch [throw {e}]"
    if r == 21:
        # a word of the interpreter's own forms redefined, then put back
        w, fn = rng.choice([("either", "mye"), ("if", "myif"), ("+", "plusf"),
                            ("select", "mysel"), ("pick", "mypk"),
                            ("all", "myall"), ("any", "myall")])
        e = e.replace("f15", "f1")  # its loop ends by `if`
        return put_back(w, f"set '{w} :{fn}", e)
    if r == 22: return f"x: {rng.choice(ATOMS)} * {rng.choice(ATOMS)} + {e}"
    if r in (23, 24):
        spec = rng.choice(["[a]", "[a [integer!]]", "[a b]", "[a [integer! float!] b]",
                           "[a /local t]", "[a b [number!]]"])
        args = ["a", "b"] if " b" in spec else ["a"]
        calls = " ".join(f"gg {' '.join(rng.choice(ATOMS) for _ in args)}" for _ in range(3))
        return f"gg: func {spec} [{body(rng, args)}] reduce [{calls}]"
    if r == 25: return f"x: x + (i * 0.5) - 0.25 if x > 10.0 [x: x / 4.0 k: k + 1] x"
    if r == 26: return f"o/a: o/a + {e}"
    if r == 27:
        return rng.choice([
            f"c: 0 until [c: c + 1 k: k + 1 any [c > 4 ({e})]]",
            f"c: 0 forall blk [c: c + first blk if c > 3 [break]] c",
            f"k: 0 loop 5 [k: k + 1 either k > 2 [break] [continue] k: 99] k",
            f"repeat q 4 [if q = 2 [continue] k: k + {e}] k",
            f"o/n/v: {e} o/n/v",
            f"set 'q {e} q",
            f"reduce [{e} {atom(rng)}]",
            f"compose [({e}) x]",
            f"catch/name [throw/name {e} 'here] 'here",
            f"do [{stmt(rng, depth + 1)}]",
            f"q: :{rng.choice(['f1', 'f4', 'fr', 'h2'])} q {atom(rng)} {atom(rng)}",
            f"o2: make o [a: {e}] o2/m 1",
            f"do bind [s/:ax: {e}] hk",
            # a word holding a path: the value stored, not a path read
            f"{rng.choice(['pa/:ax', 'pa/x', 'o/b', 'o/s/x'])}: {rng.choice(['pw', 'ow'])}",
        ])
    return f"o/b: {e} o/b"


def mutating(rng, e):
    # a call in the middle of a statement that changes what the rest of the statement reads:
    # the cells of its own block (later ones poked, cut off or pushed along), or the value of
    # an operator, conditional or function word it uses next (put back after the statement)
    a = atom(rng)
    if rng.random() < 0.6:
        v = rng.choice(["100", "2.5", "'+", "'*", "[7]", "none", "'f1", "to paren! [1 + 1]",
                        "'k", "\"s\"", "'either", "[x 1]"])
        n = rng.randint(1, 8)
        call = rng.choice([f"(mut cc {n} {v})", f"(cut cc {n})", f"(grow cc {n} {v})",
                           f"mut cc {n} {v}"])
        # a grow of the block that any or all walks, behind its walk, meets itself again and
        # again until the block fills memory: those blocks are poked or cut instead
        inner = call.replace("cc", "cc/2").replace("(grow", "(cut").replace(f" {v})", ")") \
            if call.startswith("(grow") else call.replace("cc", "cc/2")
        return rng.choice([
            f"cc: copy [{e} + {call} * {a}] do cc",
            f"cc: copy [k: {call} + {e}] do cc",
            f"cc: copy [either {call} < 2 [{e}] [{a}]] do cc",
            f"cc: copy [f1 {call} + {e}] do cc",
            f"cc: copy [add {call} {e}] do cc",
            f"cc: copy [x: x + {call} * 0.5 - 0.25] do cc",
            f"cc: copy [k: k + {call} k: k * 2] loop 2 cc",
            f"cc: copy [select b {call}] do cc",
            f"cc: copy [({call} + {e}) * 2] do cc",
            f"cc: copy [f5 {call} + 3] do cc",  # not fib: a poked 100 would never end
            f"pp: to paren! [{call.replace('cc', 'pp')} + {e}] do reduce [pp '* 2]",
            f"cc: copy [if {call} > 0 [k: k + 1] k] do cc",
            # the block of any or all changed while it is walked
            f"cc: copy/deep [all [k {inner} {e} {a}]] do cc",
            f"cc: copy/deep [any [nn {inner} {e}]] do cc",
        ])
    w, fn = rng.choice([("+", "plusf"), ("-", "plusf"), ("*", "plusf"), ("either", "mye"),
                        ("if", "myif"), ("select", "mysel"), ("pick", "mypk"), ("f1", "f2")])
    rd = f"(rd '{w} :{fn})"
    e = e.replace("f15", "f1")  # its loop ends by `if`
    body = rng.choice([
        f"{a} + {rd} + {e}",
        f"k: {rd} - {e} * 2",
        f"either {rd} < 2 [{e}] [2]",
        f"loop 2 [k: k + 1 either {rd} > 0 [k] [0]]",
        f"add {rd} {e}",
        f"f1 {rd} + select b 'c",
        f"x: x + {rd} * 0.5 - 0.25",
        f"fib {rd} + 3",
        f"(f1 {rd}) * pick blk 2",
        f"if {rd} = 1 [f1 2]",
    ])
    return put_back(w, "", body)


def program(seed, count=60):
    rng = random.Random(seed)
    lines = ["Zyl []", "prog: ["]
    lines += ["    " + l for l in PRELUDE.strip().split("\n")]
    for _ in range(count):
        lines.append(f"    print mold/all try [{stmt(rng)}]")
    # got, not evaluated: a function kept in one of them would take the next as argument
    lines.append("    print mold/all reduce [:x :y :i :k :o :b :m :blk :pa :pt :p3 :hk]")
    lines.append("]")
    return "\n".join(lines) + "\n"


# Each statement again with the stacks nearly full: recursion to a few levels below the depth
# where the frames (probe) or the argument cells (fat) run out, found first. The shortcuts
# ask for room before they skip a frame; a stack overflow is an error, never a crash.
EDGE = r"""
probe: func [n code] [either n = 0 [do code] [probe n - 1 code]]
fat: func [n code /local a b c d e f g h j k l m] [either n = 0 [do code] [fat n - 1 code]]
limit: func [f] [
    lo: 0 hi: 20000
    while [lo < hi] [
        mid: to integer! lo + hi + 1 / 2
        either error? try [f mid [1]] [hi: mid - 1] [lo: mid]
    ]
    lo
]
deepest: reduce [limit :probe limit :fat]
foreach s statements [
    repeat d 6 [
        try [probe deepest/1 - d + 1 s]
        try [fat deepest/2 - d + 1 s]
    ]
]
print "done"
"""


def edge_program(seed, count=30):
    rng = random.Random(seed)
    lines = ["Zyl []"] + PRELUDE.strip().split("\n") + ["statements: ["]
    while count:
        # no redefinitions: an overflow between one and its undoing would keep it
        if "saved:" not in (s := stmt(rng)):
            lines.append(f"    [{s}]")
            count -= 1
    lines.append("]")
    return "\n".join(lines) + "\n" + EDGE


PLAIN = "do prog\n"
TRACED = "nop: func [e c p v r s] [[] none]\ndo/trace prog :nop\n"


def normal(out):
    out = re.sub(r"stack: \d+", "stack: N", out)
    return re.sub(r"(id: 'stack-overflow\n(?:    arg\d: .*\n)*)    near: .*\n    where: .*\n", r"\1",
                  out)


def run(zyl, path, env=None):
    try:
        # HOME in the program's folder: zyl makes its settings folder there at start
        p = subprocess.run([zyl, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=120, env=dict(env or os.environ, HOME=os.path.dirname(path)))
        return normal(p.stdout.decode("utf-8", "replace")) + f"\n(exit {p.returncode})"
    except subprocess.TimeoutExpired:
        return "(timed out)"


def main():
    args = sys.argv[1:]
    if not args:
        print("eval_paths.py ZYL [--seeds N] [--first K] [--keep DIR] [--stress] [--edge]")
        return 2
    zyl, seeds, first, keep, env, edge = args[0], 200, 1, None, None, False
    i = 1
    while i < len(args):
        if args[i] == "--seeds": seeds = int(args[i + 1]); i += 2
        elif args[i] == "--first": first = int(args[i + 1]); i += 2
        elif args[i] == "--keep": keep = args[i + 1]; i += 2
        elif args[i] == "--stress": env = dict(os.environ, ZYL_GC_STRESS="1"); i += 1
        elif args[i] == "--edge": edge = True; i += 1
        else: raise SystemExit(f"unknown argument {args[i]}")
    def run_text(text):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "prog.zyl")
            with open(path, "w") as f:
                f.write(text)
            return run(zyl, path, env)

    def keep_files(files):
        if not keep:
            return
        os.makedirs(keep, exist_ok=True)
        for name, content in files.items():
            with open(os.path.join(keep, name), "w") as f:
                f.write(content)

    def check(seed):
        if edge:
            text = edge_program(seed)
            out = run_text(text)
            if out.endswith("done\n\n(exit 0)"):
                return False
            print(f"seed {seed}: the run near the stacks' ends did not finish: {out[-200:]!r}",
                  flush=True)
            keep_files({f"{seed}.edge.zyl": text})
            return True
        text = program(seed)
        outs = [run_text(text + PLAIN), run_text(text + TRACED)]
        if outs[0] == outs[1] and outs[0].endswith("(exit 0)") and "Runtime Error" not in outs[0]:
            return False
        print(f"seed {seed}: the plain and traced runs differ (or failed)", flush=True)
        keep_files({f"{seed}.plain.out": outs[0], f"{seed}.traced.out": outs[1],
                    f"{seed}.zyl": text + PLAIN})
        return True

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        bad = sum(pool.map(check, range(first, first + seeds)))
    print(f"{seeds} programs, {bad} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
