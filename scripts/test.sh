#!/usr/bin/env bash
# Builds both presets with warnings as errors and runs every test: natively, then the Windows
# build under Wine in a prefix kept under build/windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake --preset host -DQUORVEL_WERROR=ON >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"

cmake --preset windows -DQUORVEL_WERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs"
prefix=build/windows/wineprefix
scripts/wine-prefix.sh start "$prefix"
trap 'scripts/wine-prefix.sh stop "$prefix"' EXIT
# A Wine process now and then dies at start-up, before the test's own code runs, when many start
# at once (seen: exit without any output after 30 ms); a test that fails is run once more.
ctest --preset windows -j "$jobs" --repeat until-pass:2
