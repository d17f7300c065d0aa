#!/usr/bin/python3
"""Replays frames.jsonl over one loopback TCP connection, frame by frame in
wire order: client frames from the client's socket, server frames from the
server's, each read whole by the other side before the next is sent, so
every frame travels in segments of its own, a few milliseconds apart so
that the capture keeps up.

    /usr/bin/python3 replay.py frames.jsonl PORT
"""

import json
import socket
import sys
import time


def recv_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("peer closed")
        data += chunk
    return data


def main(path, port):
    frames = [json.loads(line) for line in open(path)]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    client = socket.create_connection(("127.0.0.1", port))
    server, _ = listener.accept()
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for fr in frames:
        data = bytes.fromhex(fr["hex"])
        src, dst = (client, server) if fr["dir"] == "C" else (server, client)
        src.sendall(data)
        recv_exactly(dst, len(data))
        time.sleep(0.005)  # a burst on loopback outruns the capture buffer
    client.close()
    server.close()
    listener.close()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
