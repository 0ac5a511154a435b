#!/usr/bin/env python3
# tests/pty/gui_dialogs.py: user interfaces run from scripts in a real terminal (tmux, 80x24):
# a field and a button, the opening focus on a face that takes keys, `alert` closed by its keys,
# requesters given up with Escape and fitting the terminal, a window repainted after resizes,
# the prompt below the window however it ends, fullscreen windows. After every run the terminal
# is as it was: the same `stty -g`, the cursor shown, the main screen.
#
#   gui_dialogs.py ZYL [name-substring]
import os
import shutil
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmux_session import Pane, check, registry  # noqa: E402

ZYL = None
TESTS, test = registry()


class Shell(Pane):
    """A shell in a tmux pane of its own (own socket, no user configuration, temporary HOME),
    with the terminal a user of a colour terminal has: TERM=xterm-256color, no COLORTERM, a
    UTF-8 locale."""

    timeout = 5.0

    def __init__(self, width=80, height=24):
        super().__init__("zyl-gui-")
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        env = "env -u COLORTERM HOME=%s TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1='$ '" % home
        self.start("%s sh" % env, width, height, self.dir)
        self.wait_for(lambda s: any(line.startswith("$") for line in s))

    def text(self):
        return "\n".join(self.screen())

    def flags(self):
        """(alternate screen on, cursor shown) of the pane."""
        a, c = self.tmux("display", "-p", "#{alternate_on},#{cursor_flag}").strip().split(",")
        return a == "1", c == "1"

    def wait_text(self, text, timeout=5.0):
        s = self.wait_for(lambda lines: any(text in line for line in lines), timeout)
        check(any(text in line for line in s), "%r never appeared:\n%s" % (text, "\n".join(s)))


def run_script(sh, name, source):
    """Starts `zyl` on a script of [source] in the pane, between two `stty -g` records."""
    path = os.path.join(sh.dir, name + ".zyl")
    with open(path, "w", encoding="utf-8") as f:
        f.write("Zyl []\n" + source + "\n")
    sh.keys("@clear; stty -g > before.txt; %s %s; echo exited $?; stty -g > after.txt" % (ZYL, path),
            "Enter")


def finished(sh):
    """Waits for the script's end; answers its exit status after checking the terminal."""
    s = sh.wait_for(lambda lines: any(line.startswith("exited ") for line in lines))
    status = [line for line in s if line.startswith("exited ")]
    check(status, "the script never ended:\n%s" % "\n".join(s))
    sh.wait_for(lambda lines: lines[-1].startswith("$") or any(l.startswith("$") for l in lines[1:]))
    time.sleep(0.05)
    with open(os.path.join(sh.dir, "before.txt")) as f:
        before = f.read()
    with open(os.path.join(sh.dir, "after.txt")) as f:
        after = f.read()
    check(before == after, "stty -g differs: %r, %r" % (before, after))
    alternate, cursor = sh.flags()
    check(not alternate, "the alternate screen is still on")
    check(cursor, "the cursor is hidden")
    return int(status[-1].split()[1])


@test
def field_then_button():
    sh = Shell()
    try:
        run_script(sh, "go", 'view [f: field 20 focus button "Go" [unview]] print ["got" f/text]')
        sh.wait_text("Go")
        sh.keys("@hello")
        sh.wait_text("hello")
        sh.keys("Tab", "Enter")
        sh.wait_text("got hello")
        check(finished(sh) == 0, "status not 0")
    finally:
        sh.close()


@test
def opening_focus_on_a_face_that_takes_keys():
    # The disabled and the hidden field are passed over: typing goes to the third. A face its
    # opening `focus` actor hides is not drawn.
    sh = Shell()
    try:
        run_script(sh, "skip", 'view [field 8 "dis" disabled h: field 8 "hid" hidden b: field 8 "bb" '
                   'button "Go" [unview]] print ["got" b/text h/text]')
        sh.wait_text("Go")
        sh.keys("@xy")
        sh.wait_text("bbxy")
        sh.keys("Tab", "Enter")
        sh.wait_text("got bbxy hid")
        check(finished(sh) == 0, "status not 0")
        run_script(sh, "hide", 'view [field 8 "aaa" on-focus [face/visible?: false] field 8 "bbb" '
                   'button "Go" [unview]]')
        sh.wait_text("bbb")
        check("aaa" not in sh.text(), "the hidden field is drawn:\n" + sh.text())
        sh.keys("Escape")
        check(finished(sh) == 0, "status not 0")
    finally:
        sh.close()


@test
def alert_closes_on_its_keys():
    for key in ["Enter", "Escape", "Space"]:
        sh = Shell()
        try:
            run_script(sh, "alert", 'alert "Disk full" print "closed"')
            sh.wait_text("Disk full")
            sh.wait_text("OK")
            sh.keys(key)
            sh.wait_text("closed")
            check(finished(sh) == 0, "status not 0 after " + key)
        finally:
            sh.close()


@test
def alert_forms_a_block():
    sh = Shell()
    try:
        run_script(sh, "sum", 'alert ["Sum:" 1 + 2] print "closed"')
        sh.wait_text("Sum: 3")
        sh.keys("Enter")
        sh.wait_text("closed")
        check(finished(sh) == 0, "status not 0")
    finally:
        sh.close()


@test
def ctrl_c_in_a_view_halts_the_script():
    # The halt passes through `view` as a halt: "(halted)" and the rest of the script skipped.
    sh = Shell()
    try:
        run_script(sh, "halt", 'view [text "waiting" button "Go" [unview]] print "after"')
        sh.wait_text("waiting")
        sh.keys("C-c")
        sh.wait_text("(halted)")
        check(finished(sh) == 0, "status not 0")
        check("after" not in sh.text(), "the script went on after the halt")
    finally:
        sh.close()


def rows_with(lines, text):
    return [i for i, line in enumerate(lines) if text in line]


def settled(sh, test, timeout=10.0):
    """The screen once [test] holds and it stays the same for a moment (a terminal shows a
    resize's reflow before the program's repaint)."""
    end = time.time() + timeout
    last = None
    while time.time() < end:
        s = sh.screen()
        if test(s) and s == last:
            return s
        last = s
        time.sleep(0.3)
    return sh.screen()


@test
def requesters_fit_80x24_and_escape_gives_them_up():
    # Their lists are shorter: the title, the Selected field and both buttons are on screen.
    for source, title, button in [('print ["chose" mold request-file]', "Please choose a file:", "Open"),
                                  ('print ["chose" mold request-dir/title "Where to?"]', "Where to?", " OK")]:
        sh = Shell()
        try:
            run_script(sh, "fit", source)
            s = settled(sh, lambda s: len(rows_with(s, "Folders")) == 1)
            for text in [title, "Selected:", button, "Cancel"]:
                check(rows_with(s, text), "%r is not on screen:\n%s" % (text, "\n".join(s)))
            sh.keys("Escape")
            sh.wait_text("chose none")
            check(finished(sh) == 0, "status not 0")
        finally:
            sh.close()


@test
def a_resize_repaints_the_window_once():
    # Narrower than the window, wider, shorter: each time one drawing, whole, and nothing of
    # the old one.
    sh = Shell()
    try:
        run_script(sh, "resize", 'view [text "top row" button "Go" focus [unview] return '
                                 'area 70x5 "inside" return text "bottom row"] print "after"')
        sh.wait_text("bottom row")
        first = settled(sh, lambda s: rows_with(s, "bottom row"))
        span = rows_with(first, "bottom row")[0] - rows_with(first, "top row")[0]
        for width, height in [(60, 20), (100, 30), (50, 12), (80, 24)]:
            sh.tmux("resize-window", "-x", str(width), "-y", str(height))
            s = settled(sh, lambda s: len(s) == height and len(rows_with(s, "bottom row")) == 1)
            where = "%dx%d:\n%s" % (width, height, "\n".join(s))
            for text in ["top row", "inside", "bottom row"]:
                check(len(rows_with(s, text)) == 1, "%r is not there once at %s" % (text, where))
            top, bottom = rows_with(s, "top row"), rows_with(s, "bottom row")
            check(bottom[0] - top[0] == span, "the window is not whole at " + where)
            check(all(not line.strip() for line in s[top[0] + 1:bottom[0]] if "inside" not in line),
                  "something else is inside the window at " + where)
        sh.keys("Enter")
        sh.wait_text("after")
        check(finished(sh) == 0, "status not 0")
    finally:
        sh.close()


@test
def leaving_puts_the_prompt_below_the_window():
    # `quit` in an actor ends the process from inside the terminal mode; `unview` ends the loop.
    # Either way the next output starts in column 0 of the line under the window's last row.
    for action, status in [("quit/return 3", 3), ("unview", 0)]:
        sh = Shell()
        try:
            run_script(sh, "leave", 'win: layout [text "a window" return button "Leave" focus [%s]] '
                                    'print ["height" win/size/y] view win' % action)
            sh.wait_text("Leave")
            sh.keys("Enter")
            s = sh.wait_for(lambda s: rows_with(s, "exited"))
            height_row = rows_with(s, "height ")[0]
            height = int(s[height_row].split()[1])
            exited = rows_with(s, "exited")
            check(exited and s[exited[0]].startswith("exited %d" % status),
                  "%s: the prompt is not at the start of a line:\n%s" % (action, "\n".join(s)))
            check(exited and exited[0] == height_row + 1 + height,
                  "%s: the prompt is not on the line under the window:\n%s" % (action, "\n".join(s)))
            check(finished(sh) == status, "%s: status not %d" % (action, status))
        finally:
            sh.close()


@test
def a_fullscreen_window_takes_the_alternate_screen():
    # By the flag of `view`, or by the face's flags set before it.
    for source in ["view/flags [text \"full window\" button \"Go\" focus [unview]] 'fullscreen",
                   "w: layout [text \"full window\" button \"Go\" focus [unview]] w/flags: [fullscreen] view w"]:
        sh = Shell()
        try:
            run_script(sh, "full", 'print "before" %s print "after"' % source)
            sh.wait_text("full window")
            alternate, _ = sh.flags()
            check(alternate, "the alternate screen is not on: " + source)
            check(not rows_with(sh.screen(), "before"), "the main screen shows through: " + source)
            sh.keys("Enter")
            sh.wait_text("after")
            check(finished(sh) == 0, "status not 0")
            s = sh.screen()
            check(rows_with(s, "before") and not rows_with(s, "full window"),
                  "the main screen is not as it was:\n" + "\n".join(s))
        finally:
            sh.close()


def main():
    global ZYL
    ZYL = os.path.abspath(sys.argv[1])
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    if not shutil.which("tmux"):
        print("tmux is not installed")
        return 1
    passed = failed = 0
    for t in TESTS:
        if only not in t.__name__:
            continue
        try:
            t()
            passed += 1
        except Exception:
            failed += 1
            print("FAIL", t.__name__)
            traceback.print_exc()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
