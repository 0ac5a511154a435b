#!/usr/bin/env python3
# tests/pty/interrupt.py: Ctrl+C in the interactive console (tmux): it halts the evaluation under
# way as `halt` does and keeps the session; at the prompt it still quits, saving the history.
#
#   interrupt.py ZYL [name-substring]
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmux_session import Session, check, registry, run_tests  # noqa: E402

ZYL = None
TESTS, test = registry()


def count(screen, text):
    return sum(1 for line in screen if text in line)


def run_then_interrupt(s, line, mark="(halted)", before=0):
    """Enters [line], waits until it runs, presses Ctrl+C; answers the screen once [mark] shows
    for the (before + 1)th time with a prompt after it. (A Ctrl+C sent before the editor has
    left raw mode would be a key at the next prompt.)"""
    running = sum(1 for l in s.screen() if l == "running")
    s.type(line if '"running"' in line else 'print "running" ' + line)
    s.keys("Enter")
    s.wait_for(lambda sc: sum(1 for l in sc if l == "running") > running)
    time.sleep(0.1)
    s.keys("C-c")
    return s.wait_for(lambda sc: count(sc, mark) > before and prompt_after(sc, mark))


def prompt_after(screen, mark="(halted)"):
    rows = [l for l in screen if l.strip()]
    return len(rows) >= 2 and mark in rows[-2] and rows[-1].startswith(">>")


def saved_history(home):
    with open(os.path.join(home, ".zyl/Zyl-Console/console-cfg.zyl")) as f:
        return f.read()


def zyl_pid(s):
    """The process the pane's shell runs now: zyl (which env became) while it runs."""
    shell = s.tmux("display", "-p", "#{pane_pid}").strip()
    with open("/proc/%s/task/%s/children" % (shell, shell)) as f:
        children = f.read().split()
    return int(children[0]) if children else None


@test
def halts_and_keeps_the_session_and_its_history():
    home = tempfile.mkdtemp(prefix="zyl-pty-home-")
    try:
        halt_then_quit(home)
        restart_finds_the_history(home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


def halt_then_quit(home):
    s = Session(ZYL, home=home)
    try:
        s.type("x: 5")
        s.keys("Enter")
        screen = run_then_interrupt(s, "forever [wait 0.01]")
        check(prompt_after(screen), "(halted) and a prompt: %r" % screen)
        check(count(screen, "^C") <= 1 and not any(l.startswith("^C(halted)") for l in screen),
              "(halted) on a row of its own: %r" % screen)
        s.type("x + 1")
        s.keys("Enter")
        screen = s.wait_for(lambda sc: any(l.startswith("== 6") for l in sc))
        check(any(l.startswith("== 6") for l in screen), "the session goes on: %r" % screen)
        s.type("quit")
        s.keys("Enter")
        check(s.exited() == 0, "quit after a halt ends with status 0")
        saved = saved_history(s.home)
        for line in ['"x: 5"', 'forever [wait 0.01]', '"x + 1"']:
            check(line in saved, "history saved: %s in %r" % (line, saved))
    finally:
        s.close()


def restart_finds_the_history(home):
    s = Session(ZYL, home=home)  # newest first: quit, then the lines before it
    try:
        s.keys("Up", "Up")
        screen, _ = s.settle()
        check(screen[0].rstrip() == ">> x + 1", "second newest after a restart: %r" % screen[0])
        s.keys("Up")
        screen, _ = s.settle()
        check(screen[0].rstrip() == '>> print "running" forever [wait 0.01]', "third newest: %r" % screen[0])
    finally:
        s.close()


# Evaluations that take their steps in different ways: each is halted, and the console answers
# the next line. (line, what the halt prints)
RUNNING = [
    ("i: 0 forever [i: i + 1]", "(halted)"),                     # steps of inline arithmetic
    ("i: 0 while [i < 2000000000] [i: i + 1]", "(halted)"),      # a loop's own fast condition
    ("forever []", "(halted)"),                                  # a loop with no step at all
    ("fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] fib 45", "(halted)"),  # pure
    ("wait 1000", "(halted)"),                                   # a sleep
    # inside try/all the halt becomes an error, as `halt` does there
    ("try/all [forever [wait 0.01]]", "*** Where: halt"),
    ('try/all [parse "a" [while [opt "b"]]]', "*** Where: halt"),  # raised out of the engine
]


# Loops that take no evaluation step: natives that spin on their own, and parse rules that
# match over and over without evaluating (a line that prints "running" itself does its setup
# first). Each ends with "(halted)".
SPINNING = [
    "while [true] []",
    "until [false]",
    "loop 2000000000 []",
    'parse "a" [while [opt "b"]]',
    "parse [1 2] [while [opt string!] 2 integer!]",
    'parse "a" [some [while opt "b"]]',                     # a loop with no sub-block
    'x: 1 parse "a" [while [(x)]]',                         # a paren read without a walk
    's: "a" parse s [any [skip (append s "b")]]',           # any over a rule with a paren
    'parse "a" [collect [while [opt "b"]]]',
    # rules that call rules, without a loop: 4^30 matches
    'r: [opt "x"] loop 30 [r: reduce [r r "z" to word! "|" r r]] print "running" parse "a" r',
    # a long to: every position starts a near match of a 2000-char text
    's: append/dup copy "" "a" 30000000 t: append append/dup copy "" "a" 2000 "b" '
    'print "running" parse s [to t]',
    's: append/dup copy "" "a" 30000000 t: append append/dup copy "" "a" 2000 "b" '
    'print "running" parse s [thru [t]]',
]


@test
def every_kind_of_evaluation_halts():
    halts_each([(line, mark) for line, mark in RUNNING])


@test
def loops_without_steps_halt():
    halts_each([(line, "(halted)") for line in SPINNING])


def halts_each(cases):
    s = Session(ZYL, height=100)  # room for every case: nothing scrolls away
    try:
        for n, (line, mark) in enumerate(cases):
            before = count(s.screen(), mark)
            screen = run_then_interrupt(s, line, mark, before)
            check(prompt_after(screen, mark) or mark != "(halted)", "%s: %r" % (line, screen))
            check(count(screen, mark) > before, "%s: %r" % (line, screen))
            s.type("print [1 + %d]" % n)
            s.keys("Enter")
            screen = s.wait_for(lambda sc: any(l == str(n + 1) for l in sc))
            check(any(l == str(n + 1) for l in screen), "%s: the console goes on: %r" % (line, screen))
    finally:
        s.close()


@test
def at_the_prompt_it_still_quits():
    # After a halt, Ctrl+C at the empty prompt quits and saves the lines before it.
    s = Session(ZYL)
    try:
        screen = run_then_interrupt(s, "forever [wait 0.01]")
        check(prompt_after(screen), "halted: %r" % screen)
        s.keys("C-c")
        check(s.exited() == 0, "ctrl+c at the prompt ends the process with status 0")
        check("forever [wait 0.01]" in saved_history(s.home), "history saved at ctrl+c")
    finally:
        s.close()
    # A SIGINT sent while the editor waits counts as Ctrl+C there.
    s = Session(ZYL)
    try:
        s.type("1 + 1")
        s.keys("Enter")
        s.wait_for(lambda sc: prompt_after(sc, "== 2"))
        os.kill(zyl_pid(s), signal.SIGINT)
        check(s.exited() == 0, "SIGINT at the prompt ends the process with status 0")
        check('"1 + 1"' in saved_history(s.home), "history saved at SIGINT")
    finally:
        s.close()


@test
def a_second_interrupt_ends_a_native_that_does_not_return():
    # call/wait waits for its child, which a SIGINT sent to zyl alone leaves running: the first
    # signal waits to be taken, the second ends the console as `quit` does, saving the history.
    s = Session(ZYL)
    child = None
    try:
        s.type("x: 5")
        s.keys("Enter")
        s.type('print "running" call/wait "sleep 60"')
        s.keys("Enter")
        s.wait_for(lambda sc: "running" in sc)
        pid = zyl_pid(s)
        child = wait_child(pid)
        os.kill(pid, signal.SIGINT)
        time.sleep(0.3)
        check(zyl_pid(s) == pid, "the first SIGINT waits for the evaluation")
        os.kill(pid, signal.SIGINT)
        check(s.exited() == 0, "the second SIGINT ends the process with status 0")
        saved = saved_history(s.home)
        for line in ['"x: 5"', 'call/wait']:
            check(line in saved, "history saved: %s in %r" % (line, saved))
    finally:
        if child:
            try:
                os.kill(child, signal.SIGKILL)
            except ProcessLookupError:
                pass
        s.close()


def wait_child(pid, timeout=20.0):
    """The first child of [pid], once it has one."""
    end = time.time() + timeout
    while time.time() < end:
        children = []
        for task in os.listdir("/proc/%d/task" % pid):  # the evaluator runs on a thread
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children += f.read().split()
        if children:
            return int(children[0])
        time.sleep(0.02)
    return None


def main():
    global ZYL
    ZYL = os.path.abspath(sys.argv[1])
    sys.exit(run_tests(TESTS))


if __name__ == "__main__":
    main()
