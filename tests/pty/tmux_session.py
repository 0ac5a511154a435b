#!/usr/bin/env python3
# tests/pty/tmux_session.py: drives `zyl` in a tmux pane of its own (own socket, no user
# configuration, temporary HOME). `Pane` is the pane and its keys and screen; `Session` is the
# console in one, for the line editor's tests.
import os
import shutil
import subprocess
import tempfile
import time


class Pane:
    """A tmux server of its own (own socket, no user configuration) in a temporary folder;
    `start` runs one command in its only pane."""

    # Generous: every wait ends as soon as its screen shows up, and a loaded machine (the whole
    # suite runs in parallel) can hold a pane's output back for seconds.
    timeout = 20.0

    def __init__(self, prefix="zyl-pty-"):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.socket = self.new_socket()

    def new_socket(self):
        """A socket path in a folder of its own, which close removes. A socket's path holds at
        most 107 bytes: under a temporary folder of a longer path it goes under /tmp."""
        base = tempfile.gettempdir()
        self.socket_dir = tempfile.mkdtemp(prefix="zyl-tmux-", dir=base if len(base) <= 60 else "/tmp")
        return os.path.join(self.socket_dir, "tmux.sock")

    def start(self, command, width=80, height=24, cwd=None):
        args = ["new-session", "-d", "-x", str(width), "-y", str(height)]
        if cwd:
            args += ["-c", cwd]
        self.tmux(*args, command)
        self.tmux("set-option", "-g", "status", "off")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"] + list(args),
                              capture_output=True, text=True, check=False).stdout

    def keys(self, *keys):
        """tmux key names, or literal text after "@", in order."""
        for k in keys:
            if k.startswith("@"):
                self.tmux("send-keys", "-l", k[1:])
            else:
                self.tmux("send-keys", k)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def raw(self, data):
        """Exact bytes, as a terminal would send them."""
        self.tmux("send-keys", "-H", *["%02x" % b for b in data])

    def screen(self, escapes=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if escapes else [])).split("\n")

    def wait_for(self, test, timeout=None, escapes=False):
        """Waits until test(screen lines) holds; answers the screen. A screen that never
        satisfies the test is returned after the timeout, for the caller's assertion."""
        end = time.time() + (timeout or self.timeout)
        while True:
            s = self.screen(escapes)
            if test(s) or time.time() > end:
                return s
            time.sleep(0.02)

    def close(self):
        # The pane's programs end on the hangup after the server; zyl saves its settings in its
        # HOME as it goes, so the folders are removed once nothing in the pane's session runs.
        leader = self.tmux("display", "-p", "#{pane_pid}").strip()
        self.tmux("kill-server")
        if leader.isdigit():
            wait_session_ends(int(leader))
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.socket_dir, ignore_errors=True)


class Session(Pane):
    def __init__(self, zyl, home=None, cwd=None, width=80, height=24):
        super().__init__()
        self.home = home or os.path.join(self.dir, "home")
        os.makedirs(self.home, exist_ok=True)
        self.cwd = cwd or self.dir
        env = "HOME=%s TERM=screen" % self.home
        # The console starts through an empty script with --catch: no banner, so the first
        # prompt is on the first row; the script goes back to the folder it was started in.
        start = os.path.join(self.dir, "start.zyl")
        with open(start, "w") as f:
            f.write('Zyl [] change-dir %%"%s/"\n' % os.path.abspath(self.cwd))
        self.start("env %s %s --catch %s; echo; echo exited $?; sleep 60" % (env, zyl, start),
                   width, height, self.cwd)
        self.wait_for(lambda s: s[0].startswith(">>"))  # capture-pane drops trailing blanks

    def cursor(self):
        x, y = self.tmux("display", "-p", "#{cursor_x},#{cursor_y}").strip().split(",")
        return int(x), int(y)

    def settle(self, pause=0.15):
        """Waits until the screen and cursor stay the same for [pause] seconds."""
        last = None
        end = time.time() + 10
        while time.time() < end:
            now = (self.screen(), self.cursor())
            if now == last:
                return now
            last = now
            time.sleep(pause)
        return last

    def exited(self):
        """Waits for zyl to end; answers its exit status, or None while it runs."""
        s = self.wait_for(lambda s: any(line.startswith("exited ") for line in s))
        for line in s:
            if line.startswith("exited "):
                return int(line.split()[1])
        return None


def wait_session_ends(sid, timeout=10.0):
    """Waits until no process of session [sid] is left (or [timeout] seconds)."""
    end = time.time() + timeout
    while time.time() < end:
        alive = False
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            # after the name: state, parent, group, session; a zombie has ended
            if int(fields[3]) == sid and fields[0] != "Z":
                alive = True
                break
        if not alive:
            return
        time.sleep(0.02)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def registry():
    """A list of tests and the decorator that adds a function to it."""
    tests = []

    def test(fn):
        tests.append(fn)
        return fn
    return tests, test


def run_tests(tests):
    """Runs the functions [tests] whose names hold the command line's second argument (all
    when there is none), printing "ok" or "FAIL" and the trace for each; answers the exit
    status."""
    import sys
    import traceback
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    failed = 0
    for t in tests:
        if only not in t.__name__:
            continue
        try:
            t()
            print("ok  ", t.__name__)
        except Exception:
            failed += 1
            print("FAIL", t.__name__)
            traceback.print_exc()
    return 1 if failed else 0
