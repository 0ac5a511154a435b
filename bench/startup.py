# bench/startup.py: start-up to the first script line: the median wall time of N runs (100 by
# default, at least 50) of an empty script and of a script that prints one line, for zyl
# beside lua5.4 and python3.11 -S when present. The rows are run in turn, round after round,
# so that a change in the machine's load weighs on all of them alike. The goal for zyl's empty
# script: under 10 ms, and below python3.11 -S -c pass. Each row also shows the median peak
# resident memory of 15 runs, as GNU time (/usr/bin/time) reports it: a child of this Python
# process would count Python's own pages. The goal for zyl's empty script: 6 MB at most.
#   python3 bench/startup.py ZYL [--runs N]
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def real_python311():
    """A python3.11 binary itself: a version manager's shim on PATH is a script that starts
    another interpreter first, which would be timed too."""
    candidates = [shutil.which("python3.11"), "/usr/bin/python3.11"]
    if sys.version_info[:2] == (3, 11):
        candidates.append(sys.executable)
    for c in candidates:
        if c and is_elf(os.path.realpath(c)):
            return os.path.realpath(c)
    return None


def medians_ms(rows, runs):
    times = {name: [] for name, _ in rows}
    for _ in range(runs):
        for name, cmd in rows:
            t = time.perf_counter()
            subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
            times[name].append((time.perf_counter() - t) * 1000)
    return {name: statistics.median(ts) for name, ts in times.items()}


def median_peak_kb(cmd, runs=15):
    """The median peak RSS of [cmd] in KB, through GNU time; None without it."""
    if not os.path.exists("/usr/bin/time"):
        return None
    peaks = []
    with tempfile.NamedTemporaryFile("r") as out:
        for _ in range(runs):
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, stdout=subprocess.DEVNULL, check=True)
            out.seek(0)
            peaks.append(int(out.read().split()[-1]))
    return statistics.median(peaks)


def main():
    zyl = sys.argv[1]
    runs = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 100
    runs = max(runs, 50)
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "hello")
        for ext, text in ((".zyl", 'Zyl [] print "hello"\n'), (".lua", 'print("hello")\n'), (".py", 'print("hello")\n')):
            with open(script + ext, "w") as f:
                f.write(text)
        empty = os.path.join(folder, "empty.zyl")
        with open(empty, "w") as f:
            f.write("Zyl []\n")
        rows = [("zyl empty", [zyl, empty]), ("zyl hello", [zyl, script + ".zyl"])]
        if shutil.which("lua5.4"):
            rows.append(("lua5.4 hello", ["lua5.4", script + ".lua"]))
        python = real_python311()
        if python:
            rows.append(("python3.11 -S -c pass", [python, "-S", "-c", "pass"]))
            rows.append(("python3.11 -S hello", [python, "-S", script + ".py"]))
        if os.path.exists("/bin/true"):
            rows.append(("/bin/true", ["/bin/true"]))
        for name, ms in medians_ms(rows, runs).items():
            peak = median_peak_kb(dict(rows)[name])
            memory = f"   peak RSS {peak / 1024:5.2f} MB" if peak is not None else ""
            print(f"{name:22} {ms:8.2f} ms median of {runs} runs{memory}")


main()
