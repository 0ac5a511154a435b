# tests/peak_memory.py: running a program and learning how much memory it took at its peak,
# for the drivers that hold the run-time to a memory bound.
import os
import resource
import subprocess
import threading


def measured(cmd, limit_kb=None, timeout=240, **popen):
    """Runs [cmd] (under an address-space limit of [limit_kb] KB when given), killed after
    [timeout] seconds: its exit status, its output and error output together, and its peak
    resident memory in KB."""
    limit = None if limit_kb is None else (lambda: resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024,) * 2))
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=limit, **popen)
    timer = threading.Timer(timeout, p.kill)
    timer.start()
    try:
        out = p.stdout.read().decode("utf-8", "replace")
        _, status, usage = os.wait4(p.pid, 0)
    finally:
        timer.cancel()
        p.stdout.close()
    return os.waitstatus_to_exitcode(status), out, usage.ru_maxrss
