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
    """A CA, a server certificate, a wrong-host and an expired certificate from it, a self-signed
    one, and one from a CA that nobody trusts."""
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
    issue_expired(state, "expired", ["localhost", "127.0.0.1"])
    # A CA of its own that no client trusts, and a certificate from it.
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "unknownca.key",
                 "-out", "unknownca.pem", "-days", "30", "-subj", "/CN=quorvel unknown CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], state)
    with open(os.path.join(state, "unknown.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=" + san_list(["localhost", "127.0.0.1"]) + "\n")
    run_openssl(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "unknown.key",
                 "-out", "unknown.csr", "-subj", "/CN=localhost"], state)
    run_openssl(["x509", "-req", "-in", "unknown.csr", "-CA", "unknownca.pem",
                 "-CAkey", "unknownca.key", "-CAcreateserial", "-days", "30", "-sha256",
                 "-extfile", "unknown.ext", "-out", "unknown.pem"], state)
    run_openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "untrusted.key",
                 "-out", "untrusted.pem", "-days", "30", "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=" + san_list(["localhost", "127.0.0.1"])], state)


def issue_expired(state, name, sans):
    """A certificate from the test CA for sans that was valid in January 2020 only. openssl x509
    cannot date a certificate in the past; openssl ca, with a database of its own, can."""
    db = os.path.join(state, name + "-ca")
    os.makedirs(db, exist_ok=True)
    open(os.path.join(db, "index.txt"), "w").close()
    with open(os.path.join(db, "serial"), "w") as f:
        f.write("1000\n")
    with open(os.path.join(db, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = %s/index.txt\n"
                "new_certs_dir = %s\nserial = %s/serial\ndefault_md = sha256\n"
                "policy = any\nunique_subject = no\n[any]\ncommonName = supplied\n"
                % (db, db, db))
    with open(os.path.join(state, name + ".ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=" + san_list(sans) + "\n")
    run_openssl(["req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
                 "-out", name + ".csr", "-subj", "/CN=" + sans[0]], state)
    run_openssl(["ca", "-batch", "-config", os.path.join(db, "ca.cnf"), "-cert", "ca.pem",
                 "-keyfile", "ca.key", "-in", name + ".csr", "-out", name + ".pem",
                 "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
                 "-extfile", name + ".ext", "-notext"], state)


def tls_context(state, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(state, name + ".pem"), os.path.join(state, name + ".key"))
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx
