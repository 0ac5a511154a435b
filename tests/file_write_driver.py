#!/usr/bin/env python3
# tests/file_write_driver.py: whole-file writes where the surroundings matter, each case in a
# child `zyl` run from a temporary folder: permissions as an unprivileged user sees them (as
# root the child runs as nobody; where that is impossible those cases are skipped with a
# message), a file-size limit, writes killed part-way and the temporaries they leave, and
# signals during a write in place.
#
#   file_write_driver.py ZYL
import concurrent.futures
import fcntl
import glob
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

ZYL = os.path.abspath(sys.argv[1])
NOBODY = 65534
failures = []


def expect(name, got, wanted):
    if got != wanted:
        failures.append(f"{name}:\n  expected {wanted!r:.500}\n  got      {got!r:.500}")


def output(text):
    """What the console printed after its banner, error reports cut to their first line."""
    lines = text.split("\n")[3:]
    return "\n".join(l.rstrip(" ") for l in lines if l.strip() and not l.startswith(("*** Where", "*** Near")))


def run(folder, source, zyl=ZYL, fsize=None, user=None):
    def limits():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
    p = subprocess.run([zyl], input=source.encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       cwd=folder, env={"HOME": folder, "PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                       preexec_fn=limits, timeout=120, **as_user(user))
    return output(p.stdout.decode("utf-8", "replace"))


def as_user(user):
    return {"user": user, "group": user, "extra_groups": []} if user is not None else {}


def start(folder, source, zyl=ZYL, user=None):
    """A child `zyl` running [source], once it has printed "go"."""
    p = subprocess.Popen([zyl], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         cwd=folder, env={"HOME": folder}, **as_user(user))
    p.stdin.write(source.encode())
    p.stdin.close()
    while p.stdout.readline() not in (b"go\n", b""):
        pass
    return p


def read(path):
    with open(path) as f:
        return f.read()


def write(path, text, mode=None):
    with open(path, "w") as f:
        f.write(text)
    if mode is not None:
        os.chmod(path, mode)


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".tmp"))


# {== As an unprivileged user

def unprivileged(folder):
    """A zyl that an unprivileged user runs, and that user (None: the one running this): as
    root, a copy of zyl in [folder] run as nobody, the folder theirs; None when the system
    will not let root become nobody."""
    if os.geteuid() != 0:
        return ZYL, None
    zyl = os.path.join(folder, "zyl")
    shutil.copy(ZYL, zyl)
    os.chmod(folder, 0o755)
    os.chown(folder, NOBODY, NOBODY)
    try:
        probe = run(folder, 'print get-env "HOME"\n', zyl, user=NOBODY)
    except (OSError, subprocess.SubprocessError):
        return None
    return (zyl, NOBODY) if probe == folder else None


def protected_file(folder, zyl, user):
    # A mode-444 file in the user's own folder: the rename would need only the folder's
    # permission, but the file's own refuses, as `echo x > file` is refused.
    path = os.path.join(folder, "t.txt")
    write(path, "old", 0o444)
    if user is not None:
        os.chown(path, user, user)
    got = run(folder, 'write %t.txt "new"\nsave %t.txt [new]\nprint "after"\n', zyl, user=user)
    expect("a write-protected file is refused", got,
           "*** Access Error: cannot open: %t.txt\n*** Access Error: cannot open: %t.txt\nafter")
    expect("and left whole", (read(path), stat.S_IMODE(os.stat(path).st_mode), leftovers(folder)),
           ("old", 0o444, []))


def read_only_folder(folder, zyl, user):
    # The folder takes no new file, so the target is rewritten in place: only once the new
    # bytes are known to fit the file-size limit, never truncated first.
    sub = os.path.join(folder, "ro")
    os.mkdir(sub)
    path = os.path.join(sub, "t.txt")
    write(path, "old content\n")
    if user is not None:
        os.chown(sub, user, user)
        os.chown(path, user, user)
    os.chmod(sub, 0o555)
    got = run(sub, 'print try [write %t.txt append/dup copy "" "x" 5000]\nprint read %t.txt\n', zyl,
              fsize=2048, user=user)
    expect("past the size limit: refused, old content whole", (got, read(path)),
           ("*** Access Error: cannot open: %t.txt\nold content", "old content\n"))
    got = run(sub, 'write %t.txt "new" print read %t.txt\nwrite %t.txt "longer than before" print read %t.txt\n',
              zyl, fsize=2048, user=user)
    expect("within it: rewritten in place", (got, read(path), leftovers(sub)),
           ("new\nlonger than before", "longer than before", []))
    os.chmod(sub, 0o755)


def as_unprivileged_user():
    with tempfile.TemporaryDirectory(prefix="zyl-test-") as folder:
        who = unprivileged(folder)
        if who is None:
            print("skipped: permission and read-only folder cases (zyl could not run as nobody here)")
            return
        for case in (protected_file, read_only_folder, read_only_folder_signalled):
            with tempfile.TemporaryDirectory(prefix=case.__name__ + "-", dir=folder) as own:
                if who[1] is not None:
                    os.chmod(own, 0o755)
                    os.chown(own, who[1], who[1])
                case(own, *who)

# }==
# {== Signals during a write in place

OLD = b"o" * 3000000
BIG = 4000000
ITEMS = 30000
# One large value: the target is overwritten for much of the write's time. Many small items:
# each goes to a temporary as it comes, and all are copied over in a moment at the end.
BIG_WRITE = f'big: append/dup copy "" "x" {BIG} print "go" write %t.txt big print "done" wait 30\n'
ITEMS_WRITE = (f'b: append/dup make block! {ITEMS} "xxxxxxxxx" {ITEMS} print "go" write/lines %t.txt b '
               'print "done" wait 30\n')
NEWS = {BIG_WRITE: b"x" * BIG, ITEMS_WRITE: b"xxxxxxxxx\n" * ITEMS}


def write_round(folder, source, zyl, user, sig=None, delay=0.0):
    """[folder]/t.txt after [source] ran in [folder], stopped by [sig] [delay] seconds after
    it printed "go" (None: left to finish); the seconds the write took (None when stopped);
    and whether the process ended."""
    p = start(folder, source, zyl, user)
    took = None
    if sig is None:
        began = time.monotonic()
        p.stdout.readline()
        took = time.monotonic() - began
        p.kill()
    else:
        time.sleep(delay)
        p.send_signal(sig)
    try:
        p.wait(timeout=10)
        ended = True
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        ended = False
    p.stdout.close()
    with open(os.path.join(folder, "t.txt"), "rb") as f:
        return f.read(), took, ended


def signalled_writes(name, fresh, zyl=ZYL, user=None, gathered=True):
    """Writes over t.txt, in folders that [fresh]() makes with its old content, stopped
    part-way by a signal: each leaves the file wholly old or wholly new, and ends the process.
    SIGINT, SIGTERM and SIGHUP are sent over the whole write. SIGKILL landing while the target
    is overwritten is a known limit, so it is sent only where the new bytes take long to
    gather ([gathered]), early in that."""
    cases = [(BIG_WRITE, (signal.SIGTERM, signal.SIGINT, signal.SIGHUP), 1.2)]
    if gathered:
        cases.append((ITEMS_WRITE, (signal.SIGKILL,), 0.3))
    for source, signals, spread in cases:
        got, took, _ = write_round(fresh(), source, zyl, user)
        expect(f"{name}: a write left to finish", got == NEWS[source], True)
        rounds = [(sig, took * spread * k / 3) for sig in signals for k in range(4)]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda r: write_round(fresh(), source, zyl, user, *r), rounds))
        for (sig, delay), (got, _, ended) in zip(rounds, results):
            when = f"{sig.name} {delay * 1000:.0f} ms into a {took * 1000:.0f} ms write"
            if not ended:
                failures.append(f"{name}: {when} was never taken")
            if got not in (OLD, NEWS[source]):
                failures.append(f"{name}: {when} left {len(got)} bytes, {got.count(b'o')} of them old")


def hard_link_signalled(folder):
    # A file with a second link in a writable folder: its new bytes wait in a temporary.
    def fresh():
        own = tempfile.mkdtemp(dir=folder)
        with open(os.path.join(own, "t.txt"), "wb") as f:
            f.write(OLD)
        os.link(os.path.join(own, "t.txt"), os.path.join(own, "other.txt"))
        return own
    signalled_writes("hard link", fresh)
    own = fresh()
    run(own, 'write %t.txt "new"\n')
    expect("the links still share the file", (read(os.path.join(own, "other.txt")), leftovers(own)), ("new", []))


def read_only_folder_signalled(folder, zyl, user):
    # A folder that takes no new file: the new bytes wait in memory, gathered in a moment, so
    # that a SIGKILL would land in the overwrite.
    made = []

    def fresh():
        own = tempfile.mkdtemp(dir=folder)
        path = os.path.join(own, "t.txt")
        with open(path, "wb") as f:
            f.write(OLD)
        if user is not None:
            os.chown(own, user, user)
            os.chown(path, user, user)
        os.chmod(own, 0o555)
        made.append(own)
        return own
    try:
        signalled_writes("read-only folder", fresh, zyl, user, gathered=False)
    finally:
        for own in made:
            os.chmod(own, 0o755)

# }==
# {== Whatever the user

def hard_link(folder):
    # A file with a second link is written in place (the links must keep sharing it): past
    # the size limit it is refused before anything is changed.
    path = os.path.join(folder, "t.txt")
    write(path, "old content\n")
    os.link(path, os.path.join(folder, "other.txt"))
    got = run(folder, 'print try [write %t.txt append/dup copy "" "x" 5000]\nprin read %other.txt\n'
              'write %t.txt "new" print read %other.txt\n', fsize=2048)
    expect("a hard-linked file past the size limit", (got, read(path)),
           ("*** Access Error: cannot open: %t.txt\nold content\nnew", "new"))


def killed_writes(folder):
    # Writes of 100 MB killed part-way leave neither a half-written target nor, once the next
    # write of the same target is done, a temporary file.
    path = os.path.join(folder, "big.txt")
    source = 'big: append/dup copy "" "x" 100000000 print "go" write %big.txt big print "done"\n'
    killed = 0
    for delay in (0.0, 0.01, 0.03, 0.06, 0.1):
        p = start(folder, source)
        time.sleep(delay)
        p.send_signal(signal.SIGKILL)
        rest = p.stdout.read()
        p.wait()
        killed += b"done" not in rest
        if os.path.exists(path):
            expect(f"a write killed after {delay}s leaves the target whole", os.path.getsize(path), 100000000)
    got = run(folder, 'write %big.txt "small" print read %big.txt\n')
    expect("the next write leaves no temporary", (got, leftovers(folder), killed > 0), ("small", [], True))


def stale_temporaries(folder):
    # Temporaries of the target whose writer is gone (lock free) go at its next write; one
    # still locked by a live writer, and those of other targets, stay.
    for n in range(3):
        write(os.path.join(folder, f".t.txt.zyl-{n}.tmp"), "stale")
    write(os.path.join(folder, ".other.txt.zyl-0.tmp"), "other's")
    with open(os.path.join(folder, ".t.txt.zyl-1.tmp")) as live:
        fcntl.flock(live, fcntl.LOCK_EX)
        got = run(folder, 'write %t.txt "new" print read %t.txt\n')
    expect("stale temporaries removed, live ones kept", (got, leftovers(folder)),
           ("new", [".other.txt.zyl-0.tmp", ".t.txt.zyl-1.tmp"]))

# }==


def main():
    try:
        as_unprivileged_user()
    except Exception as e:  # a case that breaks must not hide the others
        failures.append(f"as_unprivileged_user: {type(e).__name__}: {e}")
    for case in (hard_link, hard_link_signalled, killed_writes, stale_temporaries):
        with tempfile.TemporaryDirectory(prefix="zyl-test-") as folder:
            try:
                case(folder)
            except Exception as e:
                failures.append(f"{case.__name__}: {type(e).__name__}: {e}")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
