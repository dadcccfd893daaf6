#!/usr/bin/env bash
# Builds both presets with warnings as errors and runs every test: natively, then the Windows
# build under Wine in a prefix kept under build/windows.
#   test.sh --sanitize   instead: the host tests built with AddressSanitizer and UBSan, in
#                        build/sanitize (CI runs both)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The tests expect the default stamps; a build folder configured before with other ones (a
# product build, say) is set back to them, and to a build with tests.
settings=(-DQUORVEL_WERROR=ON -DQUORVEL_TESTS=ON -DQUORVEL_VERSION=v0.1.1
          -DQUORVEL_DEFAULT_BASE_URL=https://gitea.quorvel.example
          -DQUORVEL_DEFAULT_REPO=fenwarden/Stellwick -DQUORVEL_DEFAULT_ASSET=quorvel-windows.zip
          -DQUORVEL_BUILD_TIME= -DQUORVEL_RELEASE_KEYS= -DQUORVEL_SIGN_PKCS12=
          -DQUORVEL_SIGN_PASSWORD_ENV= -DQUORVEL_SIGN_TIMESTAMP_URL=
          -DQUORVEL_APP_EXE=quorvel.exe -DQUORVEL_PRODUCT_NAME=Quorvel -DQUORVEL_COMPANY_NAME=
          "-DQUORVEL_FILE_DESCRIPTION=Quorvel launcher and updater" -DQUORVEL_SUBSYSTEM=console
          -DQUORVEL_LOG_FILE=ON -DQUORVEL_VERSION_ORDER=any -DQUORVEL_CHANNEL=stable
          -DQUORVEL_REQUIRE_TAG_SIGNATURE=OFF -DQUORVEL_TOKEN_ENV= -DQUORVEL_TOKEN_CREDENTIAL=
          -DQUORVEL_SYSTEM_PROXY=ON -DQUORVEL_DISK_RESERVE_MIB=256 -DQUORVEL_INSTALL_SCOPE=exe
          -DQUORVEL_HEALTH_WINDOW_MS=2000)

jobs=$(nproc)
if [ "${1:-}" = --sanitize ]; then
  # Without -Werror: under -fsanitize=address GCC 12 warns of uninitialised members inside
  # libstdc++'s <regex>, which the plain builds (with -Werror) do not.
  cmake --preset host -B build/sanitize "${settings[@]}" -DQUORVEL_WERROR=OFF \
    -DQUORVEL_SANITIZE=ON >/dev/null
  cmake --build build/sanitize -j "$jobs"
  exec ctest --test-dir build/sanitize -j "$jobs" --output-on-failure
fi

cmake --preset host "${settings[@]}" -DQUORVEL_SANITIZE=OFF >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"

cmake --preset windows "${settings[@]}" >/dev/null
cmake --build --preset windows -j "$jobs"
prefix=build/windows/wineprefix
scripts/wine-prefix.sh start "$prefix"
trap 'scripts/wine-prefix.sh stop "$prefix"' EXIT
results=$PWD/build/windows/test-results
set +e
ctest --preset windows -j "$jobs" --output-junit "$results.xml" 2>&1 | tee "$results.log"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] && exit 0

# Under a parallel load a Wine process now and then dies while it starts, before the test
# program's first line ("Running main() from ..."): no output at all and a failure status. Only
# when every failed test failed that way (not by its time limit) are those tests run once more;
# any other failure ends the run as it is.
again=$(python3 - "$results" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
results = sys.argv[1]
output = {case.get("name"): (case.findtext("system-out") or "").strip()
          for case in ET.parse(results + ".xml").getroot().iter("testcase")}
# CTest's summary: "  61 - Suite.Name (Failed)", one line per failed test.
# The list of tests that did not run (skipped ones, "(Skipped)") has the same form: not failures.
failed = [(name, reason) for name, reason in
          re.findall(r"^\s*\d+ - (.+) \(([^()]+)\)$", open(results + ".log").read(), re.M)
          if reason not in ("Skipped", "Disabled")]
died = [name for name, reason in failed if reason != "Timeout" and output.get(name) == ""]
if failed and len(died) == len(failed):
    print("^(" + "|".join(re.escape(name) for name in died) + ")$")
PY
)
[ -n "$again" ] || exit "$status"
echo "Wine ended these tests at start-up, without output; running them once more: $again" >&2
ctest --preset windows -j "$jobs" -R "$again"
