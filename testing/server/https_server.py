"""The HTTPS server of the tests: the handler, its scripted answers and wrappers, the state that
all servers share.

Routes (HEX is lower-case hexadecimal of bytes; "-" stands for nothing; REST is another route)
  /echo[/...]                 200 JSON in release form: "tag_name" is the request target as
                              received, "assets" one {"name": field, "browser_download_url":
                              value} per request header field, in the order received.
  /answer/CODE/PHRASE/BODY[/...]
                              status CODE with reason PHRASE (HEX; "-": status line without
                              a phrase) and body BODY (HEX; "-": empty), Content-Length set.
  /bytes/N[/...]              200 with N bytes of known content: byte i is (i*31+7) mod 256.
  /gzip/REST                  REST's answer with its body gzip-compressed
                              (Content-Encoding: gzip, Content-Length of the compressed body).
  /gzip-close/REST            the same without Content-Length, closing the connection at the end.
  /slow/MS/REST               REST's answer, its body sent 16 bytes at a time every MS ms.
  /slow-head/MS/REST          REST's answer after a wait of MS ms before the status line.
  /broken/REST                REST's head with Content-Length 1000 larger than the body, the
                              body, then the connection closed.
  /redirect/N/REST            N redirects (302, absolute paths: /redirect/N-1/REST ... /REST)
                              before REST answers; N = 0: REST at once.
  /redirect-code/CODE/REST    status CODE (301, 302, 303, 307, 308, ...) with Location /REST.
  /redirect-to/HEX[/...]      302 with Location the HEX-decoded text, unchanged (relative,
                              http:, another host ...).
  /proxy-log                  200 text/plain: one line per CONNECT the proxy has seen, in order.
  /sentinel-log               200 text/plain: one line per connection to SENTINEL_PORT.
  /refused-log                200 text/plain: one line "SERVER TARGET" per request that reached
                              a server whose certificate every client must refuse
                              (WRONG_HOST_PORT, UNTRUSTED_PORT, UNKNOWN_CA_PORT, EXPIRED_PORT):
                              a client that retried with its checks off would show here.
  /chunked/REST               REST's answer with Transfer-Encoding: chunked, the first
                              chunk-size line written on its own (through TRICKLE_BODY_PORT:
                              a trickled chunk-size line)
Routes of a private server: private.py. Any other path: 404 with a Gitea-style JSON body. These ports offer only http/1.1 by ALPN
(H2_PORT is the one that speaks HTTP/2).
"""

import collections
import gzip
import json
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

from .answer import Answer, PHRASES, known_bytes, unhex
from .faults import idle_limit
from .private import PrivateRoutes, new_read_token
from .release_api import GITEA_NOT_FOUND, Publishing, PublishRoutes, ReleaseRoutes


class Handler(PrivateRoutes, ReleaseRoutes, PublishRoutes, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "release-test"
    sys_version = ""

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.server.name, fmt % args))

    def request_path(self):
        """The path of the request target without scheme, host and query."""
        path = self.path
        for scheme in ("https://", "http://"):
            if path.lower().startswith(scheme):
                rest = path[len(scheme):]
                slash = rest.find("/")
                path = "/" if slash < 0 else rest[slash:]
        return path.split("?", 1)[0]

    def do_GET(self):
        target = self.path
        if self.server.refused:
            with self.server.shared.lock:
                self.server.shared.refused_log.append(self.server.name + " " + target)
        path = self.request_path()
        # What the wrappers of the validated routes ask for; one request at a time per connection.
        self.variant = {"weak": False, "no_etag": False, "range_from": None,
                        "stale_304": False, "ignore_if_range": False, "fixed_etag": None}
        try:
            answer = self.route(path, target)
        except Exception as e:  # a malformed test route: say so instead of dropping the line
            answer = Answer(500, "Internal Server Error", body=("route error: %r\n" % e).encode())
        self.send(answer)

    # Each route returns an Answer; wrappers change the answer of the route they wrap.
    def route(self, path, target):
        parts = path.split("/")[1:]
        head = parts[0] if parts else ""
        rest = "/" + "/".join(parts[1:])
        s = self.server.shared
        if head == "echo":
            doc = {"tag_name": target,
                   "assets": [{"name": k, "browser_download_url": v}
                              for k, v in self.headers.items()]}
            return Answer(200, "OK", [("Content-Type", "application/json")],
                          json.dumps(doc).encode() + b"\n")
        if head == "answer":
            code, phrase, body = parts[1], parts[2], parts[3]
            return Answer(int(code), None if phrase == "-" else unhex(phrase).decode("latin-1"),
                          [("Content-Type", "text/plain")], unhex(body))
        if head == "bytes":
            return Answer(200, "OK", [("Content-Type", "application/octet-stream")],
                          known_bytes(int(parts[1])))
        if head in ("gzip", "gzip-close"):
            inner = self.route(rest, target)
            inner.body = gzip.compress(inner.body)
            inner.headers = [h for h in inner.headers if h[0].lower() != "content-encoding"]
            inner.headers.append(("Content-Encoding", "gzip"))
            inner.no_length = head == "gzip-close"
            return inner
        if head == "slow":
            inner = self.route("/" + "/".join(parts[2:]), target)
            inner.chunk_delay = int(parts[1]) / 1000.0
            return inner
        if head == "slow-head":
            inner = self.route("/" + "/".join(parts[2:]), target)
            inner.head_delay = int(parts[1]) / 1000.0
            return inner
        if head == "chunked":
            inner = self.route(rest, target)
            inner.chunked = True
            return inner
        if head == "broken":
            inner = self.route(rest, target)
            inner.broken = True
            return inner
        if head == "redirect":
            n = int(parts[1])
            tail = "/".join(parts[2:])
            if n == 0:
                return self.route("/" + tail, target)
            if n == 1:
                return self.redirect(302, "/" + tail)
            return self.redirect(302, "/redirect/%d/%s" % (n - 1, tail))
        if head == "redirect-code":
            return self.redirect(int(parts[1]), "/" + "/".join(parts[2:]))
        if head == "redirect-to":
            return self.redirect(302, unhex(parts[1]).decode("latin-1"))
        if head == "proxy-log":
            with s.lock:
                text = "".join(line + "\n" for line in s.proxy_log)
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        if head == "sentinel-log":
            with s.lock:
                text = "".join(line + "\n" for line in s.sentinel_log)
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        if head == "refused-log":
            with s.lock:
                text = "".join(line + "\n" for line in s.refused_log)
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        answer = self.validated_route(head, parts, rest, target)
        if answer is not None:
            return answer
        answer = self.release_route(head, parts)
        if answer is not None:
            return answer
        answer = self.private_route(head, parts, target)
        if answer is not None:
            return answer
        return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                      GITEA_NOT_FOUND)

    def redirect(self, code, location):
        return Answer(code, PHRASES.get(code, "Redirect"),
                      [("Location", location), ("Content-Type", "text/html; charset=utf-8")],
                      b'<a href="">redirect</a>\n')

    def send(self, a):
        if not a.log_key:
            self.write_answer(a)
            return
        route, name = a.log_key
        # Counted before the head goes out, so that a client that has seen any of this answer
        # and then asks for the download log finds this request's line in it.
        with self.server.shared.lock:
            self.server.shared.sending[name] += 1
        sent = 0
        try:
            sent = self.write_answer(a)
        finally:
            line = "%s %d %d" % (route, a.code, sent)
            for field in ("If-None-Match", "If-Modified-Since", "Range", "If-Range"):
                if self.headers.get(field) is not None:
                    line += " %s=%s" % (field, self.headers.get(field))
            with self.server.shared.lock:
                self.server.shared.download_log.append((name, line))
                self.server.shared.body_bytes += sent
                self.server.shared.sending[name] -= 1
                self.server.shared.answer_done.notify_all()

    def write_answer(self, a):
        """Sends a; returns the number of body bytes that went out."""
        if a.head_delay:
            time.sleep(a.head_delay)
        line = "HTTP/1.1 %d" % a.code + ("" if a.phrase is None else " " + a.phrase)
        out = [line]
        for k, v in a.headers:
            out.append("%s: %s" % (k, v))
        close = a.no_length or a.broken or self.server.close_after_answer
        if a.chunked:
            out.append("Transfer-Encoding: chunked")
        elif not a.no_length and a.code not in (204, 304):
            out.append("Content-Length: %d" % (len(a.body) + (1000 if a.broken else 0)))
        if close:
            out.append("Connection: close")
            self.close_connection = True
        self.wfile.write(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
        body = b"" if a.code in (204, 304) else a.body
        if a.cut_percent is not None:
            body = body[:int(len(body) * a.cut_percent / 100)]
            self.close_connection = True
        sent = 0
        try:
            if a.chunked:
                # The size line on its own, so that it travels in a TLS record of its own.
                if body:
                    self.wfile.write(b"%x\r\n" % len(body))
                    self.wfile.flush()
                    self.wfile.write(body + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
                sent = len(body)
            elif a.chunk_delay:
                for i in range(0, len(body), 16):
                    self.wfile.write(body[i:i + 16])
                    self.wfile.flush()
                    sent += len(body[i:i + 16])
                    time.sleep(a.chunk_delay)
            elif a.pace:
                piece = max(1, a.pace // 20)
                began = time.monotonic()
                for i in range(0, len(body), piece):
                    self.wfile.write(body[i:i + piece])
                    self.wfile.flush()
                    sent += len(body[i:i + piece])
                    pause = began + sent / a.pace - time.monotonic()
                    if pause > 0:
                        time.sleep(pause)
            else:
                for i in range(0, len(body), 1 << 16):
                    self.wfile.write(body[i:i + (1 << 16)])
                    sent += len(body[i:i + (1 << 16)])
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
        return sent


class Shared:
    def __init__(self, files_dir):
        self.files_dir = files_dir
        self.lock = threading.Lock()
        self.proxy_log = []
        self.sentinel_log = []
        self.refused_log = []  # requests that reached a server whose certificate must fail
        self.download_log = []  # (NAME, line) of the validated-download routes
        self.body_bytes = 0
        self.sending = collections.Counter()  # NAME: answers begun and not yet logged
        self.answer_done = threading.Condition(self.lock)
        self.armed = {}  # NAME -> wrappers for its next validated request (/arm/)
        self.etags = {}  # (route, NAME, mtime_ns, size) -> ETag
        self.https_port = 0
        self.other_port = 0
        self.publishing = Publishing()
        self.read_token = new_read_token()
        self.connect_log = []  # the head lines of every CONNECT to the proxies of private.py


class TLSServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, context, shared, close_after_answer=False, refused=False):
        self.name = name
        self.refused = refused  # a client must refuse the certificate: log what gets through
        self.context = context
        self.shared = shared
        self.close_after_answer = close_after_answer
        super().__init__(("127.0.0.1", 0), Handler)

    # The handshake runs in the request's own thread, so a client that stalls or refuses the
    # certificate never holds up the others.
    def finish_request(self, request, client_address):
        request.settimeout(idle_limit())
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("%s handshake failed: %s\n" % (self.name, e))
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass
