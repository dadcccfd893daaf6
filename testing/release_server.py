#!/usr/bin/env python3
"""Local HTTPS release server and CONNECT proxy for the tests (python3 standard library only).

Commands
  release_server.py start --state-dir DIR [--files DIR] [--lifetime SECONDS]
                          [--trickle-stall SECONDS]
      Makes a throwaway CA and certificates with openssl in DIR, starts the server in the
      background, waits until it listens and writes DIR/endpoints.env. A server still running
      from an earlier start in the same DIR is stopped first.
  release_server.py stop --state-dir DIR
      Stops the server named by DIR/endpoints.env and removes that file.
  release_server.py serve --state-dir DIR ...
      Runs the server in the foreground (what "start" runs).
The server ends by itself after --lifetime seconds (default 3600), so that an interrupted test
run leaves nothing behind for long.

DIR/endpoints.env: KEY=VALUE lines
  PID              the server process
  HTTPS_PORT       main HTTPS port; certificate for DNS names localhost, 127.0.0.1,
                   release.test, other.test (and IP 127.0.0.1), issued by the test CA
  OTHER_PORT       a second port with the same certificate, for "another host" (127.0.0.1)
  WRONG_HOST_PORT  a certificate from the test CA issued only for wrong.test
  UNTRUSTED_PORT   a self-signed certificate for localhost and 127.0.0.1 (not from the CA)
  SENTINEL_PORT    plain TCP on 127.0.0.1 that only counts connections: a request the client
                   must refuse before sending is aimed here, and /sentinel-log must stay empty
  STALL_PORT       plain TCP on 127.0.0.1 that accepts and then says nothing for a minute (a TLS
                   handshake that never completes)
  PROXY_PORT       plain-TCP CONNECT proxy on 127.0.0.1; it resolves release.test to 127.0.0.1
                   itself (nothing else does) and logs every CONNECT target; release.test:443
                   goes to HTTPS_PORT, so a launcher whose stamped base URL is
                   https://release.test reaches this server without any option
  CA_FILE          the CA certificate, PEM;  CA_DER_FILE: the same in DER
  FILES_DIR        directory of files served by /files/ and the release routes
  H2_PORT          only when nginx is installed: nginx with the main certificate offering h2
                   and http/1.1 by ALPN, serving FILES_DIR as static files (missing: 404) and
                   /status-299 answering 299; for the HTTP/2 rules of the host build
  PROXY_HOST       release.test
  GITEA_TOKEN      the one API token that the publishing routes accept (made at start)
All ports listen on 127.0.0.1 only. Every route accepts the origin form ("/x") and the absolute
form ("https://host:port/x") of the request target, as sent through a proxy.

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
  /files/NAME                 200 the file FILES_DIR/NAME (404 "Not Found\\n" when missing).
  /storage/NAME               303 to https://127.0.0.1:OTHER_PORT/files/NAME (a download handed
                              to storage on another host, as a Gitea server can do).
  /api/v1/repos/O/R/releases/latest
                              200 with FILES_DIR/repos/O/R.json if present, else with
                              fixtures/gitea/repos/O/R.json beside this script; in the file
                              {{BASE}} becomes https://HOST-HEADER and {{OTHER}} becomes
                              https://127.0.0.1:OTHER_PORT. Otherwise 404 with a Gitea body.
                              Repo acme/widget answers what a Gitea server sends.
  /O/R/releases/download/TAG/NAME
                              the file FILES_DIR/NAME (Gitea's own download route); missing:
                              404 text/plain "Not Found\\n" as Gitea sends it.
  /proxy-log                  200 text/plain: one line per CONNECT the proxy has seen, in order.
  /sentinel-log               200 text/plain: one line per connection to SENTINEL_PORT.

Routes for validated downloads (conditional requests, ranges, cut and paced transfers)
  /attachment/NAME            the file FILES_DIR/NAME as Gitea serves an attachment itself:
                              ETag "<uuid>" (a uuid made from the content, so it changes with
                              it), Last-Modified (the file's mtime), Date, Accept-Ranges.
                              If-None-Match that lists the ETag (or "*"): 304; otherwise
                              If-Modified-Since not before Last-Modified: 304. "Range: bytes=N-"
                              or "bytes=N-M": 206 with Content-Range, unless If-Range names
                              another ETag or date (then 200 with the whole file); a start past
                              the end: 416. Missing: 404 as the download route.
  /serve-direct/NAME          303 to https://127.0.0.1:OTHER_PORT/blob/NAME, no validators (a
                              Gitea server with SERVE_DIRECT handing the download to storage).
  /blob/NAME                  the storage's answer: as /attachment/ but ETag "<md5 hex>".
  /weak/REST                  REST's validated answer with its ETag marked weak (W/"...").
  /no-etag/REST               REST's validated answer without ETag (Last-Modified only).
  /range-from/N/REST          REST's validated answer, a Range request answered from byte N
                              whatever start it asked for (Content-Range says N).
  /cut/PERCENT/REST           REST's head (Content-Length of the whole body), PERCENT % of its
                              body, then the connection closed.
  /paced/KIB/REST             REST's answer, its body sent at KIB KiB per second.
  /arm/NAME/HEX              200 "armed": the next request of /attachment/NAME or /blob/NAME
                              is answered as if the HEX-decoded wrappers stood before it
                              ("cut/50", "range-from/7", ...), once; so a test can cut a
                              transfer of an unchanged URL.
  /download-log/NAME          200 text/plain: one line per request that reached one of the
                              routes above for the file NAME (also the 303 hop), in order:
                              "ROUTE STATUS BODY-BYTES-SENT" and the request's If-None-Match,
                              If-Modified-Since, Range and If-Range as " field=value".
  /body-bytes                 200 text/plain: the number of body bytes sent so far by all the
                              routes above together (for the benchmarks).
Any other path: 404 with a Gitea-style JSON body. These ports offer only http/1.1 by ALPN
(H2_PORT is the one that speaks HTTP/2).

Publishing (POST; how Gitea answers a release tool such as scripts/publish-release.sh)
  Both routes want "Authorization: token GITEA_TOKEN": without it 401 {"message":"token is
  required"}, with another token 401 as well. Error bodies are Gitea's {"message", "url"}.
  /api/v1/repos/O/R/releases  JSON {"tag_name", "name", "body", "target_commitish", "draft",
                              "prerelease"}: 201 with the release record (Gitea's fields, ids
                              count from 1 per server); 409 when O/R has a release of that tag;
                              422 without a tag_name or with a body that is no JSON object.
  /api/v1/repos/O/R/releases/ID/assets?name=NAME
                              multipart/form-data with the file in the field "attachment" (NAME
                              defaults to its file name): 201 with the attachment record; 404 for
                              an unknown release; 400 without the field.
  Published releases live in memory while the server runs. From then on the latest route of O/R
  answers the newest published release that is neither a draft nor a prerelease, in place of
  any file, and /O/R/releases/download/TAG/NAME serves its uploaded assets (their
  browser_download_url).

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
  /chunked/REST           REST's answer with Transfer-Encoding: chunked, the first chunk-size
                          line written on its own (through TRICKLE_BODY_PORT: a trickled
                          chunk-size line)
"""

import argparse
import binascii
import email.utils
import grp
import gzip
import hashlib
import json
import os
import pwd
import secrets
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "gitea")
PROXY_HOST = "release.test"
PROXY_RESOLVES = {PROXY_HOST: "127.0.0.1"}

with open(os.path.join(FIXTURES, "404_not_found.json"), "rb") as _f:
    GITEA_NOT_FOUND = _f.read()


# --- certificates --------------------------------------------------------------------------------

def run_openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def san_list(names):
    # Wine matches DNS entries only and OpenSSL matches an address against IP entries only,
    # so an address is given both ways.
    out = []
    for name in names:
        out.append("DNS:" + name)
        if name.replace(".", "").isdigit():
            out.append("IP:" + name)
    return ",".join(out)


def make_certificates(state):
    """A CA, a server certificate and a wrong-host certificate from it, and a self-signed one."""
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                 "-out", "ca.pem", "-days", "30", "-subj", "/CN=quorvel test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], state)
    run_openssl(["x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"], state)

    def issue(name, sans):
        ext = os.path.join(state, name + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + san_list(sans) + "\n")
        run_openssl(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                     "-out", name + ".csr", "-subj", "/CN=" + sans[0]], state)
        run_openssl(["x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "30", "-sha256", "-extfile", ext,
                     "-out", name + ".pem"], state)

    issue("server", ["localhost", "127.0.0.1", PROXY_HOST, "other.test"])
    issue("wronghost", ["wrong.test"])
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "untrusted.key",
                 "-out", "untrusted.pem", "-days", "30", "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=" + san_list(["localhost", "127.0.0.1"])], state)


def tls_context(state, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(state, name + ".pem"), os.path.join(state, name + ".key"))
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


# --- publishing: Gitea's release-creation and asset-upload API -----------------------------------

class Publishing:
    """Releases made through the API, per "owner/repo", in the order they were made."""

    def __init__(self):
        self.token = secrets.token_hex(20)
        self.lock = threading.Lock()
        self.next_id = 1
        self.releases = {}  # "o/r" -> [release dict with "_assets": {name: bytes}]


API_PHRASES = {200: "OK", 201: "Created", 400: "Bad Request", 401: "Unauthorized",
               404: "Not Found", 409: "Conflict", 422: "Unprocessable Entity"}


def gitea_time():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


class PublishRoutes:
    """The POST routes and what the GET routes serve of their releases (mixed into Handler)."""

    def do_POST(self):
        length = self.headers.get("Content-Length")
        body = self.rfile.read(int(length)) if length and length.isdigit() else b""
        try:
            answer = self.publish_route(self.request_path().split("/")[1:], body)
        except Exception as e:  # a malformed request the routes did not expect: say so
            answer = Answer(500, "Internal Server Error", body=("route error: %r\n" % e).encode())
        self.send(answer)

    def base_url(self):
        return "https://" + (self.headers.get("Host") or
                             "localhost:%d" % self.server.shared.https_port)

    def api_error(self, code, message):
        doc = {"message": message, "url": self.base_url() + "/api/swagger"}
        return Answer(code, API_PHRASES[code],
                      [("Content-Type", "application/json;charset=utf-8")],
                      json.dumps(doc, separators=(",", ":")).encode() + b"\n")

    def api_json(self, code, doc):
        return Answer(code, API_PHRASES[code],
                      [("Content-Type", "application/json;charset=utf-8"),
                       ("X-Content-Type-Options", "nosniff")],
                      json.dumps(doc, separators=(",", ":")).encode() + b"\n")

    def publish_route(self, parts, body):
        pub = self.server.shared.publishing
        if not (len(parts) >= 6 and parts[:3] == ["api", "v1", "repos"] and parts[5] == "releases"):
            return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                          GITEA_NOT_FOUND)
        auth = self.headers.get("Authorization") or ""
        if not auth:
            return self.api_error(401, "token is required")
        if auth != "token " + pub.token:
            return self.api_error(401, "invalid token")
        owner, repo = parts[3], parts[4]
        if len(parts) == 6:
            return self.create_release(pub, owner, repo, body)
        if len(parts) == 8 and parts[7] == "assets" and parts[6].isdigit():
            return self.upload_asset(pub, owner, repo, int(parts[6]), body)
        return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                      GITEA_NOT_FOUND)

    def create_release(self, pub, owner, repo, body):
        try:
            req = json.loads(body)
        except ValueError as e:
            return self.api_error(422, "invalid JSON: %s" % e)
        if not isinstance(req, dict) or not req.get("tag_name"):
            return self.api_error(422, "[TagName]: Required")
        tag = req["tag_name"]
        key = owner + "/" + repo
        with pub.lock:
            if any(r["tag_name"] == tag for r in pub.releases.get(key, [])):
                return self.api_error(409, "release tag already exist [tag_name: %s]" % tag)
            release = {"id": pub.next_id, "tag_name": tag,
                       "target_commitish": req.get("target_commitish") or "main",
                       "name": req.get("name") or "", "body": req.get("body") or "",
                       "draft": bool(req.get("draft")),
                       "prerelease": bool(req.get("prerelease")),
                       "created_at": gitea_time(), "_assets": {}, "_asset_meta": []}
            pub.next_id += 1
            pub.releases.setdefault(key, []).append(release)
            doc = self.release_record(owner, repo, release)
        return self.api_json(201, doc)

    def upload_asset(self, pub, owner, repo, release_id, body):
        fields = multipart_fields(self.headers.get("Content-Type") or "", body)
        with pub.lock:
            release = next((r for r in pub.releases.get(owner + "/" + repo, [])
                            if r["id"] == release_id), None)
            if release is None:
                return self.api_error(404, "release not found")
            if "attachment" not in fields:
                return self.api_error(400, "GetFile: http: no such file")
            filename, data = fields["attachment"]
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            name = (query.get("name") or [filename])[0]
            meta = {"id": pub.next_id, "name": name, "size": len(data), "download_count": 0,
                    "created_at": gitea_time(), "uuid": str(uuid.uuid4())}
            pub.next_id += 1
            release["_assets"][name] = data
            release["_asset_meta"].append(meta)
            doc = self.asset_record(owner, repo, release, meta)
        return self.api_json(201, doc)

    def asset_record(self, owner, repo, release, meta):
        record = dict(meta)
        record["browser_download_url"] = "%s/%s/%s/releases/download/%s/%s" % (
            self.base_url(), owner, repo, urllib.parse.quote(release["tag_name"], safe=""),
            urllib.parse.quote(meta["name"], safe=""))
        return record

    def release_record(self, owner, repo, release):
        base = self.base_url()
        api = "%s/api/v1/repos/%s/%s/releases/%d" % (base, owner, repo, release["id"])
        tag = urllib.parse.quote(release["tag_name"], safe="")
        return {"id": release["id"], "tag_name": release["tag_name"],
                "target_commitish": release["target_commitish"], "name": release["name"],
                "body": release["body"], "url": api,
                "html_url": "%s/%s/%s/releases/tag/%s" % (base, owner, repo, tag),
                "tarball_url": "%s/%s/%s/archive/%s.tar.gz" % (base, owner, repo, tag),
                "zipball_url": "%s/%s/%s/archive/%s.zip" % (base, owner, repo, tag),
                "upload_url": api + "/assets", "draft": release["draft"],
                "prerelease": release["prerelease"], "created_at": release["created_at"],
                "published_at": release["created_at"],
                "author": {"id": 1, "login": "publisher", "username": "publisher"},
                "assets": [self.asset_record(owner, repo, release, m)
                           for m in sorted(release["_asset_meta"], key=lambda m: m["name"])]}

    def published_latest(self, owner, repo):
        pub = self.server.shared.publishing
        with pub.lock:
            candidates = [r for r in pub.releases.get(owner + "/" + repo, [])
                          if not r["draft"] and not r["prerelease"]]
            if not candidates:
                return None
            return self.api_json(200, self.release_record(owner, repo, candidates[-1]))

    def published_asset(self, owner, repo, tag, name):
        pub = self.server.shared.publishing
        tag, name = urllib.parse.unquote(tag), urllib.parse.unquote(name)
        with pub.lock:
            for release in pub.releases.get(owner + "/" + repo, []):
                if release["tag_name"] == tag and name in release["_assets"]:
                    data = release["_assets"][name]
                    break
            else:
                return None
        return Answer(200, "OK", [("Content-Type", "application/octet-stream"),
                                  ("Content-Disposition", 'inline; filename="%s"' % name),
                                  ("X-Content-Type-Options", "nosniff")], data)


def multipart_fields(content_type, body):
    """name -> (file name, bytes) of a multipart/form-data body."""
    boundary = None
    for param in content_type.split(";")[1:]:
        key, _, value = param.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip('"')
    fields = {}
    if not boundary:
        return fields
    for part in (b"\r\n" + body).split(b"\r\n--" + boundary.encode())[1:]:
        if part.startswith(b"--"):
            break
        head, _, data = part.partition(b"\r\n\r\n")
        disposition = ""
        for line in head.decode("latin-1").split("\r\n"):
            if line.lower().startswith("content-disposition:"):
                disposition = line.split(":", 1)[1]
        params = {}
        for item in disposition.split(";")[1:]:
            key, _, value = item.strip().partition("=")
            params[key.lower()] = value.strip('"')
        if "name" in params:
            fields[params["name"]] = (params.get("filename", ""), data)
    return fields


# --- HTTPS server --------------------------------------------------------------------------------

class Answer:
    def __init__(self, code, phrase, headers=None, body=b"", chunk_delay=0.0, head_delay=0.0,
                 broken=False, no_length=False, chunked=False):
        self.code = code
        self.phrase = phrase  # None: status line without a phrase
        self.headers = headers or []
        self.body = body
        self.chunk_delay = chunk_delay
        self.head_delay = head_delay
        self.broken = broken
        self.no_length = no_length
        self.cut_percent = None  # send only this share of the body, then close
        self.pace = 0            # bytes per second; 0: as fast as possible
        self.log_key = None      # (route, NAME): the request goes into /download-log/NAME
        self.chunked = chunked

    def _logged(self, key):
        self.log_key = key
        return self


PHRASES = {200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
           206: "Partial Content", 304: "Not Modified", 404: "Not Found",
           416: "Range Not Satisfiable", 500: "Internal Server Error"}


def known_bytes(n):
    return bytes((i * 31 + 7) & 0xFF for i in range(n))


def path_of(head, name):
    return "/%s/%s" % (head, name)


def unhex(segment):
    return b"" if segment == "-" else binascii.unhexlify(segment)


class Handler(PublishRoutes, BaseHTTPRequestHandler):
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
        path = self.request_path()
        # What the wrappers of the validated routes ask for; one request at a time per connection.
        self.variant = {"weak": False, "no_etag": False, "range_from": None}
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
        if head == "files" and len(parts) == 2:
            return self.file_answer(parts[1])
        if head == "storage" and len(parts) == 2:
            return self.redirect(303, "https://127.0.0.1:%d/files/%s" % (s.other_port, parts[1]))
        if head == "proxy-log":
            with s.lock:
                text = "".join(line + "\n" for line in s.proxy_log)
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        if head == "sentinel-log":
            with s.lock:
                text = "".join(line + "\n" for line in s.sentinel_log)
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        answer = self.validated_route(head, parts, rest, target)
        if answer is not None:
            return answer
        if (len(parts) == 7 and parts[:3] == ["api", "v1", "repos"] and
                parts[5:] == ["releases", "latest"]):
            return self.release_answer(parts[3], parts[4])
        if len(parts) == 6 and parts[2:4] == ["releases", "download"]:
            return (self.published_asset(parts[0], parts[1], parts[4], parts[5]) or
                    self.file_answer(parts[5]))
        return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                      GITEA_NOT_FOUND)

    def redirect(self, code, location):
        return Answer(code, PHRASES.get(code, "Redirect"),
                      [("Location", location), ("Content-Type", "text/html; charset=utf-8")],
                      b'<a href="">redirect</a>\n')

    def file_answer(self, name):
        file = os.path.join(self.server.shared.files_dir, name)
        if "/" in name or name.startswith(".") or not os.path.isfile(file):
            with open(os.path.join(FIXTURES, "download_404.txt"), "rb") as f:
                return Answer(404, "Not Found", [("Content-Type", "text/plain; charset=utf-8"),
                                                 ("X-Content-Type-Options", "nosniff")], f.read())
        with open(file, "rb") as f:
            data = f.read()
        return Answer(200, "OK", [("Content-Type", "application/octet-stream"),
                                  ("Content-Disposition", 'inline; filename="%s"' % name),
                                  ("X-Content-Type-Options", "nosniff")], data)

    # --- validated downloads ---------------------------------------------------------------------

    def validated_route(self, head, parts, rest, target):
        """The answer of a validated-download route, or None for any other path."""
        s = self.server.shared
        if head in ("attachment", "blob") and len(parts) == 2:
            with s.lock:
                armed = s.armed.pop(parts[1], None)
            if armed:
                return self.route("/" + armed.strip("/") + path_of(head, parts[1]), target)
            return self.validated_file(head, parts[1])
        if head == "arm" and len(parts) == 3:
            with s.lock:
                s.armed[parts[1]] = unhex(parts[2]).decode("latin-1")
            return Answer(200, "OK", [("Content-Type", "text/plain")], b"armed\n")
        if head == "serve-direct" and len(parts) == 2:
            answer = self.redirect(303, "https://127.0.0.1:%d/blob/%s" % (s.other_port, parts[1]))
            answer.log_key = (head, parts[1])
            return answer
        if head in ("weak", "no-etag"):
            self.variant["weak" if head == "weak" else "no_etag"] = True
            return self.route(rest, target)
        if head == "range-from":
            self.variant["range_from"] = int(parts[1])
            return self.route("/" + "/".join(parts[2:]), target)
        if head == "cut":
            inner = self.route("/" + "/".join(parts[2:]), target)
            inner.cut_percent = float(parts[1])
            return inner
        if head == "paced":
            inner = self.route("/" + "/".join(parts[2:]), target)
            inner.pace = int(parts[1]) * 1024
            return inner
        if head == "download-log" and len(parts) == 2:
            with s.lock:
                text = "".join(line + "\n" for key, line in s.download_log if key == parts[1])
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        if head == "body-bytes":
            with s.lock:
                text = "%d\n" % s.body_bytes
            return Answer(200, "OK", [("Content-Type", "text/plain")], text.encode())
        return None

    def validated_file(self, route, name):
        s = self.server.shared
        answer = self.file_answer(name)
        answer.log_key = (route, name)
        if answer.code != 200:
            return answer
        data = answer.body
        st = os.stat(os.path.join(s.files_dir, name))
        mtime = int(st.st_mtime)
        # Hashing a large file for every request would cost the benchmarks more than the answer.
        key = (route, name, st.st_mtime_ns, st.st_size)
        with s.lock:
            etag = s.etags.get(key)
        if etag is None:
            if route == "attachment":
                u = hashlib.sha1(data).hexdigest()
                etag = '"%s-%s-%s-%s-%s"' % (u[:8], u[8:12], u[12:16], u[16:20], u[20:32])
            else:
                etag = '"%s"' % hashlib.md5(data).hexdigest()
            with s.lock:
                s.etags[key] = etag
        v = self.variant
        if v["weak"]:
            etag = "W/" + etag
        if v["no_etag"]:
            etag = None
        last_modified = email.utils.formatdate(mtime, usegmt=True)
        validators = [("Date", email.utils.formatdate(time.time(), usegmt=True)),
                      ("Last-Modified", last_modified), ("Accept-Ranges", "bytes")]
        if etag:
            validators.insert(0, ("ETag", etag))
        answer.headers += validators

        def opaque(tag):
            return tag[2:] if tag.startswith("W/") else tag

        def date(text):
            try:
                return int(email.utils.parsedate_to_datetime(text).timestamp())
            except (TypeError, ValueError, IndexError):
                return None

        # The order of Go's http.ServeContent: If-None-Match (weak comparison) wins over
        # If-Modified-Since; If-Range needs a strong match or the exact date.
        inm = self.headers.get("If-None-Match")
        ims = self.headers.get("If-Modified-Since")
        not_modified = False
        if inm is not None:
            listed = [t.strip() for t in inm.split(",")]
            not_modified = etag is not None and ("*" in listed or
                                                 opaque(etag) in map(opaque, listed))
        elif ims is not None:
            since = date(ims)
            not_modified = since is not None and mtime <= since
        if not_modified:
            return Answer(304, "Not Modified", validators)._logged(answer.log_key)
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if rng and if_range:
            if if_range.startswith('"') or if_range.startswith("W/"):
                use_range = (etag is not None and not etag.startswith("W/") and
                             not if_range.startswith("W/") and if_range == etag)
            else:
                use_range = date(if_range) == mtime
            if not use_range:
                rng = None
        if rng and rng.startswith("bytes=") and "," not in rng:
            first, _, last = rng[len("bytes="):].partition("-")
            try:
                start = int(first)
                end = int(last) if last else len(data) - 1
            except ValueError:
                return answer
            if v["range_from"] is not None:
                start = v["range_from"]
            if start >= len(data) or end < start:
                out = Answer(416, "Range Not Satisfiable",
                             validators + [("Content-Range", "bytes */%d" % len(data))])
                return out._logged(answer.log_key)
            end = min(end, len(data) - 1)
            out = Answer(206, "Partial Content", answer.headers +
                         [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))],
                         data[start:end + 1])
            return out._logged(answer.log_key)
        return answer

    def release_answer(self, owner, repo):
        s = self.server.shared
        published = self.published_latest(owner, repo)
        if published:
            return published
        for root in (os.path.join(s.files_dir, "repos"), os.path.join(FIXTURES, "repos")):
            file = os.path.join(root, owner, repo + ".json")
            if os.path.isfile(file):
                with open(file, "rb") as f:
                    data = f.read()
                base = "https://" + (self.headers.get("Host") or "localhost:%d" % s.https_port)
                data = data.replace(b"{{BASE}}", base.encode())
                data = data.replace(b"{{OTHER}}", ("https://127.0.0.1:%d" % s.other_port).encode())
                return Answer(200, "OK", [("Content-Type", "application/json;charset=utf-8"),
                                          ("X-Content-Type-Options", "nosniff")], data)
        return Answer(404, "Not Found", [("Content-Type", "application/json;charset=utf-8")],
                      GITEA_NOT_FOUND)

    def send(self, a):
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
        if a.log_key:
            route, name = a.log_key
            line = "%s %d %d" % (route, a.code, sent)
            for field in ("If-None-Match", "If-Modified-Since", "Range", "If-Range"):
                if self.headers.get(field) is not None:
                    line += " %s=%s" % (field, self.headers.get(field))
            with self.server.shared.lock:
                self.server.shared.download_log.append((name, line))
                self.server.shared.body_bytes += sent


class Shared:
    def __init__(self, files_dir):
        self.files_dir = files_dir
        self.lock = threading.Lock()
        self.proxy_log = []
        self.sentinel_log = []
        self.download_log = []  # (NAME, line) of the validated-download routes
        self.body_bytes = 0
        self.armed = {}  # NAME -> wrappers for its next validated request (/arm/)
        self.etags = {}  # (route, NAME, mtime_ns, size) -> ETag
        self.https_port = 0
        self.other_port = 0
        self.publishing = Publishing()


class TLSServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, context, shared, close_after_answer=False):
        self.name = name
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


def trickle_servers(state, shared):
    """The relays and the TLS 1.2 server behind them, keyed as in endpoints.env (the server has
    no key of its own)."""
    ctx = tls_context(state, "server")
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    # One answer per connection: a client that keeps connections for later requests (Wine's
    # WinHTTP does, across sessions) must meet every slow peer afresh.
    backend = TLSServer("trickle", ctx, shared, close_after_answer=True)
    port = backend.server_address[1]
    return backend, {
        "TRICKLE_HANDSHAKE_PORT": TrickleRelay(port, None),
        "TRICKLE_HEAD_PORT": TrickleRelay(port, 0),
        "TRICKLE_BODY_PORT": TrickleRelay(port, 1),
        "TRICKLE_PROXY_PORT": TrickleProxyServer(shared),
    }


# --- commands ------------------------------------------------------------------------------------

def env_file(state):
    return os.path.join(state, "endpoints.env")


def read_env(state):
    values = {}
    try:
        with open(env_file(state)) as f:
            for line in f:
                k, sep, v = line.rstrip("\n").partition("=")
                if sep:
                    values[k] = v
    except OSError:
        pass
    return values


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(state, files_dir):
    """nginx with h2 in front of files_dir, or (None, 0) when there is no nginx."""
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if not nginx:
        return None, 0
    port = free_port()
    work = os.path.join(state, "nginx")
    os.makedirs(os.path.join(work, "temp"), exist_ok=True)
    temps = "".join("  %s_temp_path %s;\n" % (k, os.path.join(work, "temp", k))
                    for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    # Started by root, nginx would run its workers as nobody, who cannot read a checkout in a
    # private folder (403 for every file): let them run as the user that starts it.
    user = ""
    if os.geteuid() == 0:
        user = "user %s %s;\n" % (pwd.getpwuid(os.geteuid()).pw_name,
                                  grp.getgrgid(os.getegid()).gr_name)
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write("daemon off;\n%sworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                "events {}\nhttp {\n  access_log off;\n%s"
                "  default_type application/octet-stream;\n"
                "  server {\n    listen 127.0.0.1:%d ssl http2;\n"
                "    ssl_certificate %s/server.pem;\n    ssl_certificate_key %s/server.key;\n"
                "    ssl_protocols TLSv1.2 TLSv1.3;\n    root %s;\n"
                "    location = /status-299 { return 299; }\n  }\n}\n"
                % (user, work, work, temps, port, state, state, files_dir))
    log = open(os.path.join(work, "stderr.log"), "ab")
    proc = subprocess.Popen([nginx, "-p", work, "-c", os.path.join(work, "nginx.conf")],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    return None, 0


def serve(args):
    global TRICKLE_STALL
    TRICKLE_STALL = args.trickle_stall
    state = os.path.abspath(args.state_dir)
    files_dir = os.path.abspath(args.files or os.path.join(state, "files"))
    os.makedirs(os.path.join(files_dir, "repos"), exist_ok=True)
    make_certificates(state)
    shared = Shared(files_dir)
    servers = {
        "HTTPS_PORT": TLSServer("main", tls_context(state, "server"), shared),
        "OTHER_PORT": TLSServer("other", tls_context(state, "server"), shared),
        "WRONG_HOST_PORT": TLSServer("wronghost", tls_context(state, "wronghost"), shared),
        "UNTRUSTED_PORT": TLSServer("untrusted", tls_context(state, "untrusted"), shared),
        "SENTINEL_PORT": SentinelServer(shared),
        "STALL_PORT": StallServer(),
        "PROXY_PORT": ProxyServer(shared),
    }
    shared.https_port = servers["HTTPS_PORT"].server_address[1]
    shared.other_port = servers["OTHER_PORT"].server_address[1]
    trickle_backend, trickles = trickle_servers(state, shared)
    servers.update(trickles)
    for srv in list(servers.values()) + [trickle_backend]:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    lines = ["PID=%d" % os.getpid()]
    lines += ["%s=%d" % (k, srv.server_address[1]) for k, srv in servers.items()]
    lines.append("TRICKLE_STALL_MS=%d" % (TRICKLE_STALL * 1000))
    lines += ["CA_FILE=" + os.path.join(state, "ca.pem"),
              "CA_DER_FILE=" + os.path.join(state, "ca.der"),
              "FILES_DIR=" + files_dir, "PROXY_HOST=" + PROXY_HOST,
              "GITEA_TOKEN=" + shared.publishing.token]
    nginx, h2_port = start_nginx(state, files_dir)
    if nginx:
        lines.append("H2_PORT=%d" % h2_port)
    tmp = env_file(state) + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, env_file(state))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait(args.lifetime)
    if nginx:
        nginx.terminate()
        try:
            nginx.wait(10)
        except subprocess.TimeoutExpired:
            nginx.kill()
    if read_env(state).get("PID") == str(os.getpid()):
        try:
            os.remove(env_file(state))
        except OSError:
            pass


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except (OSError, ValueError):
        return False


def stop_server(state):
    pid = read_env(state).get("PID")
    if pid and alive(int(pid)):
        os.kill(int(pid), signal.SIGTERM)
        for _ in range(100):
            if not alive(int(pid)):
                break
            time.sleep(0.05)
    try:
        os.remove(env_file(state))
    except OSError:
        pass


def start(args):
    state = os.path.abspath(args.state_dir)
    os.makedirs(state, exist_ok=True)
    stop_server(state)
    cmd = [sys.executable, os.path.abspath(__file__), "serve", "--state-dir", state,
           "--lifetime", str(args.lifetime), "--trickle-stall", str(args.trickle_stall)]
    if args.files:
        cmd += ["--files", os.path.abspath(args.files)]
    with open(os.path.join(state, "server.log"), "ab") as log:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if read_env(state).get("PID") == str(proc.pid):
            sys.stdout.write(open(env_file(state)).read())
            return 0
        if proc.poll() is not None:
            sys.stderr.write("release server exited with %d; see %s\n"
                             % (proc.returncode, os.path.join(state, "server.log")))
            return 1
        time.sleep(0.05)
    proc.kill()
    sys.stderr.write("release server did not start within 60 s\n")
    return 1


def main():
    p = argparse.ArgumentParser(description="local HTTPS release server for the tests")
    p.add_argument("command", choices=["start", "stop", "serve"])
    p.add_argument("--state-dir", required=True)
    p.add_argument("--files")
    p.add_argument("--lifetime", type=float, default=3600)
    p.add_argument("--trickle-stall", type=float, default=TRICKLE_STALL)
    args = p.parse_args()
    if args.command == "start":
        return start(args)
    if args.command == "stop":
        stop_server(os.path.abspath(args.state_dir))
        return 0
    serve(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
