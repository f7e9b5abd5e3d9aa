#!/usr/bin/env bash
# Fails when a folder of src/ includes a folder it does not link: the
# includes of every file under src/ against the library graph CMake itself
# draws (cmake --graphviz), by scripts/check_boundaries.py. The compiler
# already refuses an include of a folder that is not linked at all (each
# library's include path shows only what it links); this also catches an
# include that only reaches a folder through a third one, and a header
# that includes a folder its library links PRIVATE only, and the public
# library (include/) or a binding (python/src) that includes src/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$work/build" -DSCANLIST_TESTS=OFF -DSCANLIST_BENCH=OFF \
  --graphviz="$work/graph/libraries.dot" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
/usr/bin/python3 scripts/check_boundaries.py "$work/graph/libraries.dot" .
