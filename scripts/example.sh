#!/usr/bin/env bash
# Builds scanlist, scanview and scantool, converts the bundled example into
# both listings, draws it, and exports it as CSV, NPY (ranges and points) and
# MCAP (the files docs/formats.md's Python lines read) and as the HTML page that
# plays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release --target scanlist scanview scantool -j "$(nproc)"
mkdir -p out
# Both programs exit with status 1 on every path: success is the
# "Succeeded." line on standard error.
run() {
  local messages
  messages=$("$@" 2>&1 || true)
  printf '%s\n' "$messages" >&2
  grep -qx 'Succeeded.' <<<"$messages"
}
run ./build/scanlist examples/freiburg-079.scan out/freiburg-079.rng.txt -rng
run ./build/scanlist examples/freiburg-079.scan out/freiburg-079.pt.txt -pt
run ./build/scanview examples/freiburg-079.scan out/freiburg-079.svg
# scantool exits 0 on success, as usual.
./build/scantool export examples/freiburg-079.scan -o out/freiburg-079.csv -q
./build/scantool export examples/freiburg-079.scan -o out/freiburg-079.npy -q
./build/scantool export examples/freiburg-079.scan -o out/freiburg-079.points.npy --points -q
./build/scantool export examples/freiburg-079.scan -o out/freiburg-079.mcap -q
# The page that plays the scans: open it in a browser.
./build/scantool view examples/freiburg-079.scan -o out/freiburg-079.html
ls -l out/freiburg-079.rng.txt out/freiburg-079.pt.txt out/freiburg-079.svg \
  out/freiburg-079.csv out/freiburg-079.npy out/freiburg-079.points.npy out/freiburg-079.mcap \
  out/freiburg-079.html
