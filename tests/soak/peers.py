"""Fault-injecting stand-ins the soak run puts between the agent and the
project's real peers: an HTTP front that forwards to a real server or
misbehaves on demand, a Unix-socket aggregator that can vanish and come
back, and a capture agent that writes gob streams good and bad.

Everything listens on loopback only; every thread is a daemon, so the
harness never waits for a request it holds on purpose."""

import gzip
import http.client
import os
import socket
import struct
import threading
import time

LOOPBACK = "127.0.0.1"


def _recv_exact(conn, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


class Request:
    """One HTTP request as it arrived, with the body as sent and unpacked."""

    def __init__(self, method, target, headers, raw_head, body):
        self.method = method
        self.target = target
        self.headers = headers  # list of (name, value) in arrival order
        self.raw_head = raw_head
        self.body = body
        self.status = None  # what the front answered
        self.upstream_status = None  # what the real server answered, when forwarded
        self.at = time.time()

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return ""

    def plain_body(self):
        if self.header("Content-Encoding").lower() == "gzip":
            try:
                return gzip.decompress(self.body)
            except (OSError, EOFError):
                return self.body
        return self.body


def _accept_loop(listener, handle):
    """Hands every connection to `handle` in a thread of its own until the
    listener is closed."""
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def _read_request(conn):
    head = bytearray()
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        head += chunk
        if len(head) > 1 << 20:
            return None
    raw_head, _, rest = bytes(head).partition(b"\r\n\r\n")
    lines = raw_head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) < 3:
        return None
    headers = []
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers.append((k.strip(), v.strip()))
    req = Request(parts[0], parts[1], headers, raw_head, b"")
    if req.header("Transfer-Encoding").lower() == "chunked":
        body, data = bytearray(), bytearray(rest)
        while True:
            while b"\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return None
                data += chunk
            size_line, _, data = bytes(data).partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            while len(data) < size + 2:
                chunk = conn.recv(65536)
                if not chunk:
                    return None
                data += chunk
            body += data[:size]
            data = bytearray(data[size + 2 :])
            if size == 0:
                break
        req.body = bytes(body)
    else:
        length = int(req.header("Content-Length") or 0)
        more = _recv_exact(conn, length - len(rest)) if length > len(rest) else b""
        if more is None:
            return None
        req.body = (rest + more)[:length]
    return req


def _answer(conn, status, reason, headers, body):
    out = [f"HTTP/1.1 {status} {reason}"]
    for k, v in headers:
        out.append(f"{k}: {v}")
    out.append(f"Content-Length: {len(body)}")
    out.append("Connection: close")
    conn.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + body)


HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "proxy-connection"}


class HttpFront:
    """Forwards every request to `upstream` (host, port) while the mode is
    "ok"; otherwise plays the fault: "down" (nothing listens on the port),
    "slow" (held `slow_seconds`, then forwarded), "500", "302", "garbage"
    (a 200 whose body is no JSON), "403body" (a 200 carrying Jolokia's 403
    answer). One request per connection keeps the switching exact."""

    def __init__(self, name, upstream, slow_seconds):
        self.name = name
        self.upstream = upstream
        self.slow_seconds = slow_seconds
        self.mode = "ok"
        self.requests = []
        self._lock = threading.Lock()
        self._listener = None
        self.port = 0
        self._listen()

    def _listen(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        for _ in range(100):
            try:
                s.bind((LOOPBACK, self.port))
                break
            except OSError:
                time.sleep(0.05)  # the old listener is still closing
        else:
            raise RuntimeError(f"{self.name}: cannot bind port {self.port} again")
        s.listen(64)
        self.port = s.getsockname()[1]
        self._listener = s
        threading.Thread(target=_accept_loop, args=(s, self._serve), daemon=True).start()

    def set_mode(self, mode):
        with self._lock:
            old, self.mode = self.mode, mode
        if mode == "down" and old != "down":
            listener, self._listener = self._listener, None
            listener.shutdown(socket.SHUT_RDWR)
            listener.close()  # requests in flight still get their answer
        elif old == "down" and mode != "down":
            self._listen()

    def _serve(self, conn):
        try:
            conn.settimeout(120)
            req = _read_request(conn)
            if req is None:
                return
            with self._lock:
                self.requests.append(req)
                mode = self.mode
            self._play(conn, req, mode)
        except OSError:
            pass
        finally:
            conn.close()

    def _play(self, conn, req, mode):
        if mode == "500":
            req.status = 500
            _answer(conn, 500, "Internal Server Error", [("Content-Type", "text/plain")], b"soak")
        elif mode == "302":
            req.status = 302
            _answer(conn, 302, "Found", [("Location", f"http://{LOOPBACK}:1/elsewhere")], b"")
        elif mode == "garbage":
            req.status = 200
            _answer(conn, 200, "OK", [("Content-Type", "application/json")], b"\x00{[garbage\xff")
        elif mode == "403body":
            req.status = 200
            body = (
                b'{"error_type":"java.lang.SecurityException","error":"java.lang.SecurityException'
                b' : Request denied","status":403}'
            )
            _answer(conn, 200, "OK", [("Content-Type", "application/json")], body)
        else:
            if mode == "slow":
                time.sleep(self.slow_seconds)
            self._forward(conn, req)

    def _forward(self, conn, req):
        up = http.client.HTTPConnection(*self.upstream, timeout=30)
        try:
            headers = {k: v for k, v in req.headers if k.lower() not in HOP_BY_HOP}
            up.request(req.method, req.target, body=req.body, headers=headers)
            resp = up.getresponse()
            body = resp.read()
            req.upstream_status = req.status = resp.status
            out = [(k, v) for k, v in resp.getheaders() if k.lower() not in HOP_BY_HOP]
            _answer(conn, resp.status, resp.reason, out, body)
        finally:
            up.close()


class Aggregator:
    """The aggregator on a Unix stream socket, decoding binary batches. When
    it goes away it unlinks its socket and shuts the reading side of every
    connection: the agent's next write fails at once, while what the agent
    wrote before is still read to the end."""

    HEADER = struct.Struct(">HHQI")
    ENTRY = struct.Struct(">dBB")

    def __init__(self, path):
        self.path = path
        self.samples = []  # (host, ts, {name: (value, type)}), in arrival order
        self.errors = []
        self.up = False
        self._lock = threading.Lock()
        self._listener = None
        self._conns = set()
        self.start()

    def start(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(self.path):
            os.unlink(self.path)
        s.bind(self.path)
        s.listen(16)
        self._listener = s
        self.up = True
        threading.Thread(target=_accept_loop, args=(s, self._read), daemon=True).start()

    def remove(self):
        self.up = False
        listener, self._listener = self._listener, None
        os.unlink(self.path)
        listener.shutdown(socket.SHUT_RDWR)
        listener.close()
        with self._lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RD)
            except OSError:
                pass

    def _read(self, conn):
        with self._lock:
            self._conns.add(conn)
        try:
            while True:
                head = _recv_exact(conn, self.HEADER.size)
                if head is None:
                    return
                total, count, host, ts = self.HEADER.unpack(head)
                rest = _recv_exact(conn, total - self.HEADER.size)
                if rest is None:
                    return  # a batch cut short when the socket went away
                points, at = {}, 0
                for _ in range(count):
                    value, kind, n = self.ENTRY.unpack_from(rest, at)
                    at += self.ENTRY.size
                    points[rest[at : at + n].decode("latin-1")] = (value, chr(kind))
                    at += n
                if at != len(rest):
                    self.errors.append(f"batch of {total} bytes has {len(rest) - at} bytes left")
                with self._lock:
                    self.samples.append((host, ts, points))
        except (OSError, struct.error) as e:
            self.errors.append(f"aggregator read: {e}")
        finally:
            with self._lock:
                self._conns.discard(conn)
            conn.close()

    def snapshot(self):
        with self._lock:
            return list(self.samples)


def _gob_uint(data, at):
    b = data[at]
    if b < 0x80:
        return b, at + 1
    n = 256 - b
    return int.from_bytes(data[at + 1 : at + 1 + n], "big"), at + 1 + n


def split_gob_stream(data):
    """Splits a gob stream into its type definitions (kept in order, sent
    once at the start of each connection) and its value messages, so that
    values can be sent at any pace and in any number."""
    types, values, at = [], [], 0
    while at < len(data):
        length, body = _gob_uint(data, at)
        msg = data[at : body + length]
        type_id, _ = _gob_uint(data, body)
        # A signed integer: the low bit is the sign; type definitions carry a negative ID.
        (types if type_id & 1 else values).append(msg)
        at = body + length
    return b"".join(types), values


class Capture:
    """The capture agent: one connection at a time to the agent's socket,
    as the link wants it. Counts the complete records it wrote."""

    def __init__(self, path, gob_header, gob_values):
        self.path = path
        self.header = gob_header
        self.values = gob_values
        self.sent = 0  # complete records written
        self.flood_rates = []  # records per second achieved by each flood
        self._next = 0
        self._lock = threading.Lock()

    def _connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(20)
        s.connect(self.path)
        return s

    def _take(self, n):
        out = []
        for _ in range(n):
            out.append(self.values[self._next % len(self.values)])
            self._next += 1
        return b"".join(out)

    def flood(self, settled, records=10000, rate=10000, tail_rate=20):
        """`records` at `rate` per second, then a trickle for at least 2.5
        seconds and until `settled()`: records queue again once the uploader
        has drained the queue, and the relay reports how many it discarded."""
        try:
            self._flood(settled, records, rate, tail_rate)
        except OSError:
            pass  # the agent went away (it was told to stop)

    def _flood(self, settled, records, rate, tail_rate):
        with self._lock, self._connect() as s:
            s.sendall(self.header)
            step, started = 100, time.monotonic()
            for i in range(0, records, step):
                due = started + i / rate
                if (wait := due - time.monotonic()) > 0:
                    time.sleep(wait)
                s.sendall(self._take(step))
                self.sent += step
            self.flood_rates.append(records / max(time.monotonic() - started, 1e-3))
            tail_start = time.monotonic()
            while time.monotonic() - tail_start < 2.5 or (
                not settled() and time.monotonic() - tail_start < 60
            ):
                time.sleep(1 / tail_rate)
                s.sendall(self._take(1))
                self.sent += 1
            time.sleep(0.2)

    def garbage(self, hold=0.3):
        with self._lock, self._connect() as s:
            try:
                s.sendall(bytes((i * 151 + 7) % 256 for i in range(4096)))
            except OSError:
                pass  # the agent may hang up before it has all of it
            time.sleep(hold)

    def huge_length(self, hold):
        """A message announcing 2 GiB, then a little of it, then silence."""
        with self._lock, self._connect() as s:
            try:
                s.sendall(self.header + b"\xfc\x80\x00\x00\x00" + b"\x00" * 1024)
            except OSError:
                pass
            time.sleep(hold)

    def cut_mid_message(self, hold, records=5):
        """Whole records, then half of one; the connection stays open for
        `hold` seconds before it goes."""
        with self._lock, self._connect() as s:
            s.sendall(self.header + self._take(records))
            self.sent += records
            half = self._take(1)
            s.sendall(half[: len(half) // 2])
            time.sleep(hold)
