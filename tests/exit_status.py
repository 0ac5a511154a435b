#!/usr/bin/env python3
# tests/exit_status.py: runs `zyl` on small inputs in child processes and checks how the
# process ends: its exit status and what it printed before; and what start-up takes from the
# environment.
#
#   exit_status.py ZYL
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile

# (name, input, exit status, output)
CASES = [
    ("quit/return gives its status; nothing after it runs",
     'print "before"\nquit/return 3\nprint "after"\n', 3, "before\n"),
    ("quit without /return gives 0",
     "quit\nprint 1\n", 0, ""),
    ("quit-return ends at once",
     "quit-return 5\nprint 1\n", 5, ""),
    ("quit-return keeps what was printed before, a partial line too",
     'print "one" prin "two"\nquit-return 3\nprint "after"\n', 3, "one\ntwo"),
    ("with a console, quit saves the settings first",
     '_save-cfg: does [print "saved"] ()\nquit/return 4\n', 4, "saved\n"),
    ("a settings save that raises does not keep quit from ending",
     '_save-cfg: does [1 / 0] ()\nquit\nprint 1\n', 0, ""),
    ("a settings save that throws does not keep quit from ending",
     '_save-cfg: does [throw 1] ()\nquit/return 2\n', 2, ""),
    ("the end of input ends the console with 0",
     'print "last"\n', 0, "last\n"),
    ("float faults give IEEE values, no signal; integer division by zero is a math error",
     "print [1.0 / 0.0 0.0 / 0.0 1e308 * 10.0 attempt [1 / 0]]\n", 0, "1.#INF 1.#NaN 1.#INF none\n"),
    ("an error at the prompt does not end the console",
     '1 / 0\nprint "on"\n', 0, "*** Math Error: division by zero\n*** Where: /\n*** Near : 1 / 0 \n\non\n"),
]

BANNER = "Type HELP for starting information."


def after_banner(out):
    """The output after the console's banner (its two lines and the empty line after them),
    or None when it is missing."""
    lines = out.split("\n")
    if len(lines) < 3 or not lines[0].startswith("--== Zyl ") or lines[1].rstrip() != BANNER:
        return None
    return "\n".join(lines[3:])


# The per-user folder comes from HOME, else /tmp: (name, HOME or None, output). zyl makes the
# folder at start: HOME is one in the test's own folder, and /tmp/.zyl is removed after when
# the run made it.
CACHE_CASES = [
    ("the cache folder is in HOME", "someone", "%{home}/someone/.zyl/\n"),
    ("the cache folder without HOME", None, "%/tmp/.zyl/\n"),
]


def main():
    zyl = sys.argv[1]
    failed = 0
    home = tempfile.mkdtemp(prefix="zyl-home-")
    atexit.register(shutil.rmtree, home, True)  # also when a case raises
    made_tmp_zyl = not os.path.exists("/tmp/.zyl")
    quiet = dict(os.environ, HOME=home)
    cases = [(n, t, s, o, quiet) for n, t, s, o in CASES]
    for name, home_dir, output in CACHE_CASES:
        env = {k: v for k, v in os.environ.items() if k != "HOME"}
        if home_dir is not None:
            env["HOME"] = os.path.join(home, home_dir)
        cases.append((name, "probe system/options/cache ()\n", 0, output.format(home=home), env))
    cases.append(("the command line reaches system/options and system/script",
                  "probe system/options/args probe system/script/args ()\n", 0,
                  '["--a" "--b c"]\n{--a "--b c"}\n', quiet, ["--a", "--b c"]))
    # Arguments are bytes: UTF-8 arrives as its characters, a byte that is not UTF-8 as U+DC00
    # plus the byte (which molds as its escape), and the argument is kept either way.
    cases.append(("arguments reach the program as UTF-8, a bad byte kept",
                  "probe system/options/args probe to-integer pick second system/options/args 4 ()\n", 0,
                  '["--\u00e9t\u00e9" "--x^(DCFF)y"]\n56575\n', quiet, ["--\u00e9t\u00e9", b"--x\xffy"]))
    for name, text, status, output, env, *args in cases:
        # the settings folder may not be makeable here: its warning goes to stderr, unread
        try:
            p = subprocess.run([zyl] + (args[0] if args else []), input=text.encode(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60, env=env)
        finally:
            if made_tmp_zyl and "HOME" not in env:
                shutil.rmtree("/tmp/.zyl", ignore_errors=True)
        got = after_banner(p.stdout.decode("utf-8", "replace"))
        if p.returncode != status or got != output:
            failed += 1
            print(f"{name}: status {p.returncode} (expected {status}), output {got!r} "
                  f"(expected {output!r})")
    failed += script_error_status(zyl, quiet) + interrupt_status(zyl, quiet) + closed_reader_status(zyl, quiet)
    shutil.rmtree(home, ignore_errors=True)
    sys.exit(1 if failed else 0)


def script_error_status(zyl, env):
    """A script whose error nothing catches ends with 254 after the report."""
    with tempfile.NamedTemporaryFile("w", suffix=".zyl", delete=False) as f:
        f.write('Zyl []\nprint "a"\n1 / 0\nprint "b"\n')
    try:
        p = subprocess.run([zyl, f.name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60, env=env)
    finally:
        os.unlink(f.name)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 254 or not out.startswith("a\n") or "Math Error" not in out or "b\n" in out:
        print(f"uncaught script error: status {p.returncode}, output {out!r}")
        return 1
    return 0


def closed_reader_status(zyl, env):
    """Output into a pipe whose reader has gone ends zyl with 1, as `... | head -1` needs."""
    p = subprocess.Popen([zyl], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    p.stdin.write(b'forever [print "y"]\n')
    p.stdin.close()
    for _ in range(4):  # the banner, then one line of output
        p.stdout.readline()
    p.stdout.close()
    try:
        status = p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        status = "still running"
    if status != 1:
        print(f"closed reader: status {status}")
        return 1
    return 0


def signal_status(zyl, sig, status, report, env):
    """[sig] sent to a zyl waiting at its prompt ends it with [status] after [report] (a
    prefix). The signal goes once the banner is out, however slowly the machine starts it. A
    sanitized build is told to leave the fault signals to zyl's own report."""
    env = dict(env, ASAN_OPTIONS=":".join(filter(None, [env.get("ASAN_OPTIONS"), "handle_segv=0:handle_sigbus=0"])))
    p = subprocess.Popen([zyl], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    p.stdout.readline()
    p.stdout.readline()
    p.stdout.readline()
    p.send_signal(sig)
    out, _ = p.communicate(timeout=60)
    out = out.decode("utf-8", "replace")
    if p.returncode != status or not out.startswith(report) or (not report and out):
        print(f"signal {sig}: status {p.returncode}, output {out!r}")
        return 1
    return 0


def interrupt_status(zyl, env):
    # Control-C while no line editor holds the terminal: silent, status 0. A fault: the report
    # and its code.
    return (signal_status(zyl, signal.SIGINT, 0, "", env) +
            signal_status(zyl, signal.SIGSEGV, 1, "\n*** Runtime Error 1: access violation\n*** at: ", env) +
            signal_status(zyl, signal.SIGBUS, 34, "\n*** Runtime Error 34: Bus error\n", env))


main()
