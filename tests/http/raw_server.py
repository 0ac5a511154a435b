# tests/http/raw_server.py: a loopback server for the drivers that answer with raw bytes,
# replies no well-behaved server library would send.
import socket
import threading


def start(answer):
    """Listens on a free loopback port and, for each connection, reads the request head and
    calls answer(conn, path) on a thread of its own. Returns the listener and its port;
    closing the listener stops the server."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    threading.Thread(target=serve, args=(listener, answer), daemon=True).start()
    return listener, listener.getsockname()[1]


def serve(listener, answer):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(conn, answer), daemon=True).start()


def handle(conn, answer):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            part = conn.recv(4096)
            if not part:
                return
            request += part
        answer(conn, request.split(b" ")[1].decode())
