# Helpers for the shell tests (sourced, bash): checks that count failures, the local release
# server's endpoints, Windows programs under the build's Wine prefix, and a throwaway code-signing
# certificate. Set SOURCE_DIR (the checkout) and BUILD_DIR (the windows build) before sourcing.

failures=0
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-shell-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_eq WHAT GOT WANT
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: got [$2], want [$3]"
}

# expect_has WHAT TEXT PART: TEXT holds PART.
expect_has() {
  case "$2" in
  *"$3"*) ;;
  *) fail "$1: [$2] does not hold [$3]" ;;
  esac
}

# expect_lacks WHAT TEXT PART: PART is nowhere in TEXT.
expect_lacks() {
  case "$2" in
  *"$3"*) fail "$1: [$2] holds [$3]" ;;
  esac
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# server KEY: a value of the running release server's endpoints.env (fixture release_server).
server() {
  sed -n "s/^$1=//p" "$BUILD_DIR/testserver/endpoints.env"
}

# Wine shows the Unix root as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# wine_run PROGRAM ARGS...: under the build's prefix (scripts/wine-prefix.sh has booted it).
wine_run() { "$SOURCE_DIR/cmake/wine-run.sh" "$BUILD_DIR/wineprefix" "$@"; }

# wait_started FILE: waits up to 30 s for the stand-in application's complete start file
# (testing/stand_in_app_win.cpp) and prints its first line, "quorvel VERSION started in DIR".
wait_started() {
  local i
  for i in $(seq 300); do
    if [ -f "$1" ] && [ "$(tail -n 1 "$1")" = end ]; then
      head -n 1 "$1"
      return 0
    fi
    sleep 0.1
  done
  echo "(the application did not start)"
}

# log_messages FILE: the launcher's log lines without their "YYYY/MM/DD HH:MM:SS " stamp; lines
# without a stamp (Wine's own) are left out.
log_messages() {
  sed -n 's#^[0-9]\{4\}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] ##p' "$1"
}

# spy_on TOOL...: puts a wrapper for each TOOL into $work/spy (put that first in PATH) that
# appends "TOOL ARGUMENTS" to $work/argv.log and runs the real one.
spy_on() {
  mkdir -p "$work/spy"
  local tool
  for tool in "$@"; do
    printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >>"%s"\nexec "%s" "$@"\n' \
      "$tool" "$work/argv.log" "$(command -v "$tool")" >"$work/spy/$tool"
    chmod +x "$work/spy/$tool"
  done
}

# start_installed LAUNCHER_EXE APP_EXE ARGS...: a fresh install directory $install holding
# LAUNCHER_EXE as quorvel_launcher.exe and APP_EXE (a stand-in) as quorvel.exe (or as $APP_NAME),
# and one start of the launcher under Wine with ARGS. Sets launch_status (its exit status),
# launch_log (its log messages) and started (what the application that it started wrote first).
start_installed() {
  install=$(mktemp -d "$work/install dir.XXXXXX")
  cp "$1" "$install/quorvel_launcher.exe"
  cp "$2" "$install/${APP_NAME:-quorvel.exe}"
  shift 2
  launch_status=0
  QUORVEL_STARTED=$(winpath "$install.started") \
    wine_run "$install/quorvel_launcher.exe" "$@" 2>"$install.log" || launch_status=$?
  launch_log=$(log_messages "$install.log")
  started=$(wait_started "$install.started")
}

# make_code_signing_cert DIR: a throwaway CA (DIR/ca.pem) and a code-signing certificate from it
# with its key in DIR/signer.p12, encrypted with the password in $SIGN_PASSWORD.
make_code_signing_cert() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=quorvel test code-signing CA" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign
    printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
      extendedKeyUsage=codeSigning >signer.ext
    openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
      -subj "/CN=Quorvel test publisher"
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -sha256 -extfile signer.ext -out signer.pem
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
      -passout env:SIGN_PASSWORD
  ) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; return 1; }
}
