#!/usr/bin/python3
"""Real TCP exchanges on loopback for the capture fixtures.

For each of 127.0.0.1 and ::1: a server accepts one connection, answers
every request with a reply, and both sides close. Payload sizes vary, from a
single byte to more than fits a 60-byte snapshot, so the captures hold bare
handshake segments, small and larger payloads and the closing FINs.
"""
import socket
import sys
import threading

REQUESTS = [b"P", b"GET /status", b"x" * 100, bytes(range(256)) * 4]


def serve(listener):
    conn, _ = listener.accept()
    with conn:
        for req in REQUESTS:
            got = b""
            while len(got) < len(req):
                chunk = conn.recv(len(req) - len(got))
                if not chunk:
                    return
                got += chunk
            conn.sendall(b"ok:" + str(len(got)).encode())


def exchange(family, host, port):
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(1)
    server = threading.Thread(target=serve, args=(listener,))
    server.start()
    with socket.socket(family, socket.SOCK_STREAM) as c:
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        c.connect((host, port))
        for req in REQUESTS:
            c.sendall(req)
            want = len(b"ok:" + str(len(req)).encode())
            got = b""
            while len(got) < want:
                got += c.recv(want - len(got))
    server.join()
    listener.close()


def main():
    port = int(sys.argv[1])
    exchange(socket.AF_INET, "127.0.0.1", port)
    exchange(socket.AF_INET6, "::1", port + 1)


if __name__ == "__main__":
    main()
