#!/usr/bin/env python3
"""Loopback seed collector for the seed tests and the demo (standard library
plus the `openssl` command).

Usage: collector.py --private-key PEM [--port N] [--cert-dir DIR | --cert F --key F | --plain]
                    [--prefix HEX24] [--iv HEX32] [--interval SECONDS] [--print]
       collector.py --silent [--port N]

Binds 127.0.0.1 (port 0 = any free port) and prints one line "PORT <n>" once
it listens. HTTPS by default: --cert/--key name the server certificate, or
--cert-dir names a folder holding ca.pem, server.pem and server.key, which are
made there with `openssl` (a CA and a certificate for IP 127.0.0.1) when
missing. --plain serves HTTP.

POST /<type> for the seed types (the last path segment, any case):
  getthrowinterval  {"Result":true,"ResultCode":1,"Description":"","Milisecond":<interval>}
  getseedkey        {"Result":true,"Key":"K<n>"}, n counting the keys handed out from 1
  poststart, postseed, postend
                    the {"seed": ...} envelope is decrypted with the private
                    key (RSA by pow(), the key and HMAC derivation by hashlib,
                    AES by `openssl enc`), the master-key prefix, the SHA-1 half
                    of the master key and the HMAC are checked; answers
                    {"Result":true}, or {"Result":false,"Error":...} when a
                    check fails.
Every request is recorded (also failed ones). GET /_reports answers the JSON
list of records: {"type", "path", "method", "user_agent", "content_type",
"body", "ok", "error", "report" (decrypted text), "transport_length"}.
GET /_reset clears the records and the key counter.

Fault modes: "/_f/<modes>/<type>" answers with <modes>, a comma list:
  500, 404      that status
  nonjson       200 "this is not json"
  empty         200 with an empty body
  false, zero   {"Result":false}, {"Result":0}
  resultstring  {"Result":"no"}
  noresult      {"Key":"K"} (no "Result")
  nokey         {"Result":true}
  keynumber, keyarray, keyobject, keynull, keybool
                {"Result":true,"Key":5 / [1] / {"a":1} / null / true}
  nul           {"Result":true,"Key":"Z"} then a zero byte and garbage
  stall         read the request, never answer (until the client goes)
  pieces        the answer chunked in three pieces sent apart
  delay=MS      answer only after MS milliseconds (a slow collector)
The request is still decrypted and recorded in every mode but stall.

--silent makes a server that accepts every TCP connection and never reads
or writes a byte (so not even TLS gets going), until the client goes.

--print writes every decrypted report (or the failure) to stdout.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PREFIX = "6272616d626c65746f6e2d31"
DEFAULT_IV = "7365656472657065727469762d303031"
SEED_TYPES = ("getthrowinterval", "getseedkey", "poststart", "postseed", "postend")


# --- RSA private key (PKCS #1 PEM) ------------------------------------------

def _der_read(data, pos):
    tag = data[pos]
    pos += 1
    length = data[pos]
    pos += 1
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + length], pos + length


def load_private_key(path):
    """(n, d, size in bytes) from a PKCS #1 "RSA PRIVATE KEY" PEM file."""
    with open(path) as f:
        text = f.read()
    body = text.split("-----BEGIN RSA PRIVATE KEY-----")[1].split("-----END RSA PRIVATE KEY-----")[0]
    der = base64.b64decode("".join(body.split()))
    tag, seq, _ = _der_read(der, 0)
    if tag != 0x30:
        raise ValueError("not a DER sequence")
    numbers = []
    pos = 0
    while pos < len(seq):
        tag, value, pos = _der_read(seq, pos)
        if tag != 0x02:
            raise ValueError("expected an integer")
        numbers.append(int.from_bytes(value, "big"))
    _version, n, _e, d = numbers[:4]
    return n, d, (n.bit_length() + 7) // 8


# --- report decryption --------------------------------------------------------

def derive_key(master, label, size):
    """The CryptoAPI SHA-1 derivation: hash(master, le32 len(label), label),
    then SHA-1 of the 0x36 and 0x5C blocks."""
    h = hashlib.sha1(master + struct.pack("<I", len(label)) + label).digest()
    inner = bytes(b ^ 0x36 for b in h) + b"\x36" * (64 - len(h))
    outer = bytes(b ^ 0x5C for b in h) + b"\x5c" * (64 - len(h))
    return (hashlib.sha1(inner).digest() + hashlib.sha1(outer).digest())[:size]


def aes_cbc_decrypt(key, iv, ciphertext):
    cipher = {16: "-aes-128-cbc", 24: "-aes-192-cbc", 32: "-aes-256-cbc"}[len(key)]
    run = subprocess.run(["openssl", "enc", "-d", cipher, "-K", key.hex(), "-iv", iv.hex(), "-nosalt"],
                         input=ciphertext, capture_output=True)
    if run.returncode != 0:
        raise ValueError("AES decryption failed: " + run.stderr.decode(errors="replace").strip())
    return run.stdout


class Decryptor:
    def __init__(self, key_path, prefix_hex, iv_hex):
        self.n, self.d, self.size = load_private_key(key_path)
        self.prefix = bytes.fromhex(prefix_hex)
        self.iv = bytes.fromhex(iv_hex)

    def rsa_decrypt(self, encrypted_le):
        if len(encrypted_le) != self.size:
            raise ValueError("encrypted key has %d bytes, expected %d" % (len(encrypted_le), self.size))
        c = int.from_bytes(encrypted_le[::-1], "big")  # least significant byte first
        em = pow(c, self.d, self.n).to_bytes(self.size, "big")
        if em[0] != 0 or em[1] != 2:
            raise ValueError("bad PKCS #1 v1.5 block type")
        sep = em.index(0, 2)
        if sep < 10:
            raise ValueError("PKCS #1 padding too short")
        return em[sep + 1:]

    def decrypt_transport(self, transport):
        """The report bytes of a transport text; raises ValueError on any
        failed check."""
        if len(transport) < 3:
            raise ValueError("transport text too short")
        key_length = int(transport[:3])
        encoded_key = transport[3:3 + key_length]
        encoded_data = transport[3 + key_length:]
        master = self.rsa_decrypt(base64.b64decode(encoded_key, validate=True))
        if len(master) != 32:
            raise ValueError("master key has %d bytes" % len(master))
        if master[:12] != self.prefix:
            raise ValueError("master key prefix mismatch")
        data = base64.b64decode(encoded_data, validate=True)
        if len(data) < 36 or (len(data) - 20) % 16:
            raise ValueError("encrypted data has %d bytes" % len(data))
        ciphertext, mac = data[:-20], data[-20:]
        enc_key = derive_key(master, b"encryption\0", 32)
        auth_key = derive_key(master, b"authentication\0", 32)
        plaintext = aes_cbc_decrypt(enc_key, self.iv, ciphertext)
        if hashlib.sha1(plaintext).digest() != master[12:]:
            raise ValueError("SHA-1 half of the master key does not match the report")
        if not hmac.compare_digest(hmac.new(auth_key, plaintext, hashlib.sha1).digest(), mac):
            raise ValueError("HMAC mismatch")
        return plaintext


# --- certificates -------------------------------------------------------------

def ensure_certs(folder):
    """ca.pem, server.pem, server.key in folder, made with openssl when missing."""
    os.makedirs(folder, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    if all(os.path.exists(p) for p in (ca, cert, key)):
        return ca, cert, key
    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
                    "-days", "36500", "-subj", "/CN=Brambleton Seed Collector CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", cert, "-days", "36500", "-extfile", ext], **quiet)
    for p in (csr, ext):
        os.remove(p)
    return ca, cert, key


# --- server -------------------------------------------------------------------

FIXED_ANSWERS = {
    "nonjson": b"this is not json",
    "empty": b"",
    "false": b'{"Result":false}',
    "zero": b'{"Result":0}',
    "resultstring": b'{"Result":"no"}',
    "noresult": b'{"Key":"K"}',
    "nokey": b'{"Result":true}',
    "keynumber": b'{"Result":true,"Key":5}',
    "keyarray": b'{"Result":true,"Key":[1]}',
    "keyobject": b'{"Result":true,"Key":{"a":1}}',
    "keynull": b'{"Result":true,"Key":null}',
    "keybool": b'{"Result":true,"Key":true}',
    "nul": b'{"Result":true,"Key":"Z"}\0garbage',
}


class State:
    def __init__(self, decryptor, interval, echo):
        self.lock = threading.Lock()
        self.records = []
        self.keys = 0
        self.decryptor = decryptor
        self.interval = interval
        self.echo = echo
        self.stopping = threading.Event()

    def next_key(self):
        with self.lock:
            self.keys += 1
            return "K%d" % self.keys


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SeedCollector/1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        state = self.server.state
        if self.path == "/_reports":
            with state.lock:
                body = json.dumps(state.records).encode()
            self.answer(200, body)
        elif self.path == "/_reset":
            with state.lock:
                state.records = []
                state.keys = 0
            self.answer(200, b"{}")
        else:
            self.answer(404, b"not found", "text/plain")

    def do_POST(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = [p for p in self.path.split("?")[0].split("/") if p]
        modes = []
        if len(parts) >= 3 and parts[0] == "_f":
            modes = parts[1].split(",")
        delays = [m for m in modes if m.startswith("delay=")]
        modes = [m for m in modes if not m.startswith("delay=")]
        seed_type = parts[-1].lower() if parts else ""

        if "stall" in modes:
            # Hold the connection without answering until the client gives up.
            while not state.stopping.is_set():
                try:
                    self.connection.settimeout(0.2)
                    if self.connection.recv(1) == b"":
                        break
                except (socket.timeout, TimeoutError):
                    continue
                except (OSError, ssl.SSLError):
                    break
            self.close_connection = True
            return

        record = {"type": seed_type, "path": self.path, "method": "POST",
                  "user_agent": self.headers.get("User-Agent", ""),
                  "content_type": self.headers.get("Content-Type", ""),
                  "body": body.decode("utf-8", "replace"), "ok": True, "error": "", "report": "",
                  "transport_length": 0}
        answer = b'{"Result":true}'
        if seed_type == "getthrowinterval":
            answer = json.dumps({"Result": True, "ResultCode": 1, "Description": "",
                                 "Milisecond": state.interval}).encode()
        elif seed_type == "getseedkey":
            # Keys are counted only when they are handed out.
            if not any(m in FIXED_ANSWERS or m in ("500", "404") for m in modes):
                answer = json.dumps({"Result": True, "Key": state.next_key()}).encode()
        elif seed_type in ("poststart", "postseed", "postend"):
            try:
                envelope = json.loads(body.decode("utf-8"))
                transport = envelope["seed"]
                record["transport_length"] = len(transport)
                report = state.decryptor.decrypt_transport(transport)
                record["report"] = report.decode("utf-8", "replace")
            except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
                record["ok"] = False
                record["error"] = str(e) or e.__class__.__name__
                answer = json.dumps({"Result": False, "Error": record["error"]}).encode()
        else:
            record["ok"] = False
            record["error"] = "unknown seed type"
            answer = b'{"Result":false}'

        with state.lock:
            state.records.append(record)
        if state.echo:
            if record["report"]:
                print("[%s] %s" % (seed_type, record["report"].rstrip("\n")), flush=True)
            elif not record["ok"]:
                print("[%s] REJECTED: %s" % (seed_type, record["error"]), flush=True)
            else:
                print("[%s] %s -> %s" % (seed_type, record["body"], answer.decode()), flush=True)

        for delay in delays:
            time.sleep(int(delay.partition("=")[2] or 0) / 1000.0)
        for mode in modes:
            if mode in ("500", "404"):
                self.answer(int(mode), b"<html>fault</html>", "text/html")
                return
            if mode in FIXED_ANSWERS:
                answer = FIXED_ANSWERS[mode]
        if "pieces" in modes:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            third = max(1, len(answer) // 3)
            for piece in (answer[:third], answer[third:2 * third], answer[2 * third:]):
                if piece:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                    time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
            return
        self.answer(200, answer)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up are part of the tests.
        error = sys.exc_info()[1]
        if isinstance(error, (ssl.SSLError, ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def serve_silently(port):
    """Accepts connections and holds them without a byte until each client
    hangs up or the server ends."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    held = []
    try:
        while True:
            connection, _ = listener.accept()
            held.append(connection)
            # Forget the ones whose clients have gone.
            still = []
            for c in held:
                try:
                    c.setblocking(False)
                    if c.recv(1, socket.MSG_PEEK) == b"":
                        c.close()
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    c.close()
                    continue
                still.append(c)
            held = still
    except KeyboardInterrupt:
        pass


def main():
    parser = argparse.ArgumentParser(description="Loopback seed collector")
    parser.add_argument("--private-key")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert-dir")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--prefix", default=DEFAULT_PREFIX)
    parser.add_argument("--iv", default=DEFAULT_IV)
    parser.add_argument("--interval", type=int, default=20)
    parser.add_argument("--print", dest="echo", action="store_true")
    args = parser.parse_args()
    if args.silent:
        serve_silently(args.port)
        return
    if not args.private_key:
        parser.error("--private-key is needed unless --silent")

    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(Decryptor(args.private_key, args.prefix, args.iv), args.interval, args.echo)
    if not args.plain:
        cert, key = args.cert, args.key
        if args.cert_dir:
            _, cert, key = ensure_certs(args.cert_dir)
        if not cert or not key:
            parser.error("HTTPS needs --cert-dir or --cert and --key (or --plain)")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake happens in the request thread, so a silent client
        # cannot hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.state.stopping.set()


def _stop(*_):
    raise KeyboardInterrupt


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, _stop)
    main()
