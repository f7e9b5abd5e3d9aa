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

exec bash "$(dirname "$0")/install-packages.sh" "${packages[@]}"
