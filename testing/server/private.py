"""A private Gitea server and the proxies of a company network: token-guarded routes and
CONNECT proxies that want Basic credentials (mixed into the HTTPS server's Handler; the proxies
beside it).

Routes (HEX and REST as in https_server.py)
  /private/CODE/REST          REST's answer when the request carries "Authorization: token
                              READ_TOKEN"; otherwise what Gitea answers an anonymous caller of a
                              private repository: CODE 404 with Gitea's not-found body, CODE 403
                              with the body of a server that requires sign-in.
  /redirect-code-to/CODE/HEX  status CODE with Location the HEX-decoded text, unchanged (a 303 to
                              storage on another port, a 307 to another host ...).
  /connect-log                200 text/plain: every CONNECT head the proxies below have seen, in
                              order, each line as received and an empty line after each head.

Proxies (keys in DIR/endpoints.env)
  AUTH_PROXY_PORT             the CONNECT proxy of PROXY_PORT, but it wants "Proxy-Authorization:
                              Basic" with AUTH_PROXY_USER and AUTH_PROXY_PASSWORD: without them
                              407 with "Proxy-Authenticate: Basic", with others 407 as well
  AUTH_TLS_PROXY_PORT         the same proxy behind TLS (the main certificate)
  READ_TOKEN                  the one access token that the private routes accept (made at start)
"""

import base64
import os
import secrets

from .answer import Answer, unhex
from .faults import ProxyServer

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures", "gitea")

AUTH_PROXY_USER = "proxy-user"
AUTH_PROXY_PASSWORD = "proxy-pass:word"


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class PrivateRoutes:
    def private_route(self, head, parts, target):
        """The answer of a route above, or None for any other path."""
        s = self.server.shared
        if head == "private" and len(parts) >= 3:
            if self.headers.get("Authorization") == "token " + s.read_token:
                return self.route("/" + "/".join(parts[2:]), target)
            code = int(parts[1])
            body = fixture("403_signin_required.json" if code == 403 else "404_not_found.json")
            return Answer(code, {403: "Forbidden", 404: "Not Found"}.get(code, "Error"),
                          [("Content-Type", "application/json;charset=utf-8"),
                           ("X-Content-Type-Options", "nosniff")], body)
        if head == "redirect-code-to" and len(parts) == 3:
            return self.redirect(int(parts[1]), unhex(parts[2]).decode("latin-1"))
        if head == "connect-log":
            with s.lock:
                text = "".join(line + "\n" for line in s.connect_log)
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode("latin-1"))
        return None


def new_read_token():
    return secrets.token_hex(20)


class AuthProxyServer(ProxyServer):
    """The CONNECT proxy, admitting only CONNECTs with the right Basic credentials."""
    expected = "Basic " + base64.b64encode(
        (AUTH_PROXY_USER + ":" + AUTH_PROXY_PASSWORD).encode()).decode()

    def admit(self, head):
        lines = head.decode("latin-1").split("\r\n")
        with self.shared.lock:
            self.shared.connect_log.extend(lines + [""])
        given = [line.split(":", 1)[1].strip() for line in lines[1:]
                 if line.lower().startswith("proxy-authorization:")]
        if given == [self.expected]:
            return None
        return (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                b"Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                b"Content-Length: 0\r\nConnection: close\r\n\r\n")


class AuthTLSProxyServer(AuthProxyServer):
    """The same proxy behind TLS."""

    def __init__(self, shared, context):
        self.context = context
        super().__init__(shared)

    def finish_request(self, request, client_address):
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except OSError:
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass
