#!/usr/bin/env bash
# Opens the pages `scantool view -o OUT.html` writes in headless Chromium,
# from file:// URLs, driven by playwright-core under Node's test runner
# (tests/html/player.test.mjs): no request and no console error, the
# points where the CSV export puts them, the controls, the readout, the
# histogram, zoom, thinning and the frame time of 1440-beam playback.
# playwright-core's version is pinned by tests/html/package-lock.json, one
# that runs on Debian 12's Node (18) as on newer ones; it drives Debian's
# chromium (never a browser of its own). Installs what it
# needs when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build tool browser
# Node.js and npm unless a node is there already (Debian's npm conflicts
# with a node installed otherwise).
command -v node >/dev/null && command -v npm >/dev/null || bash scripts/install-deps.sh node

cmake --preset release >/dev/null
cmake --build --preset release --target scantool -j "$(nproc)" >/dev/null

(cd tests/html && npm ci --no-audit --no-fund --loglevel=error)
SCANTOOL=$PWD/build/scantool node --test tests/html/
