#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# missing. Usage: scripts/install-deps.sh [package-group...]
#   build  compiler and CMake (always)
#   test   GoogleTest, and xmllint, rsvg-convert and libpng for the picture tests
#   fuzz   clang with its sanitizer and libFuzzer runtime
set -euo pipefail

packages=(cmake g++ make)
for group in "$@"; do
  case "$group" in
    build) ;;
    test) packages+=(libgtest-dev libxml2-utils librsvg2-bin libpng-dev) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  echo "install-deps: please install: ${missing[*]}" >&2
  exit 1
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
