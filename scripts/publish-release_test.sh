#!/usr/bin/env bash
# scripts/publish-release.sh against the local release server (fixture release_server), and the
# release it publishes installed by the real launcher under Wine.
#   publish-release_test.sh SOURCE_DIR BUILD_DIR LAUNCHER_EXE LABEL OLD_APP_EXE NEW_APP_EXE \
#       BOUND_LAUNCHER_EXE BOUND_KEY
# BOUND_LAUNCHER_EXE requires the statement of each release, signed with BOUND_KEY (its label is
# v0.1.1).
set -uo pipefail
SOURCE_DIR=$1 BUILD_DIR=$2 launcher=$3 label=$4 old_app=$5 new_app=$6 bound=$7 bound_key=$8
. "$SOURCE_DIR/testing/shell_test_lib.sh"

publish="$SOURCE_DIR/scripts/publish-release.sh"
port=$(server HTTPS_PORT)
base=https://localhost:$port
ca=$(server CA_FILE)
token=$(server GITEA_TOKEN)
[ -n "$token" ] || { echo "release server not running (fixture release_server)" >&2; exit 1; }
run=$$  # a repeated run talks to the same server: its tags and repositories are its own
echo "readme of the release" >"$work/readme.txt"

# run_publish TOKEN ARGS...: the script's exit status, stdout and stderr in $status, $out, $err.
run_publish() {
  local tok=$1
  shift
  status=0
  GITEA_TOKEN=$tok "$publish" --cacert "$ca" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# --- errors: status and message of the API, exit status 1 ----------------------------------------
repo=e2e-publish/errors-$run
run_publish "$token" --base-url "$base" --repo "$repo" --tag v1.0.0 "$new_app"
expect_eq "first release: status" "$status" 0
# Each row: name | token | extra arguments (one word each, "," between them) | message part.
rows=(
  "tag exists|$token|--tag,v1.0.0|POST $base/api/v1/repos/$repo/releases: 409: release tag already exist [tag_name: v1.0.0]"
  "wrong token|not-the-token|--tag,v1.0.1|POST $base/api/v1/repos/$repo/releases: 401: invalid token"
  "no token||--tag,v1.0.2|GITEA_TOKEN is not set"
  "server down|$token|--tag,v1.0.3,--base-url,https://localhost:1|POST https://localhost:1/api/v1/repos/$repo/releases failed"
  "not https|$token|--tag,v1.0.4,--base-url,http://localhost:$port|is not an https:// URL"
  "repo without owner|$token|--tag,v1.0.5,--repo,errors|--repo \"errors\" is not OWNER/REPO"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name tok extra want <<<"$row"
  IFS=',' read -r -a words <<<"$extra"
  run_publish "$tok" --base-url "$base" --repo "$repo" "${words[@]}" "$new_app"
  expect_eq "$name: status" "$status" 1
  expect_has "$name: message" "$err" "$want"
done
run_publish "$token" --base-url "$base" --repo "$repo" --tag v1.0.6 "$new_app" "$work/missing.txt"
expect_eq "missing extra file: status" "$status" 1
expect_has "missing extra file: message" "$err" "missing.txt: no such file"
# Without any token the server answers as Gitea does (the script never sends such a request).
answer=$(curl -s --cacert "$ca" -X POST -d '{"tag_name":"v9"}' -w ' %{http_code}' \
         "$base/api/v1/repos/$repo/releases")
expect_has "request without a token" "$answer" '"message":"token is required"'
expect_has "request without a token: status" "$answer" " 401"

# --- the archive, its signature, and the token kept secret ----------------------------------------
# Every program the script starts is recorded with its arguments: the token must be in none.
# The archive is kept in a directory named relative to the current one, with a ";" in its name.
cd "$work"
spy_on curl python3 zip openssl cp mkdir mktemp basename wc head cat rm
openssl ecparam -name prime256v1 -genkey -noout -out "$work/release-key.pem"
openssl ec -in "$work/release-key.pem" -pubout -out "$work/release-pub.pem" 2>/dev/null
repo=e2e-publish/signed-$run
PATH="$work/spy:$PATH" run_publish "$token" --verbose --base-url "$base/" --repo "$repo" \
  --tag v2.0.0 --name "Two" --notes "Line one
line \"two\"" --sign-key "$work/release-key.pem" --out "dist;1" "$new_app" "$work/readme.txt"
expect_eq "signed release: status" "$status" 0
expect_has "signed release: says where" "$out" "published v2.0.0 of $repo: $base/$repo/releases/tag/v2.0.0"
expect_has "verbose trace shows the header masked" "$err" "Authorization: token ***"
expect_lacks "stdout" "$out" "$token"
expect_lacks "stderr" "$err" "$token"
expect_has "programs recorded" "$(cat "$work/argv.log")" "curl "
expect_lacks "arguments of the programs started" "$(cat "$work/argv.log")" "$token"
expect_eq "entries at the top level" "$(unzip -Z1 "$work/dist;1/quorvel-windows.zip" | tr '\n' ' ')" \
  "quorvel.exe readme.txt "
unzip -q -d "$work/unpacked" "$work/dist;1/quorvel-windows.zip"
cmp -s "$work/unpacked/quorvel.exe" "$new_app" || fail "quorvel.exe in the archive differs from $new_app"
expect_eq "signature" "$(openssl dgst -sha256 -verify "$work/release-pub.pem" \
  -signature "$work/dist;1/quorvel-windows.zip.sig" "$work/dist;1/quorvel-windows.zip")" "Verified OK"
record=$(curl -s --cacert "$ca" "$base/api/v1/repos/$repo/releases/latest")
names=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(r["name"], repr(r["body"]), [a["name"] for a in r["assets"]])' "$record")
expect_eq "the release record" "$names" "Two 'Line one\\nline \"two\"' ['quorvel-windows.zip', 'quorvel-windows.zip.sig', 'quorvel-windows.zip.statement.sig']"
# The statement as docs/update.md defines its bytes, made here without the script.
printf 'quorvel release statement 1\ntag v2.0.0\nasset quorvel-windows.zip\nsha256 %s\n' \
  "$(sha256sum "$work/dist;1/quorvel-windows.zip" | cut -d' ' -f1)" >"$work/statement"
expect_eq "statement signature" "$(openssl dgst -sha256 -verify "$work/release-pub.pem" \
  -signature "$work/dist;1/quorvel-windows.zip.statement.sig" "$work/statement")" "Verified OK"
for file in quorvel-windows.zip quorvel-windows.zip.sig quorvel-windows.zip.statement.sig; do
  curl -s --cacert "$ca" -o "$work/downloaded" "$base/$repo/releases/download/v2.0.0/$file"
  cmp -s "$work/downloaded" "$work/dist;1/$file" || fail "download of $file differs from the upload"
done

# --- a draft until every asset is up; the signing key checked before anything is sent -------------
# A curl in front of the real one asks for the latest release right before each upload: what a
# launcher starting at that moment would see. It also notes each request's method.
repo=e2e-publish/draft-$run
real_curl=$(command -v curl)
mkdir -p "$work/seen"
cat >"$work/seen/curl" <<WRAPPER
#!/bin/sh
case "\$*" in
*/assets\?name=*)
  "$real_curl" -s --cacert "$ca" -o /dev/null -w '%{http_code} ' \\
    "$base/api/v1/repos/$repo/releases/latest" >>"$work/seen.log" ;;
esac
printf '%s\n' "\$*" | sed -n 's/.*-X \([A-Z]*\) .*/\1/p' >>"$work/methods.log"
exec "$real_curl" "\$@"
WRAPPER
chmod +x "$work/seen/curl"
openssl ecparam -name prime256v1 -genkey -noout -out "$work/other-key.pem"
openssl ec -in "$work/other-key.pem" -pubout -out "$work/other-pub.pem" 2>/dev/null
PATH="$work/seen:$PATH" run_publish "$token" --base-url "$base" --repo "$repo" --tag v3.0.0 \
  --sign-key "$work/release-key.pem" --check-key "$work/other-pub.pem" \
  --check-key "$work/release-pub.pem" --app-exe "Widget App.exe" "$new_app"
expect_eq "draft release: status" "$status" 0
expect_eq "latest release seen before each upload" "$(cat "$work/seen.log")" "404 404 404 "
expect_eq "requests in order" "$(tr '\n' ' ' <"$work/methods.log")" "POST POST POST POST PATCH "
record=$(curl -s --cacert "$ca" "$base/api/v1/repos/$repo/releases/latest")
expect_eq "published: latest" "$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(r["tag_name"], r["draft"], [a["name"] for a in r["assets"]])' "$record")" \
  "v3.0.0 False ['quorvel-windows.zip', 'quorvel-windows.zip.sig', 'quorvel-windows.zip.statement.sig']"
curl -s --cacert "$ca" -o "$work/draft.zip" "$base/$repo/releases/download/v3.0.0/quorvel-windows.zip"
expect_eq "the application's name in the archive" "$(unzip -Z1 "$work/draft.zip")" "Widget App.exe"

# Refused before the first request: nothing of these tags is on the server afterwards.
rows=(
  "a key no launcher holds|--tag,v3.1.0,--sign-key,$work/other-key.pem,--check-key,$work/release-pub.pem|the signing key $work/other-key.pem is none of the --check-key keys ($work/release-pub.pem): launchers built with them would refuse this release; nothing was published"
  "keys to check, no signing key|--tag,v3.1.0,--check-key,$work/release-pub.pem|--check-key needs --sign-key"
  "a check key that is no key|--tag,v3.1.0,--sign-key,$work/release-key.pem,--check-key,$work/readme.txt|--check-key $work/readme.txt: not a public key"
  "an application name that is no file name|--tag,v3.1.0,--app-exe,bin/app.exe|--app-exe \"bin/app.exe\" is not a file name ending in .exe"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name extra want <<<"$row"
  IFS=',' read -r -a words <<<"$extra"
  : >"$work/methods.log"
  PATH="$work/seen:$PATH" run_publish "$token" --base-url "$base" --repo "$repo" "${words[@]}" \
    "$new_app"
  expect_eq "$name: status" "$status" 1
  expect_has "$name: message" "$err" "$want"
  expect_eq "$name: requests sent" "$(cat "$work/methods.log")" ""
done
run_publish "$token" --base-url "$base" --repo "$repo" --tag v3.1.0 "$new_app"
expect_eq "the refused tag is still free" "$status" 0

# --- the launcher under Wine installs the published release --------------------------------------
repo=e2e-publish/unsigned-$run
run_publish "$token" --base-url "$base" --repo "$repo" --tag v2.1.0 "$new_app" "$work/readme.txt"
expect_eq "unsigned release: status" "$status" 0
start_installed "$launcher" "$old_app" -base-url "$base" -repo "$repo"
expect_eq "launcher: exit status" "$launch_status" 0
expect_eq "launcher: log" "$launch_log" "update available: $label -> v2.1.0"$'\n'"update installed: v2.1.0"
expect_has "started" "$started" "quorvel new started"
cmp -s "$install/quorvel.exe" "$new_app" || fail "the installed quorvel.exe is not the released one"
cmp -s "$install/update/v2.1.0/readme.txt" "$work/readme.txt" || fail "readme.txt not staged"

# --- a launcher that requires the statement installs a release the script signed ------------------
repo=e2e-publish/bound-$run
run_publish "$token" --base-url "$base" --repo "$repo" --tag v0.3.0 --sign-key "$bound_key" \
  "$new_app"
expect_eq "bound release: status" "$status" 0
start_installed "$bound" "$old_app" -base-url "$base" -repo "$repo"
expect_eq "bound launcher: exit status" "$launch_status" 0
expect_eq "bound launcher: log" "$launch_log" "update available: v0.1.1 -> v0.3.0
update installed: v0.3.0"
expect_has "bound launcher: started" "$started" "quorvel new started"

finish
