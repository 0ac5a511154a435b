#!/usr/bin/env python3
# tests/http/content_length.py: url! reads of replies whose Content-Length is malformed, out
# of range, doubled, or at odds with the body sent. A server on a free loopback port answers
# each path with the raw reply of its case and closes; one script reads them all and prints
# the body, or the error's type and id, for each. The server stops when the script is done.
#
#   content_length.py ZYL
import os
import socket
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing left beside the sources
import raw_server  # noqa: E402

HUGE = str(0x7FFFFFF0 + 1)  # one byte past the largest body a value holds


def reply(head, body=b""):
    return b"HTTP/1.1 200 OK\r\n" + head + b"Connection: close\r\n\r\n" + body


def length(value, body):
    return reply(b"Content-Length: " + value + b"\r\n", body)


# path: (request line, raw reply, what the script prints)
CASES = {
    # Plain digits frame the body, leading zeros and blanks around them too.
    "digits": ("read", length(b"5", b"hello"), '"hello"'),
    "zeros": ("read", length(b"005", b"hello"), '"hello"'),
    "blanks": ("read", length(b" \t5 ", b"hello"), '"hello"'),
    "same-twice": ("read", reply(b"Content-Length: 5\r\ncontent-length: 5\r\n", b"hello"), '"hello"'),
    # Anything else is a broken reply: no part of its body passes for the whole.
    "exponent": ("read", length(b"1e3", b"x" * 1000), "access no-connect"),
    "hex": ("read", length(b"0x3", b"abc"), "access no-connect"),
    "plus": ("read", length(b"+3", b"abc"), "access no-connect"),
    "list": ("read", length(b"3,3", b"abc"), "access no-connect"),
    "negative": ("read", length(b"-3", b"abc"), "access no-connect"),
    "empty": ("read", length(b"", b"abc"), "access no-connect"),
    "inner-blank": ("read", length(b"1 2", b"x" * 12), "access no-connect"),
    "fraction": ("read", length(b"3.0", b"abc"), "access no-connect"),
    "differ": ("read", reply(b"Content-Length: 3\r\nContent-Length: 5\r\n", b"hello"), "access no-connect"),
    "cut": ("read", length(b"10", b"abc"), "access no-connect"),
    # More than a value can hold, 2^63 and 2^64 among it: refused before any byte is taken.
    "over-limit": ("read", length(HUGE.encode(), b"abc"), "access no-connect"),
    "two-63": ("read", length(b"9223372036854775808", b"abc"), "access no-connect"),
    "two-64": ("read", length(b"18446744073709551616", b"abc"), "access no-connect"),
    # Chunked framing wins over a Content-Length, whatever it says.
    "chunked": ("read", reply(b"Content-Length: 1e3\r\nTransfer-Encoding: chunked\r\n",
                              b"5\r\nhello\r\n0\r\n\r\n"), '"hello"'),
    # No body for HEAD, 204 and 304, whatever length is announced; an interim reply's
    # length is its own.
    "head": ("head", length(b"5", b""), '""'),
    "204": ("read", b"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", '""'),
    "304": ("read", b"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", '""'),
    "interim": ("read", b"HTTP/1.1 100 Continue\r\nContent-Length: 1e3\r\n\r\n" + length(b"5", b"hello"),
                '"hello"'),
    # A redirect's own body is framed the same way.
    "redirect": ("read", b"HTTP/1.1 307 Temporary Redirect\r\nLocation: /digits\r\nContent-Length: 1e3\r\n"
                 b"Connection: close\r\n\r\n" + b"x" * 1000, "access no-connect"),
}


def answer(conn, path):
    """Sends the reply of case [path] and waits for the client to leave, so that no reset
    cuts the reply short."""
    try:
        conn.sendall(CASES[path[1:]][1])
        conn.shutdown(socket.SHUT_WR)
        while conn.recv(4096):
            pass
    except OSError:
        pass


def script(port):
    lines = ["Zyl []"]
    for path, (how, _, _) in CASES.items():
        url = "http://127.0.0.1:%d/%s" % (port, path)
        call = "write/info %s [head []]" % url if how == "head" else "read/info %s" % url
        lines.append('r: try [%s] print either error? r [[r/type r/id]] [mold r/3]' % call)
    return "\n".join(lines) + "\n"


def main():
    zyl = os.path.abspath(sys.argv[1])
    listener, port = raw_server.start(answer)
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["ZYL_HTTP_TIMEOUT"] = "20"  # a reply read wrongly may wait for bytes that never come
    try:
        with tempfile.TemporaryDirectory(prefix="zyl-http-") as folder:
            path = os.path.join(folder, "lengths.zyl")
            with open(path, "w") as f:
                f.write(script(port))
            run = subprocess.run([zyl, path], capture_output=True, text=True, env=env, timeout=600)
    finally:
        listener.close()
    got = run.stdout.splitlines()
    failed = [path for i, (path, case) in enumerate(CASES.items()) if got[i:i + 1] != [case[2]]]
    for i, path in enumerate(CASES):
        if path in failed:
            print("FAIL %s: %s, want %s" % (path, got[i] if i < len(got) else "nothing", CASES[path][2]))
    if run.returncode != 0 or len(got) != len(CASES):
        print("FAIL exit status %d, %d lines for %d cases\n%s" % (run.returncode, len(got), len(CASES), run.stderr))
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
