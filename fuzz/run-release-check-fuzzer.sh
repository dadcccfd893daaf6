#!/usr/bin/env bash
# run-release-check-fuzzer.sh [SECONDS] [BUILD_DIR]: builds the fuzzer of the release checks'
# readers (signature files, DER signatures, base64, public keys, the "digest" member) with the
# fuzz preset and runs it for SECONDS (default 60) on a corpus seeded with a key and signatures
# made here with openssl, and digest values. Findings (crash-*, leak-*, timeout-*, oom-*) land in
# BUILD_DIR/release-check-findings; the script fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
. fuzz/lib-fuzz.sh
fuzz_build release_check_fuzz
fuzz_dirs release-check

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
openssl ecparam -name prime256v1 -genkey -noout -out "$seeds/key.pem" 2>/dev/null
openssl ec -in "$seeds/key.pem" -pubout -outform DER -out "$corpus/key.der" 2>/dev/null
printf 'a release\n' >"$seeds/message"
openssl dgst -sha256 -sign "$seeds/key.pem" -out "$corpus/signature.der" "$seeds/message"
openssl base64 -A -in "$corpus/signature.der" -out "$corpus/signature.b64"
{ cat "$corpus/signature.b64"; printf '\r\n'; } >"$corpus/signature-crlf.b64"
printf 'sha256:%s' "$(sha256sum "$seeds/message" | cut -d' ' -f1)" >"$corpus/digest"
printf 'sha256:%s' "$(sha256sum "$seeds/message" | cut -d' ' -f1 | tr a-f A-F)" >"$corpus/digest-upper"
printf 'sha512:00' >"$corpus/digest-other"

fuzz_finish release_check_fuzz "$corpus" "$findings"
