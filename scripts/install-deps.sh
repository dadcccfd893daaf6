#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the demo and the benchmarks need; does
# nothing when all are present. As root it runs apt-get; otherwise it prints the exact command.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-19 libclang-rt-19-dev llvm-19
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64
  zlib1g-dev libz-mingw-w64-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev googletest
  python3 openssl osslsigncode tzdata zip unzip libarchive-tools nginx-light curl hyperfine time tmux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
$cmd >/dev/null
