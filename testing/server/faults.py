"""The servers beside the HTTPS server: the CONNECT proxy, the sentinel and stall ports and the
trickling relays (slow peers).

Slow peers (trickling relays; more keys in DIR/endpoints.env)
  TRICKLE_HANDSHAKE_PORT  plain TCP relay to a TLS 1.2 copy of the main server (same certificate,
                          same routes): the client's bytes pass at once, the server's trickle
                          from their first byte (the handshake)
  TRICKLE_HEAD_PORT       the same relay, the handshake passes at once and the answer trickles
                          from its first TLS record (the response head)
  TRICKLE_BODY_PORT       the same relay, the handshake and the answer's first TLS record (the
                          head: routes write it in one piece) pass at once, the rest trickles
  TRICKLE_PROXY_PORT      the CONNECT proxy of PROXY_PORT whose "200 Connection established"
                          reply (padded to a few hundred bytes) trickles; the tunnel is then
                          plain
  TRICKLE_STALL_MS        how long a trickle lasts: one byte every 250 ms for this long, then the
                          rest at once (--trickle-stall, default 20 s; longer for a client with
                          the launcher's 30 s limit). A client with a shorter limit must have
                          given up well before the stall ends.
"""

import socket
import socketserver
import threading
import time

from .certificates import PROXY_HOST

PROXY_RESOLVES = {PROXY_HOST: "127.0.0.1"}


# --- CONNECT proxy -------------------------------------------------------------------------------

class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        conn.settimeout(idle_limit())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
            if len(data) > 65536:
                return
        head, _, early = data.partition(b"\r\n\r\n")
        words = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        shared = self.server.shared
        with shared.lock:
            shared.proxy_log.append(" ".join(words))
        refusal = self.server.admit(head)
        if refusal:
            conn.sendall(refusal)
            return
        if len(words) != 3 or words[0] != "CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = words[1].rpartition(":")
        host = host.strip("[]")
        if host.lower() == PROXY_HOST and port == "443":
            port = str(shared.https_port)
        try:
            upstream = socket.create_connection((PROXY_RESOLVES.get(host.lower(), host),
                                                 int(port)), timeout=10)
        except (OSError, ValueError):
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        if self.server.trickle_reply:
            reply = Trickle(conn)
            reply.start()
            reply.send(TRICKLE_PROXY_REPLY)
        else:
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if early:
            upstream.sendall(early)
        upstream.settimeout(idle_limit())

        def pump(src, dst):
            try:
                while True:
                    b = src.recv(65536)
                    if not b:
                        break
                    dst.sendall(b)
            except OSError:
                pass
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        t = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
        t.start()
        pump(conn, upstream)
        t.join(60)
        upstream.close()


class SentinelHandler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(2)
        try:
            first = self.request.recv(64)
        except OSError:
            first = b""
        with self.server.shared.lock:
            self.server.shared.sentinel_log.append("connection %r" % first[:32])


class StallHandler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(60)
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass


class StallServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), StallHandler)


class SentinelServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, shared):
        self.shared = shared
        super().__init__(("127.0.0.1", 0), SentinelHandler)


class ProxyServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    trickle_reply = False  # TrickleProxyServer: the CONNECT reply trickles

    def __init__(self, shared):
        self.shared = shared
        super().__init__(("127.0.0.1", 0), ProxyHandler)

    def admit(self, head):
        """None to go on with the CONNECT, or the reply that refuses it (private.py)."""
        return None


# --- trickling relays ----------------------------------------------------------------------------
# A slow peer: the client's bytes pass at once, the server's at once up to a point and then one
# byte every 250 ms for TRICKLE_STALL seconds (after that the rest at once). Every receive of the
# client gets something within 250 ms, so only a limit over the whole operation ends it.

TRICKLE_INTERVAL = 0.25
TRICKLE_STALL = 20.0


def idle_limit():
    """How long the servers wait for a silent peer: past any trickle, whose other end is idle."""
    return TRICKLE_STALL + 60


TRICKLE_PROXY_REPLY = (b"HTTP/1.1 200 Connection established\r\n" +
                       b"".join(b"Proxy-Note-%d: the reply of a slow proxy\r\n" % i
                                for i in range(10)) + b"\r\n")


class Trickle:
    """Sends bytes at once until start() is called, then one at a time until the stall is over."""

    def __init__(self, sock):
        self.sock = sock
        self.until = None  # end of the stall, once trickling

    def start(self):
        if self.until is None:
            self.until = time.monotonic() + TRICKLE_STALL

    def send(self, data):
        while data and self.until is not None and time.monotonic() < self.until:
            self.sock.sendall(data[:1])
            data = data[1:]
            time.sleep(TRICKLE_INTERVAL)
        if data:
            self.sock.sendall(data)


class Records:
    """Splits a TLS byte stream into its records as it arrives: split() gives (index, piece) with
    index the number of the record (from 1) that the piece belongs to."""

    def __init__(self):
        self.header = b""
        self.left = 0
        self.count = 0
        self.type = None

    def split(self, data):
        pieces = []
        while data:
            if self.left == 0:
                if not self.header:
                    self.count += 1
                    self.type = data[0]
                take = data[:5 - len(self.header)]
                self.header += take
                if len(self.header) == 5:
                    self.left = int.from_bytes(self.header[3:5], "big")
                    self.header = b""
            else:
                take = data[:self.left]
                self.left -= len(take)
            pieces.append((self.count, self.type, take))
            data = data[len(take):]
        return pieces


TLS_APPLICATION_DATA = 23


def shut_down(*socks):
    """Ends both directions of each socket; one the peer has already closed is passed over."""
    for s in socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class TrickleRelayHandler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.settimeout(idle_limit())
        try:
            upstream = socket.create_connection(("127.0.0.1", self.server.backend_port),
                                                timeout=idle_limit())
        except OSError:
            return
        # Under TLS 1.2 the client's first application-data record is its request: the server's
        # records from then on are the answer.
        requested = threading.Event()

        def forward():
            records = Records()
            try:
                while True:
                    data = client.recv(65536)
                    if not data:
                        break
                    if any(t == TLS_APPLICATION_DATA for _, t, _ in records.split(data)):
                        requested.set()
                    upstream.sendall(data)
            except OSError:
                pass
            shut_down(upstream, client)

        t = threading.Thread(target=forward, daemon=True)
        t.start()
        out = Trickle(client)
        skip = self.server.skip  # None: trickle from the first byte; N: answer records at once
        if skip is None:
            out.start()
        records = Records()
        first_answer = None
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                for index, _, piece in records.split(data):
                    if first_answer is None and requested.is_set():
                        first_answer = index
                    if first_answer is not None and index >= first_answer + (skip or 0):
                        out.start()
                    out.send(piece)
        except OSError:
            pass
        shut_down(client, upstream)
        t.join(60)
        upstream.close()


class TrickleRelay(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, backend_port, skip):
        self.backend_port = backend_port
        self.skip = skip
        super().__init__(("127.0.0.1", 0), TrickleRelayHandler)


class TrickleProxyServer(ProxyServer):
    trickle_reply = True
