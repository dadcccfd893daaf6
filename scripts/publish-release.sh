#!/usr/bin/env bash
# Publishes a release of quorvel.exe on a Gitea server, in the form the launcher installs.
#
#   GITEA_TOKEN=... scripts/publish-release.sh --base-url URL --repo OWNER/REPO --tag TAG \
#       [--name NAME] [--notes TEXT | --notes-file FILE] [--asset NAME] [--app-exe NAME] \
#       [--sign-key KEY.pem [--check-key PUBLIC.pem]...] [--cacert CA.pem] [--out DIR] \
#       [--verbose] APP_EXE [EXTRA_FILE...]
#
# 1. Makes the release ZIP (--asset, default quorvel-windows.zip): APP_EXE under the name that the
#    launcher installs (--app-exe, the build's QUORVEL_APP_EXE; default quorvel.exe) and each
#    EXTRA_FILE under its own name, all at the top level of the archive.
# 2. With --sign-key (a PEM private key, ECDSA P-256), signs the ZIP: NAME.sig is the DER signature
#    that `openssl dgst -sha256 -sign KEY` writes, which a launcher built with the matching public
#    key requires, and NAME.statement.sig the signature of the statement that binds the ZIP to
#    TAG (docs/update.md), which a launcher built with QUORVEL_REQUIRE_TAG_SIGNATURE=ON requires.
# 3. With --check-key (one or more PEM public keys: the build's QUORVEL_RELEASE_KEYS), refuses to
#    go on unless the signing key is one of them, before anything reaches the server.
# 4. Creates the release TAG as a draft (POST /api/v1/repos/OWNER/REPO/releases with tag, name,
#    notes and "draft": true), uploads the ZIP and its signatures (POST
#    .../releases/ID/assets?name=NAME, field "attachment"), then publishes it (PATCH
#    .../releases/ID with "draft": false). Gitea's latest release is never a draft, so no launcher
#    sees the release before all of its assets.
#
# The token comes from GITEA_TOKEN only. It is handed to curl in a header file that only this
# user can read, so it is on no command line, and it is masked in everything the script prints,
# curl's --verbose trace included. Every API error is printed with its status and Gitea's message
# and ends the script with status 1. --cacert trusts one more CA (a test server); --out keeps the
# ZIP and .sig in DIR (default: a temporary directory removed at the end).
set -euo pipefail

me=publish-release.sh
usage() { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
die() { mask "$me: $*" >&2; exit 1; }

# Prints its arguments (or, without any, its input) with the token replaced by "***"; shell
# builtins only, so the token never becomes the argument of another program.
mask() {
  if [ $# -gt 0 ]; then
    local text="$*"
    [ -n "${GITEA_TOKEN:-}" ] && text=${text//"$GITEA_TOKEN"/***}
    printf '%s\n' "$text"
    return
  fi
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    [ -n "${GITEA_TOKEN:-}" ] && line=${line//"$GITEA_TOKEN"/***}
    printf '%s\n' "$line"
  done
}

base_url= repo= tag= name= notes= notes_file= asset=quorvel-windows.zip app_exe=quorvel.exe
sign_key= cacert= out= verbose=0
check_keys=()
while [ $# -gt 0 ]; do
  case "$1" in
  --base-url) base_url=${2?}; shift 2 ;;
  --repo) repo=${2?}; shift 2 ;;
  --tag) tag=${2?}; shift 2 ;;
  --name) name=${2?}; shift 2 ;;
  --notes) notes=${2?}; shift 2 ;;
  --notes-file) notes_file=${2?}; shift 2 ;;
  --asset) asset=${2?}; shift 2 ;;
  --app-exe) app_exe=${2?}; shift 2 ;;
  --sign-key) sign_key=${2?}; shift 2 ;;
  --check-key) check_keys+=("${2?}"); shift 2 ;;
  --cacert) cacert=${2?}; shift 2 ;;
  --out) out=${2?}; shift 2 ;;
  --verbose) verbose=1; shift ;;
  -h | --help) usage ;;
  --) shift; break ;;
  -*) echo "$me: unknown option $1" >&2; usage ;;
  *) break ;;
  esac
done
[ $# -ge 1 ] || usage
exe=$1
shift

[ -n "${GITEA_TOKEN:-}" ] || die "GITEA_TOKEN is not set"
[ -n "$base_url" ] && [ -n "$repo" ] && [ -n "$tag" ] || die "--base-url, --repo and --tag are required"
[[ "$repo" =~ ^[^/]+/[^/]+$ ]] || die "--repo \"$repo\" is not OWNER/REPO"
[[ "$base_url" =~ ^[Hh][Tt][Tt][Pp][Ss]://[^/] ]] || die "--base-url \"$base_url\" is not an https:// URL"
[[ "$asset" =~ ^[^/\\]+$ ]] || die "--asset \"$asset\" is not a file name"
# The rule of the build's QUORVEL_APP_EXE: one Windows file name that ends in .exe.
[[ "${app_exe,,}" =~ ^[^\<\>:\"/\\\|\?\*[:cntrl:]]+\.exe$ ]] ||
  die "--app-exe \"$app_exe\" is not a file name ending in .exe"
[ -f "$exe" ] || die "$exe: no such file"
for extra in "$@"; do
  [ -f "$extra" ] || die "$extra: no such file"
done
if [ -n "$notes_file" ]; then
  notes=$(cat -- "$notes_file") || die "cannot read $notes_file"
fi
[ -z "$sign_key" ] || [ -r "$sign_key" ] || die "$sign_key: cannot read the signing key"
[ ${#check_keys[@]} -eq 0 ] || [ -n "$sign_key" ] ||
  die "--check-key needs --sign-key: a launcher built with release keys refuses an unsigned release"
for tool in curl python3 zip openssl; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -z "$name" ] && name=$tag
base_url=${base_url%/}
while [ "${base_url%/}" != "$base_url" ]; do base_url=${base_url%/}; done

umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/publish-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'Authorization: token %s\n' "$GITEA_TOKEN" >"$work/auth"
umask 022

# --- the archive and its signature ---------------------------------------------------------------
mkdir "$work/pkg"
cp -- "$exe" "$work/pkg/$app_exe"
entries=("$app_exe")
for extra in "$@"; do
  base=$(basename -- "$extra")
  [ -e "$work/pkg/$base" ] && die "two files named $base in the release"
  cp -- "$extra" "$work/pkg/$base"
  entries+=("$base")
done
dist=${out:-$work/dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)  # zip runs in another directory
zip_path=$dist/$asset
rm -f -- "$zip_path"
(cd "$work/pkg" && zip -q -X "$zip_path" -- "${entries[@]}") || die "zip failed"
assets=("$zip_path")
if [ -n "$sign_key" ]; then
  openssl dgst -sha256 -sign "$sign_key" -out "$zip_path.sig" "$zip_path" ||
    die "openssl could not sign $asset with $sign_key"
  assets+=("$zip_path.sig")
  # The statement's bytes are the launcher's ReleaseStatement (internal/update/release_check.h).
  [[ "$tag$asset" =~ [[:cntrl:]] ]] && die "a tag or asset name with a control character cannot be named in a statement"
  digest=$(openssl dgst -sha256 -r "$zip_path" | cut -d' ' -f1)
  printf 'quorvel release statement 1\ntag %s\nasset %s\nsha256 %s\n' "$tag" "$asset" "$digest" \
    >"$work/statement"
  openssl dgst -sha256 -sign "$sign_key" -out "$zip_path.statement.sig" "$work/statement" ||
    die "openssl could not sign the statement of $asset with $sign_key"
  assets+=("$zip_path.statement.sig")
fi

# --- the signing key against the launchers' release keys ----------------------------------------
# Compared as the DER of the public key, whatever the PEM files' spelling.
if [ ${#check_keys[@]} -gt 0 ]; then
  openssl pkey -in "$sign_key" -pubout -outform DER -out "$work/signer.der" 2>/dev/null ||
    die "$sign_key: not a private key that openssl reads"
  matched=
  for key in "${check_keys[@]}"; do
    openssl pkey -pubin -in "$key" -outform DER -out "$work/check.der" 2>/dev/null ||
      die "--check-key $key: not a public key that openssl reads"
    cmp -s "$work/signer.der" "$work/check.der" && matched=$key
  done
  [ -n "$matched" ] || die "the signing key $sign_key is none of the --check-key keys" \
    "(${check_keys[*]}): launchers built with them would refuse this release; nothing was published"
fi

# --- the API -------------------------------------------------------------------------------------
curl_opts=(-sS --proto =https --max-time 600 -H "@$work/auth")
[ -n "$cacert" ] && curl_opts+=(--cacert "$cacert")
[ "$verbose" = 1 ] && curl_opts+=(-v)

json_field() {  # json_field FILE KEY: the member KEY of the JSON object in FILE, or nothing
  python3 -c 'import json,sys
try:
    v = json.load(open(sys.argv[1], "rb")).get(sys.argv[2])
except Exception:
    v = None
if v is not None: print(v)' "$1" "$2"
}

# api METHOD URL [CURL ARGS...]: the answer's body in $work/answer; an error status, or no answer
# at all, ends the script with the status and the server's message.
api() {
  local method=$1 url=$2 status
  shift 2
  : >"$work/answer"
  local ok=0
  status=$(curl "${curl_opts[@]}" -X "$method" -o "$work/answer" -w '%{http_code}' "$@" "$url" \
           2>"$work/curl.err") || ok=$?
  mask <"$work/curl.err" >&2
  [ "$ok" = 0 ] || die "$method $url failed (curl status $ok)$partial"
  case "$status" in
  2??) return 0 ;;
  esac
  local message
  message=$(json_field "$work/answer" message)
  [ -n "$message" ] || message=$(head -c 500 "$work/answer")
  die "$method $url: $status: $message$partial"
}
partial=  # said after an error once the release exists

api_repo=$base_url/api/v1/repos/$repo
# A draft first: launchers ask for the latest release, which is never a draft.
python3 -c 'import json,sys
json.dump({"tag_name": sys.argv[1], "name": sys.argv[2], "body": sys.argv[3], "draft": True},
          sys.stdout)' "$tag" "$name" "$notes" >"$work/release.json"
api POST "$api_repo/releases" -H "Content-Type: application/json" --data-binary "@$work/release.json"
release_id=$(json_field "$work/answer" id)
html_url=$(json_field "$work/answer" html_url)
[[ "$release_id" =~ ^[0-9]+$ ]] || die "the server's release record has no id"
partial=" (release $tag is left as a draft, which launchers do not see: delete it before publishing again)"

for path in "${assets[@]}"; do
  file=$(basename -- "$path")
  query=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$file")
  api POST "$api_repo/releases/$release_id/assets?name=$query" \
    -F "attachment=@\"$path\";filename=\"$file\";type=application/octet-stream"
  echo "uploaded $file ($(wc -c <"$path") bytes)"
done

# Every asset is there: publish.
printf '{"draft":false}' >"$work/publish.json"
api PATCH "$api_repo/releases/$release_id" -H "Content-Type: application/json" \
  --data-binary "@$work/publish.json"
[ "$(json_field "$work/answer" draft)" = False ] ||
  die "the server still shows release $tag as a draft$partial"
echo "published $tag of $repo${html_url:+: $html_url}"
