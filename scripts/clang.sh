#!/usr/bin/env bash
# Builds the whole tree, tests and Python module included, with clang 19
# (preset clang, build-clang) and with Debian 12's own clang 14 (preset
# clang-14, build-clang14), both with every warning an error, and runs
# each build's unit tests: what gcc accepts and either clang refuses
# (C++20 that clang gained late, warnings of clang's own) shows here, not
# on a user's machine. ccache, where installed, keeps the objects between
# runs. Prints each part's time. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test python clang
jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

timed() {  # timed TITLE COMMAND...
  local title=$1 start=$SECONDS
  shift
  "$@"
  echo "clang: $title: $((SECONDS - start)) s" >&2
}
build() {  # build PRESET
  cmake --preset "$1" "${launcher[@]}" >/dev/null
  cmake --build --preset "$1" -j "$jobs" >/dev/null
}
timed "clang 19 build" build clang
timed "clang 19 unit tests" ctest --preset clang -j "$jobs" -L '^(unit|mcap|api|check)$'
timed "clang 14 build" build clang-14
timed "clang 14 unit tests" ctest --preset clang-14 -j "$jobs" -L '^(unit|mcap|api|check)$'
