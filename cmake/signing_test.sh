#!/usr/bin/env bash
# The build's Authenticode signing (signing.cmake, sign-exe.sh) through its cache settings, on a
# tiny Windows program (signing_test/) configured with the windows toolchain: the signature
# verifies, with an RFC 3161 timestamp from a local time-stamping service; the password is in no
# file or output of the build; a missing or wrong password fails the build and leaves no exe.
#   signing_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
SOURCE_DIR=$1 BUILD_DIR=$2
. "$SOURCE_DIR/testing/shell_test_lib.sh"

export SIGN_PASSWORD="pw of the throwaway key $$"
make_code_signing_cert "$work/cert" || exit 1
cert=$work/cert

# A time-stamping certificate from the same CA, and a plain-HTTP RFC 3161 service on loopback
# that answers with `openssl ts -reply`.
(
  cd "$cert"
  printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=critical,timeStamping >tsa.ext
  openssl req -new -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=quorvel test TSA"
  openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
    -extfile tsa.ext -out tsa.pem
  echo 01 >tsa.serial
  cat >ts.cnf <<EOF
[tsa]
default_tsa = tsa1
[tsa1]
serial = $cert/tsa.serial
crypto_device = builtin
signer_cert = $cert/tsa.pem
certs = $cert/ca.pem
signer_key = $cert/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
) >"$cert/tsa.log" 2>&1 || { cat "$cert/tsa.log" >&2; exit 1; }
python3 - "$cert" <<'PY' &
import http.server, os, subprocess, sys
cert = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = os.path.join(cert, "query.tsq")
        reply = os.path.join(cert, "reply.tsr")
        with open(query, "wb") as f:
            f.write(self.rfile.read(int(self.headers["Content-Length"])))
        subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(cert, "ts.cnf"),
                        "-queryfile", query, "-out", reply], check=True, capture_output=True)
        with open(reply, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(cert, "tsa.port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(cert, "tsa.port.tmp"), os.path.join(cert, "tsa.port"))
server.timeout = 300
server.serve_forever()
PY
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -f "$cert/tsa.port" ] && break; sleep 0.1; done
tsa_url=http://127.0.0.1:$(cat "$cert/tsa.port")/

tree=$work/build
exe=$tree/hello.exe
# configure ARGS...: the tiny project with the windows toolchain and the given settings.
configure() {
  cmake -S "$SOURCE_DIR/cmake/signing_test" -B "$tree" -G Ninja \
    --toolchain "$SOURCE_DIR/cmake/mingw-w64-x86_64.cmake" "$@" >"$work/configure.log" 2>&1
}
# build: relinks hello.exe (and so signs it again); the output in $work/build.log.
build() {
  rm -f "$exe"
  cmake --build "$tree" --verbose >"$work/build.log" 2>&1
}

# --- signed, with a timestamp, and the password nowhere ------------------------------------------
# osslsigncode is recorded with its arguments: the password must not be one of them.
spy_on osslsigncode
configure -DQUORVEL_SIGN_PKCS12="$cert/signer.p12" -DQUORVEL_SIGN_PASSWORD_ENV=TEST_SIGN_PASSWORD \
  -DQUORVEL_SIGN_TIMESTAMP_URL="$tsa_url" || { cat "$work/configure.log" >&2; exit 1; }
PATH=$work/spy:$PATH TEST_SIGN_PASSWORD=$SIGN_PASSWORD build ||
  fail "signed build failed: $(cat "$work/build.log")"
expect_has "osslsigncode ran" "$(cat "$work/argv.log")" "-in $exe"
verify=$(osslsigncode verify -CAfile "$cert/ca.pem" -TSA-CAfile "$cert/ca.pem" -in "$exe" 2>&1)
expect_eq "verify: status" "$?" 0
expect_has "verify" "$verify" "Signature verification: ok"
expect_has "verify: the timestamp" "$verify" "Timestamp Server Signature verification: ok"
expect_has "verify: the signer" "$verify" "Quorvel test publisher"
expect_eq "the signed program runs under Wine" "$(wine_run "$exe" 2>/dev/null | tr -d '\r')" \
  "signed hello"
for file in "$work/build.log" "$work/configure.log" "$tree/CMakeCache.txt" "$tree/build.ninja" \
            "$work/argv.log"; do
  grep -qF "$SIGN_PASSWORD" "$file" && fail "the password is in $file"
done
expect_has "the build shows the variable's name" "$(cat "$work/build.log")" TEST_SIGN_PASSWORD

# --- failures leave no exe behind ------------------------------------------------------------------
configure -DQUORVEL_SIGN_TIMESTAMP_URL= || fail "reconfigure failed"
status=0
rm -f "$exe"
env -u TEST_SIGN_PASSWORD cmake --build "$tree" >"$work/build.log" 2>&1 || status=$?
expect_eq "password variable not set: build status" "$status" 1
expect_has "password variable not set: message" "$(cat "$work/build.log")" \
  "the environment variable TEST_SIGN_PASSWORD (QUORVEL_SIGN_PASSWORD_ENV) is not set"
[ -e "$exe" ] && fail "password variable not set: hello.exe left behind"
status=0
TEST_SIGN_PASSWORD=wrong build || status=$?
expect_eq "wrong password: build status" "$status" 1
expect_has "wrong password: message" "$(cat "$work/build.log")" "osslsigncode could not sign it"
[ -e "$exe" ] && fail "wrong password: hello.exe left behind"

# --- settings that configure refuses, and no signing when none is set ----------------------------
rows=(
  "a password instead of a variable name|-DQUORVEL_SIGN_PASSWORD_ENV=not a name|must be the name of an environment variable"
  "a relative PKCS#12 path|-DQUORVEL_SIGN_PKCS12=signer.p12|is not the absolute path of a file"
  "a missing PKCS#12 file|-DQUORVEL_SIGN_PKCS12=$cert/none.p12|is not the absolute path of a file"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name setting want <<<"$row"
  status=0
  configure -DQUORVEL_SIGN_PKCS12="$cert/signer.p12" -DQUORVEL_SIGN_PASSWORD_ENV=TEST_SIGN_PASSWORD \
    "$setting" || status=$?
  expect_eq "$name: configure status" "$status" 1
  # CMake wraps its messages at blanks.
  expect_has "$name: message" "$(tr -s ' \n' '  ' <"$work/configure.log")" "$want"
done
configure -DQUORVEL_SIGN_PKCS12= -DQUORVEL_SIGN_PASSWORD_ENV= || fail "unsigned configure failed"
build || fail "unsigned build failed: $(cat "$work/build.log")"
osslsigncode verify -CAfile "$cert/ca.pem" -in "$exe" >"$work/verify.log" 2>&1 &&
  fail "unsigned build: the exe carries a signature"
expect_has "unsigned build" "$(cat "$work/verify.log")" "No signature found"

finish
