#!/usr/bin/env python3
"""Loopback file server for the download tests (standard library only).

Usage: file_server.py --root DIR [--port N] [--verbose] [--fault PATH=MODES]...
                      [--cert-dir DIR]

Binds 127.0.0.1 (port 0 = any free port) and prints exactly one line
"PORT <n>" to stdout once it listens. With --cert-dir it speaks HTTPS with
server.pem and server.key of that folder, made there with a CA (ca.pem) for
IP 127.0.0.1 when missing, as the collector does. Serves the files under DIR with GET and
HEAD over HTTP/1.1 keep-alive: Content-Length, Accept-Ranges, and single byte
ranges ("bytes=a-b", "bytes=a-", "bytes=-n") answered 206 with Content-Range;
b is clipped to the last byte, a range starting past the end answers 416.
Paths that leave DIR answer 403; missing files and folders 404.

Fault modes: "/_f/<modes>/<path>" serves <path> with <modes>, a comma list:
  404, 500     answer that status (small HTML body)
  nolength     no Content-Length: HEAD without it, GET chunked (HTTP/1.1)
               or delimited by closing the connection (HTTP/1.0)
  norange      ignore Range: 200 with the whole file
  drop=N       headers claim the full length, the connection closes after N
               body bytes (every response)
  stall        headers, then nothing; the socket stays open until the client
               goes (or the server ends)
  hang         not even the headers: the request is read and never answered
  rate=BPS     send the body at about BPS bytes per second
  delay=MS     answer each request MS milliseconds late (a distant server)
  count        accepted for clarity; every request is counted anyway
  redirect=U   answer 302 with Location U (U may hold no comma; give it
               with --fault, as its slashes cannot stand in the prefix)
  rateone=BPS[@N]  rate=BPS on the N-th GET of the path only (default the
               first); the other answers go at full speed
  stallafter=N[@K]  headers and N body bytes, then nothing, as stall; on
               every GET, or with @K on the K-th GET of the path only
  busy=N       429 while N GETs of the path are sending (the N+1-th
               answer at once and every one after it while they last)
  busy503=N    the same with 503
  retryafter=S the busy answers carry "Retry-After: S"
  loop         302 to the request's own address, for every method
  loopget      the same for GET only; HEAD answers the size as usual
  norangeafter=N  ignore Range from the (N+1)-th GET of the path on
  changeafter=N   from the (N+1)-th GET of the path on, serve the file as if
               it were one byte longer (Content-Range total, length)
  filler=N     answer 200 with N bytes of "x" and no file on disk (with
               nolength: chunked), made as they are sent
  flip=OFF[@K] the byte at file offset OFF goes out with its bits flipped,
               in the first answer whose range holds it, or with @K in the
               K-th GET of the path only (when its range holds it)

--fault PATH=MODES serves PATH (as requested, e.g. /config/a.xml) always
with MODES, for clients whose addresses cannot carry the prefix.

--redirect PATH=LOCATION answers every request for PATH with 302 and that
Location (any scheme; a relative one such as PATH itself makes a loop).

GET /_stats answers JSON: {"<path>": {"count": n, "get": n, "head": n,
"range": "<last Range header or empty>", "bytes": body bytes sent,
"peak": most GETs of it under way at once, "busy": GETs answered busy},
...}, keyed by the served path
(without the /_f/<modes> prefix, with its leading slash, unescaped).
GET /_peak answers {"peak": most GETs under way at once, of any paths,
"open": GETs under way now, "connections": connections accepted}.
GET /_ranges answers {"<path>": ["<Range header of each GET, in order>"]}.
GET /_reset clears those counts.
"""

import argparse
import errno
import json
import mimetypes
import os
import posixpath
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 64 * 1024


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.paths = {}
        self.open = 0
        self.peak = 0
        self.connections = 0
        self.ranges = {}
        self.flipped = set()

    def accepted(self):
        with self.lock:
            self.connections += 1

    def record(self, path, method, range_header):
        with self.lock:
            entry = self.paths.setdefault(path, {"count": 0, "get": 0, "head": 0, "range": "", "bytes": 0,
                                                 "peak": 0, "open": 0, "busy": 0})
            entry["count"] += 1
            key = method.lower()
            if key in entry:
                entry[key] += 1
            entry["range"] = range_header or ""
            if key == "get":
                self.ranges.setdefault(path, []).append(range_header or "")
            return entry["get"]

    def dump_ranges(self):
        with self.lock:
            return json.dumps(self.ranges).encode()

    def take_flip(self, path, offset, which, nth, start, end):
        """Whether this answer of [start, end] flips offset (once per path
        unless which names the GET)."""
        if not start <= offset <= end:
            return False
        with self.lock:
            if which:
                return nth == which
            if path in self.flipped:
                return False
            self.flipped.add(path)
            return True

    def sending(self, path, change):
        with self.lock:
            self.count_sending(path, change)

    def count_sending(self, path, change):
        self.open += change
        self.peak = max(self.peak, self.open)
        entry = self.paths.get(path)
        if entry is None:
            return
        entry["open"] += change
        entry["peak"] = max(entry["peak"], entry["open"])

    def admit(self, path, limit):
        """Counts a GET of path as sending unless limit of them already are
        (then as answered busy)."""
        with self.lock:
            entry = self.paths.get(path)
            if entry is not None and entry["open"] >= limit:
                entry["busy"] += 1
                return False
            self.count_sending(path, 1)
            return True

    def sent(self, path, count):
        with self.lock:
            entry = self.paths.get(path)
            if entry is not None:
                entry["bytes"] += count

    def dump(self):
        with self.lock:
            # The older fields first, in their order, so that texts matched
            # against them stay as they were.
            keys = ("count", "get", "head", "range", "bytes", "peak", "busy")
            shown = {p: {k: self.paths[p][k] for k in keys} for p in sorted(self.paths)}
            return json.dumps(shown).encode()

    def dump_peak(self):
        with self.lock:
            return json.dumps({"peak": self.peak, "open": self.open, "connections": self.connections}).encode()

    def reset(self):
        with self.lock:
            self.paths.clear()
            self.ranges.clear()
            self.flipped.clear()
            self.peak = self.open
            self.connections = 0


def parse_modes(text):
    modes = {}
    for item in text.split(","):
        item = item.strip()
        if not item:
            continue
        name, _, value = item.partition("=")
        modes[name] = value
    return modes


def parse_range(header, size):
    """Returns (start, end) inclusive, "unsatisfiable", or None to ignore."""
    if not header or not header.startswith("bytes="):
        return None
    spec = header[len("bytes="):].strip()
    if "," in spec or "-" not in spec:
        return None
    first, _, last = spec.partition("-")
    try:
        if first == "":
            count = int(last)
            if count <= 0:
                return "unsatisfiable"
            return (max(0, size - count), size - 1)
        start = int(first)
        end = int(last) if last != "" else size - 1
    except ValueError:
        return None
    if start >= size:
        return "unsatisfiable"
    if end < start:
        return None
    return (start, min(end, size - 1))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FileServer/1"
    # Headers and body go out in separate writes; without this, Nagle's
    # algorithm and the client's delayed acknowledgement hold the tail of
    # every small answer back for about 40 ms.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("file_server: %s %s\n" % (self.address_string(), fmt % args))

    def do_GET(self):
        self.serve(head=False)

    def do_HEAD(self):
        self.serve(head=True)

    # -- helpers ---------------------------------------------------------

    def simple(self, code, text=b"", head=False, extra=None):
        body = text or (b"<html><body>%d</body></html>" % code)
        self.send_response(code)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def resolve(self, rel):
        root = self.server.root
        if ".." in rel.split("/"):
            return None
        rel = posixpath.normpath("/" + rel).lstrip("/")
        full = os.path.realpath(os.path.join(root, rel))
        if full != root and not full.startswith(root + os.sep):
            return None
        return full

    def serve(self, head):
        try:
            self.serve_inner(head)
        except (ConnectionError, socket.timeout, OSError):
            self.close_connection = True

    def serve_inner(self, head):
        path = urllib.parse.urlsplit(self.path).path
        path = urllib.parse.unquote(path)
        if path == "/_stats":
            self.simple(200, self.server.stats.dump(), head, {"Content-Type": "application/json"})
            return
        if path == "/_peak":
            self.simple(200, self.server.stats.dump_peak(), head, {"Content-Type": "application/json"})
            return
        if path == "/_ranges":
            self.simple(200, self.server.stats.dump_ranges(), head, {"Content-Type": "application/json"})
            return
        if path == "/_reset":
            self.server.stats.reset()
            self.simple(200, b"ok", head)
            return

        modes = {}
        if path.startswith("/_f/"):
            rest = path[len("/_f/"):]
            mode_text, _, real = rest.partition("/")
            modes = parse_modes(mode_text)
            path = "/" + real
        elif path in self.server.faults:
            modes = parse_modes(self.server.faults[path])
        range_header = self.headers.get("Range")
        nth = self.server.stats.record(path, self.command, range_header)

        if path in self.server.redirects:
            self.simple(302, b"moved", head, {"Location": self.server.redirects[path]})
            return

        if modes.get("delay"):
            time.sleep(int(modes["delay"]) / 1000.0)
        if "hang" in modes:
            self.stall()
            return
        if "loop" in modes or ("loopget" in modes and self.command == "GET"):
            self.simple(302, head=head, extra={"Location": self.path})
            return
        if "redirect" in modes:
            self.simple(302, head=head, extra={"Location": modes["redirect"]})
            return
        if "404" in modes:
            self.simple(404, head=head)
            return
        if "500" in modes:
            self.simple(500, head=head)
            return
        if modes.get("filler"):
            self.send_filler(int(modes["filler"]), "nolength" in modes, head, path)
            return

        full = self.resolve(path)
        if full is None:
            self.simple(403, head=head)
            return
        if not os.path.isfile(full):
            self.simple(404, head=head)
            return

        admitted = False
        busy = modes.get("busy") or modes.get("busy503")
        if busy and self.command == "GET":
            if not self.server.stats.admit(path, int(busy)):
                extra = {"Retry-After": modes["retryafter"]} if modes.get("retryafter") else None
                self.simple(429 if modes.get("busy") else 503, head=head, extra=extra)
                return
            admitted = True
        try:
            self.send_file(full, path, modes, nth, range_header, head, admitted)
        finally:
            if admitted:
                self.server.stats.sending(path, -1)

    def send_file(self, full, path, modes, nth, range_header, head, admitted):
        size = os.path.getsize(full)
        served = size
        if "changeafter" in modes and self.command == "GET" and nth > int(modes["changeafter"] or 0):
            served = size + 1
        start, end, status = 0, size - 1, 200
        ignore = "norange" in modes or (
            "norangeafter" in modes and self.command == "GET" and nth > int(modes["norangeafter"] or 0))
        if not ignore:
            wanted = parse_range(range_header, size)
            if wanted == "unsatisfiable":
                self.simple(416, head=head, extra={"Content-Range": "bytes */%d" % size})
                return
            if wanted is not None:
                start, end = wanted
                status = 206
        length = end - start + 1 if size > 0 else 0
        if status == 200 and served != size:
            length = served

        chunked = False
        self.send_response(status)
        # Pages (the demo banner) need their real type; everything else is bytes.
        kind = mimetypes.guess_type(path)[0] if path.endswith((".html", ".htm", ".png", ".jpg", ".css")) else None
        self.send_header("Content-Type", kind or "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, served))
        if "nolength" in modes:
            if self.request_version == "HTTP/1.1" and not head:
                chunked = True
                self.send_header("Transfer-Encoding", "chunked")
            elif not head:
                self.send_header("Connection", "close")
                self.close_connection = True
        else:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if head:
            return

        if "stall" in modes:
            self.wfile.flush()
            self.stall()
            return

        limit = length
        if "drop" in modes:
            limit = min(length, int(modes["drop"] or 0))
            self.close_connection = True
        stall_after = None
        if modes.get("stallafter") and self.command == "GET":
            count, _, which = modes["stallafter"].partition("@")
            if not which or nth == int(which):
                stall_after = int(count)
                limit = min(length, stall_after)
        rate = int(modes["rate"]) if modes.get("rate") else 0
        if modes.get("rateone") and self.command == "GET":
            bps, _, which = modes["rateone"].partition("@")
            if nth == int(which or 1):
                rate = int(bps)

        flip = None
        if modes.get("flip") and self.command == "GET" and size > 0:
            offset, _, which = modes["flip"].partition("@")
            if self.server.stats.take_flip(path, int(offset), int(which or 0), nth, start, start + limit - 1):
                flip = int(offset) - start

        if not admitted:
            self.server.stats.sending(path, 1)
        try:
            with open(full, "rb") as f:
                f.seek(start)
                self.send_body(f, limit, rate, chunked, path, flip)
            if stall_after is not None and limit < length:
                self.wfile.flush()
                self.stall()
                return
        finally:
            if not admitted:
                self.server.stats.sending(path, -1)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if "drop" in modes and limit < length:
            try:
                self.connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def send_filler(self, size, chunked, head, path):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        if head:
            return
        block = b"x" * CHUNK
        sent = 0
        while sent < size:
            data = block[:min(CHUNK, size - sent)]
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n" if chunked else data)
            sent += len(data)
            self.server.stats.sent(path, len(data))
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def send_body(self, f, limit, rate, chunked, path, flip=None):
        """flip: the body offset of the byte to send with its bits flipped."""
        sent = 0
        began = time.monotonic()
        step = CHUNK if rate <= 0 else max(1, min(CHUNK, rate // 20))
        while sent < limit:
            data = f.read(min(step, limit - sent))
            if not data:
                break
            if flip is not None and sent <= flip < sent + len(data):
                data = bytearray(data)
                data[flip - sent] ^= 0xFF
                data = bytes(data)
            if chunked:
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            else:
                self.wfile.write(data)
            sent += len(data)
            self.server.stats.sent(path, len(data))
            if rate > 0:
                self.wfile.flush()
                due = began + sent / rate
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)

    def stall(self):
        # Keep the connection open, sending nothing, until the peer closes it
        # or the server shuts down.
        self.close_connection = True
        sock = self.connection
        while not self.server.ending.is_set():
            ready, _, _ = select.select([sock], [], [], 0.2)
            if ready:
                try:
                    if not sock.recv(4096):
                        return
                except OSError:
                    return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients open several connections at once; a full backlog drops their
    # SYNs, which come again only a second later.
    request_queue_size = 64

    def process_request(self, request, client_address):
        # Counted for the tests of connection reuse.
        self.stats.accepted()
        super().process_request(request, client_address)

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Loopback file server with fault modes")
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--fault", action="append", default=[])
    parser.add_argument("--redirect", action="append", default=[])
    parser.add_argument("--cert-dir")
    args = parser.parse_args()

    # A fixed port (the end-to-end tests' configuration port) may be held by
    # another program's connection, where the machine hands out ephemeral
    # ports below the tests' ones: closed, such a connection keeps the port
    # for a minute (TIME_WAIT). Wait for it, within the time the tests give
    # a server to start.
    waited_until = time.monotonic() + 70
    while True:
        try:
            server = Server(("127.0.0.1", args.port), Handler)
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or args.port == 0 or time.monotonic() > waited_until:
                raise
            time.sleep(0.2)
    server.root = os.path.realpath(args.root)
    server.verbose = args.verbose
    server.faults = dict(f.partition("=")[::2] for f in args.fault)
    server.redirects = dict(r.partition("=")[::2] for r in args.redirect)
    server.stats = Stats()
    server.ending = threading.Event()
    if args.cert_dir:
        import ssl
        from collector import ensure_certs
        _, cert, key = ensure_certs(args.cert_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake happens in the request thread, so a client that
        # refuses the certificate holds up nobody else.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.ending.set()
        server.server_close()


if __name__ == "__main__":
    main()
