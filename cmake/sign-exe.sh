#!/bin/sh
# Signs a Windows executable in place with Authenticode (Debian's osslsigncode):
#   sign-exe.sh EXE PKCS12 PASSWORD_VARIABLE [TIMESTAMP_URL]
# The build runs it after linking when QUORVEL_SIGN_PKCS12 is set (cmake/signing.cmake).
# The PKCS#12 password is read from the environment variable named PASSWORD_VARIABLE (an empty
# name: a file without password) and reaches osslsigncode on its standard input, so it is on no
# command line, in no file and in no log. TIMESTAMP_URL, when given, is an RFC 3161 time-stamping
# service whose countersignature keeps the signature valid after the certificate expires.
# When signing fails the executable is removed: the next build links and signs it again instead
# of taking an unsigned file for finished.
set -eu
exe=$1
pkcs12=$2
passvar=$3
tsurl=${4:-}
fail() {
  rm -f "$exe" "$exe.signing"
  echo "sign-exe.sh: $*; $exe removed" >&2
  exit 1
}

case "$passvar" in
'') password= ;;
[!A-Za-z_]* | *[!A-Za-z0-9_]*) fail "\"$passvar\" is not an environment variable name" ;;
*)
  eval "isset=\${$passvar+set}"
  [ "$isset" = set ] || fail "the environment variable $passvar (QUORVEL_SIGN_PASSWORD_ENV) is not set"
  eval "password=\${$passvar}"
  ;;
esac
[ -r "$pkcs12" ] || fail "cannot read the PKCS#12 file $pkcs12 (QUORVEL_SIGN_PKCS12)"

set -- sign -pkcs12 "$pkcs12" -h sha256
[ -n "$passvar" ] && set -- "$@" -readpass -
[ -n "$tsurl" ] && set -- "$@" -ts "$tsurl"
rm -f "$exe.signing"
# printf is a shell builtin: the password is never an argument of a program.
if ! printf '%s' "$password" | osslsigncode "$@" -in "$exe" -out "$exe.signing" >"$exe.signing.log" 2>&1; then
  cat "$exe.signing.log" >&2
  rm -f "$exe.signing.log"
  fail "osslsigncode could not sign it"
fi
rm -f "$exe.signing.log"
mv -f "$exe.signing" "$exe"
