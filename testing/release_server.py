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
  UNKNOWN_CA_PORT  a certificate for localhost and 127.0.0.1 from a CA that no client trusts
  EXPIRED_PORT     a certificate from the test CA for localhost and 127.0.0.1 that expired in
                   2020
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

The routes are described at the top of the module that serves them, in server/ beside this
script: https_server.py (scripted answers and their wrappers), release_api.py (the release,
download and publishing routes of a Gitea server), faults.py (the CONNECT proxy, the sentinel
and stall ports and the slow peers) and private.py (token-guarded routes, the proxies that want
credentials: AUTH_PROXY_PORT, AUTH_TLS_PROXY_PORT, READ_TOKEN and the proxy's user and password).
"""

import argparse
import grp
import os
import pwd
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

from server import faults
from server.certificates import PROXY_HOST, make_certificates, tls_context
from server.faults import ProxyServer, SentinelServer, StallServer, TrickleProxyServer, TrickleRelay
from server.https_server import Shared, TLSServer
from server.private import (AUTH_PROXY_PASSWORD, AUTH_PROXY_USER, AuthProxyServer,
                            AuthTLSProxyServer)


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
    faults.TRICKLE_STALL = args.trickle_stall
    state = os.path.abspath(args.state_dir)
    files_dir = os.path.abspath(args.files or os.path.join(state, "files"))
    os.makedirs(os.path.join(files_dir, "repos"), exist_ok=True)
    make_certificates(state)
    shared = Shared(files_dir)
    servers = {
        "HTTPS_PORT": TLSServer("main", tls_context(state, "server"), shared),
        "OTHER_PORT": TLSServer("other", tls_context(state, "server"), shared),
        "WRONG_HOST_PORT": TLSServer("wronghost", tls_context(state, "wronghost"), shared,
                                     refused=True),
        "UNTRUSTED_PORT": TLSServer("untrusted", tls_context(state, "untrusted"), shared,
                                    refused=True),
        "UNKNOWN_CA_PORT": TLSServer("unknownca", tls_context(state, "unknown"), shared,
                                     refused=True),
        "EXPIRED_PORT": TLSServer("expired", tls_context(state, "expired"), shared,
                                  refused=True),
        "SENTINEL_PORT": SentinelServer(shared),
        "STALL_PORT": StallServer(),
        "PROXY_PORT": ProxyServer(shared),
        "AUTH_PROXY_PORT": AuthProxyServer(shared),
        "AUTH_TLS_PROXY_PORT": AuthTLSProxyServer(shared, tls_context(state, "server")),
    }
    shared.https_port = servers["HTTPS_PORT"].server_address[1]
    shared.other_port = servers["OTHER_PORT"].server_address[1]
    trickle_backend, trickles = trickle_servers(state, shared)
    servers.update(trickles)
    for srv in list(servers.values()) + [trickle_backend]:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    lines = ["PID=%d" % os.getpid()]
    lines += ["%s=%d" % (k, srv.server_address[1]) for k, srv in servers.items()]
    lines.append("TRICKLE_STALL_MS=%d" % (faults.TRICKLE_STALL * 1000))
    lines += ["CA_FILE=" + os.path.join(state, "ca.pem"),
              "CA_DER_FILE=" + os.path.join(state, "ca.der"),
              "FILES_DIR=" + files_dir, "PROXY_HOST=" + PROXY_HOST,
              "GITEA_TOKEN=" + shared.publishing.token, "READ_TOKEN=" + shared.read_token,
              "AUTH_PROXY_USER=" + AUTH_PROXY_USER, "AUTH_PROXY_PASSWORD=" + AUTH_PROXY_PASSWORD]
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
    p.add_argument("--trickle-stall", type=float, default=faults.TRICKLE_STALL)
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