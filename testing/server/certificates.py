"""The test CA and the certificates of the test servers, made with openssl at each start."""

import os
import ssl
import subprocess

# The host name the CONNECT proxy resolves to this server; the server certificate names it.
PROXY_HOST = "release.test"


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
