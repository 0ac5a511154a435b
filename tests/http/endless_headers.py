#!/usr/bin/env python3
# tests/http/endless_headers.py: url! reads from a server that never stops sending header
# lines, trailer lines after a chunked body, or body chunks. Each read ends in an error that
# `try` catches, and the script goes on, under an address-space limit (ulimit -v) where the
# sanitizers allow one.
#
#   endless_headers.py ZYL
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peak_memory import measured  # noqa: E402
import raw_server  # noqa: E402

LIMIT_KB = 2000000
LINE = b"X-More: " + b"m" * 120 + b"\r\n"


def endless(conn, head, repeat):
    """Sends [head], then [repeat] until the client leaves."""
    block = repeat * max(1, (1 << 20) // len(repeat))
    try:
        conn.sendall(head)
        while True:
            conn.sendall(block)
    except OSError:
        pass


ROUTES = {
    "/headers": (b"HTTP/1.1 200 OK\r\n", LINE),
    "/trailers": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", LINE),
    "/body": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
              b"%x\r\n" % (1 << 16) + b"b" * (1 << 16) + b"\r\n"),
}


def run(zyl, script, body, sanitized):
    """Runs [body] as a script at path [script]: its exit status, its output and its peak
    resident memory in KB."""
    with open(script, "w") as f:
        f.write("Zyl []\n%sprint \"goes on\"\n" % body)
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    return measured([zyl, script], None if sanitized else LIMIT_KB, env=env)


def main():
    zyl = os.path.abspath(sys.argv[1])
    with open(zyl, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    listener, port = raw_server.start(lambda conn, path: endless(conn, *ROUTES[path]))
    read = 'e: try [read http://127.0.0.1:%d/%%s] print [e/type e/id]\n' % port
    failed = []
    with tempfile.TemporaryDirectory(prefix="zyl-http-") as folder:
        script = os.path.join(folder, "endless.zyl")
        _, _, base = run(zyl, script, "", sanitized)
        # Header text is cut off at a few MB: the access error, and memory to match.
        status, out, peak = run(zyl, script, read % "headers" + read % "trailers", sanitized)
        want = "access no-connect\naccess no-connect\ngoes on\n"
        if (status, out) != (0, want) or peak > base + 64 * 1024:
            failed.append("headers and trailers: status %s, output %r, peak %d KB over %d KB at the start"
                          % (status, out, peak - base, base))
        # A body without end meets the memory limit before the value cap: an error, caught.
        if not sanitized:
            status, out, _ = run(zyl, script, read % "body", sanitized)
            if (status, out) != (0, "internal no-memory\ngoes on\n"):
                failed.append("body: status %s, output %r" % (status, out))
    listener.close()
    for f in failed:
        print("FAIL " + f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
