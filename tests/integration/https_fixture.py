"""Loopback HTTPS for download tests: a test CA and server certificate made with openssl at test
time, a threaded HTTP/1.1 server over TLS with scripted routes that records every request, and a
CONNECT proxy that records what it tunnels."""
import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


class TestCA:
    """A throw-away root CA; issue() makes a server certificate for localhost and 127.0.0.1."""

    def __init__(self, name="VeziriVivur Test Root"):
        self.dir = tempfile.mkdtemp(prefix="vz-ca-")
        self.cert = os.path.join(self.dir, "ca.pem")
        self.key = os.path.join(self.dir, "ca.key")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj", "/CN=" + name,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.dir)
        self._serial = 0

    def issue(self, names=("localhost",), ips=("127.0.0.1",)):
        self._serial += 1
        stem = os.path.join(self.dir, "server%d" % self._serial)
        ext = stem + ".ext"
        san = ",".join(["DNS:" + n for n in names] + ["IP:" + i for i in ips])
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                    "keyUsage=digitalSignature\n" % san)
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", stem + ".key", "-out", stem + ".csr", "-subj", "/CN=" + names[0], cwd=self.dir)
        _openssl("x509", "-req", "-in", stem + ".csr", "-CA", self.cert, "-CAkey", self.key,
                 "-set_serial", str(1000 + self._serial), "-days", "2", "-extfile", ext,
                 "-out", stem + ".pem", cwd=self.dir)
        return stem + ".pem", stem + ".key"

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Route:
    """What the server answers on one path.

    body: bytes sent with a Content-Length (or chunked when chunked=True, with trailers);
    status: the status code; headers: extra headers; location: a redirect target;
    close_after: send only this many body bytes of a full Content-Length, then close;
    generate: a body of this many bytes made on the fly (never held whole);
    gate: (bytes_before, event, timeout): send the first bytes, wait for the event, send the rest;
    pace: seconds to sleep between 64 KiB pieces (or between pieces of `piece` bytes);
    hold: (event, timeout): read the request, then send nothing at all until the event;
    endless: a 200 whose body never ends (a Content-Length of 1 TiB, sent until the client goes).
    """

    def __init__(self, body=b"", status=200, headers=None, location=None, close_after=None,
                 chunked=False, trailers=None, generate=None, gate=None, pace=0.0, hold=None,
                 endless=False, piece=65536):
        self.body = body
        self.status = status
        self.headers = headers or {}
        self.location = location
        self.close_after = close_after
        self.chunked = chunked
        self.trailers = trailers or {}
        self.generate = generate
        self.gate = gate
        self.pace = pace
        self.hold = hold
        self.endless = endless
        self.piece = piece


def pattern_bytes(n, seed=0):
    """Deterministic, non-repeating-looking bytes for body checks."""
    out = bytearray()
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += x.to_bytes(4, "little")
    return bytes(out[:n])


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def version_string(self):
        return "vz-test"

    def do_GET(self):
        srv = self.server.owner
        path = self.path.split("?", 1)[0]
        record = {
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "header_names": [k for k in self.headers.keys()],
            "alpn": self.connection.selected_alpn_protocol(),
            "port": srv.port,
        }
        with srv.lock:
            srv.requests.append(record)
            route = srv.routes.get(path)
            srv.cv.notify_all()
        if route is None:
            self._send_simple(404, b"no such route\n")
            return
        if route.hold is not None:
            event, timeout = route.hold
            event.wait(timeout)
        if route.endless:
            self._send_endless(route)
            return
        if route.location is not None:
            self.send_response(route.status if route.status != 200 else 302)
            self.send_header("Location", route.location)
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"redirect\n")
            return
        if route.generate is not None:
            self._send_generated(route)
            return
        if route.status < 200 or route.status > 299:
            self._send_simple(route.status, route.body or b"failure body\n", route.headers, route.close_after)
            return
        self.send_response(route.status)
        for k, v in route.headers.items():
            self.send_header(k, v)
        if route.chunked:
            self.send_header("Transfer-Encoding", "chunked")
            if route.trailers:
                self.send_header("Trailer", ", ".join(route.trailers))
            self.end_headers()
            for i in range(0, len(route.body), 1000):
                piece = route.body[i:i + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n")
            for k, v in route.trailers.items():
                self.wfile.write(("%s: %s\r\n" % (k, v)).encode())
            self.wfile.write(b"\r\n")
            return
        self.send_header("Content-Length", str(len(route.body)))
        self.end_headers()
        body = route.body
        if route.close_after is not None:
            self._close_early(body[:route.close_after])
            return
        if route.gate is not None:
            before, event, timeout = route.gate
            self.wfile.write(body[:before])
            self.wfile.flush()
            event.wait(timeout)
            self.wfile.write(body[before:])
            return
        if route.pace:
            for i in range(0, len(body), route.piece):
                self.wfile.write(body[i:i + route.piece])
                self.wfile.flush()
                time.sleep(route.pace)
            return
        self.wfile.write(body)

    def _send_simple(self, status, body, headers=None, close_after=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if close_after is not None:
            self._close_early(body[:close_after])
            return
        self.wfile.write(body)

    def _close_early(self, sent):
        self.wfile.write(sent)
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def _send_endless(self, route):
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 40))
        self.end_headers()
        block = pattern_bytes(route.piece)
        try:
            while True:
                self.wfile.write(block)
                self.wfile.flush()
                with self.server.owner.lock:
                    self.server.owner.endless_sent += len(block)
                if route.pace:
                    time.sleep(route.pace)
        except OSError:
            self.close_connection = True

    def _send_generated(self, route):
        n = route.generate
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        block = pattern_bytes(1 << 20)
        view = memoryview(block)
        sent = 0
        while sent < n:
            k = min(len(block), n - sent)
            self.wfile.write(view[:k])
            sent += k


class TlsServer(ThreadingHTTPServer):
    """A threaded HTTPS server on a loopback port; `owner` collects failed handshakes in its
    `tls_failures` under its `lock`, and the handler finds it as `self.server.owner`."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, context, handler=None):
        self.owner = owner
        self.context = context
        super().__init__(("127.0.0.1", 0), handler or _Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, not the accept loop.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            with self.owner.lock:
                self.owner.tls_failures.append(str(e))
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


class HttpsServer:
    """A loopback HTTPS server; url(path, host="localhost") names one of its routes."""

    def __init__(self, ca, routes=None):
        self.ca = ca
        cert, key = ca.issue()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        # The client must pick http/1.1 even though the server prefers h2.
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        self.routes = dict(routes or {})
        self.requests = []
        self.tls_failures = []
        self.endless_sent = 0  # bytes written by endless routes so far
        self.lock = threading.Lock()
        self.cv = threading.Condition(self.lock)
        self._server = TlsServer(self, ctx)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()

    def url(self, path, host="localhost", userinfo=""):
        return "https://%s%s:%d%s" % (userinfo + "@" if userinfo else "", host, self.port, path)

    def route(self, path, **kw):
        with self.lock:
            self.routes[path] = Route(**kw)

    def requests_for(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"].split("?", 1)[0] == path]

    def all_requests(self):
        with self.lock:
            return list(self.requests)

    def wait_for_request(self, path, timeout=10):
        with self.lock:
            return self.cv.wait_for(
                lambda: any(r["path"].split("?", 1)[0] == path for r in self.requests), timeout)

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class ConnectProxy:
    """An HTTP proxy on loopback that tunnels CONNECT and records every request line it is sent.
    By default it tunnels to loopback ports only; `route(line)` may decide otherwise: it answers
    the loopback port to tunnel to, or None to refuse."""

    def __init__(self, route=None, idle_seconds=30):
        self.targets = []
        self.lock = threading.Lock()
        self._route = route or self._to_loopback
        self._idle = idle_seconds
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    @staticmethod
    def _to_loopback(line):
        parts = line.split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT":
            return None
        host, _, port = parts[1].rpartition(":")
        return int(port) if host in ("localhost", "127.0.0.1") else None

    def _accept(self):
        while not self._closed:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            with self.lock:
                self.targets.append(line)
            port = self._route(line)
            if port is None:
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection(("127.0.0.1", port))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            self._pipe(conn, upstream)
        except (OSError, ValueError):
            pass
        finally:
            conn.close()

    def _pipe(self, a, b):
        try:
            while True:
                ready, _, _ = select.select([a, b], [], [], self._idle)
                if not ready:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)
        finally:
            b.close()

    def connects(self):
        with self.lock:
            return list(self.targets)

    def close(self):
        self._closed = True
        self._sock.close()
