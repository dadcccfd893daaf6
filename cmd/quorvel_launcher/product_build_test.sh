#!/usr/bin/env bash
# A product team's whole road under Wine: the launcher built with its own stamps (version label,
# base URL, repository, asset name, application name, release keys; quorvel_launcher_stamped),
# signed with
# Authenticode by the build's signing step, a release signed with a release key and published by
# scripts/publish-release.sh, and a start without any option that installs that release and
# starts it. A release published without a signature is refused.
#   product_build_test.sh SOURCE_DIR BUILD_DIR STAMPED_LAUNCHER_EXE OLD_APP_EXE NEW_APP_EXE
#                         RELEASE_KEY_PEM
set -uo pipefail
SOURCE_DIR=$1 BUILD_DIR=$2 stamped=$3 old_app=$4 new_app=$5 release_key=$6
. "$SOURCE_DIR/testing/shell_test_lib.sh"

token=$(server GITEA_TOKEN)
# The application's name that the build stamped (QUORVEL_APP_EXE).
export APP_NAME="Widget App.exe"
[ -n "$token" ] || { echo "release server not running (fixture release_server)" >&2; exit 1; }

# Signed as the build signs with QUORVEL_SIGN_PKCS12 and QUORVEL_SIGN_PASSWORD_ENV set.
export SIGN_PASSWORD="throwaway $$"
make_code_signing_cert "$work/cert" || exit 1
launcher=$work/quorvel_launcher.exe
cp "$stamped" "$launcher"
QUORVEL_TEST_SIGN_PASSWORD=$SIGN_PASSWORD \
  sh "$SOURCE_DIR/cmake/sign-exe.sh" "$launcher" "$work/cert/signer.p12" QUORVEL_TEST_SIGN_PASSWORD ||
  fail "signing failed"
verify=$(osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$launcher" 2>&1)
expect_eq "osslsigncode verify: status" "$?" 0
expect_has "osslsigncode verify" "$verify" "Signature verification: ok"
expect_has "signer" "$verify" "Quorvel test publisher"
osslsigncode verify -CAfile "$work/cert/ca.pem" -in "$stamped" >/dev/null 2>&1 &&
  fail "the unsigned build verifies"

# Releases on the repository and under the asset name that the build stamped. A repeated run
# talks to the same server: its tags are its own, and the newest release is the latest.
# publish TAG [ARGS...]
publish() {
  local tag=$1 status=0
  shift
  GITEA_TOKEN=$token "$SOURCE_DIR/scripts/publish-release.sh" --cacert "$(server CA_FILE)" \
    --base-url "https://localhost:$(server HTTPS_PORT)" --repo stamped/product --tag "$tag" \
    --asset product-windows.zip --app-exe "$APP_NAME" "$@" "$new_app" >"$work/publish.log" 2>&1 ||
    status=$?
  [ "$status" = 0 ] || { fail "publish $tag: status $status"; cat "$work/publish.log" >&2; }
}
# The stamped base URL, https://release.test, reaches the server through its proxy.
proxy=127.0.0.1:$(server PROXY_PORT)

unsigned=v3.5.$$-unsigned
publish "$unsigned"
HTTPS_PROXY=$proxy start_installed "$launcher" "$old_app"
expect_eq "unsigned release: exit status" "$launch_status" 0
expect_eq "unsigned release: log" "$launch_log" "auto update skipped: release $unsigned is not \
signed: asset \"product-windows.zip.sig\" not found"
expect_has "unsigned release: started" "$started" "quorvel old started"
cmp -s "$install/$APP_NAME" "$old_app" || fail "unsigned release: $APP_NAME was replaced"

tag=v3.5.$$
publish "$tag" --sign-key "$release_key" --check-key "$BUILD_DIR/signing/key1.pub.pem" \
  --check-key "$BUILD_DIR/signing/key2.pub.pem"
HTTPS_PROXY=$proxy start_installed "$launcher" "$old_app"
expect_eq "launcher: exit status" "$launch_status" 0
expect_eq "launcher: log" "$launch_log" "update available: v3.4.5 -> $tag"$'\n'"update installed: $tag"
expect_has "started" "$started" "quorvel new started"
cmp -s "$install/$APP_NAME" "$new_app" || fail "the installed $APP_NAME is not the released one"
[ -f "$install/update/$tag/product-windows.zip" ] || fail "no staged product-windows.zip"

finish
