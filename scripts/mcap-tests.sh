#!/usr/bin/env bash
# Reads scantool's MCAP exports with the reference MCAP readers: @mcap/core
# (indexed and streaming readers, CRCs checked), @mcap/nodejs and
# @mcap/support for zstd and LZ4, every message decoded with the file's own
# schema by @foxglove/rosmsg and @foxglove/rosmsg2-serialization and
# compared with the scan file's bytes (tests/mcap/read_exports.test.mjs):
# the bundled example and generated files of 181, 361, 401 and 1440
# beams, each compression, bad input and refused options. The packages'
# versions are pinned by tests/mcap/package-lock.json. Installs the Debian
# packages it needs when they are missing.
#
#   bash scripts/mcap-tests.sh [SCANTOOL [DRIVER]]
#     the exporters to test (programs, or scripts that run another build's,
#     e.g. scantool.exe under Wine); by default build-lin's scantool and
#     mcap_export_driver, built here through preset linux (warnings as
#     errors)
# CI runs it once, from scripts/client-tests.sh, on build-lin's programs:
# the other builds' MCAP files are held to build-lin's byte for byte by
# scripts/cross-compare.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build tool yaml
# Node.js and npm unless a node is there already (Debian's npm conflicts
# with a node installed otherwise).
command -v node >/dev/null && command -v npm >/dev/null || bash scripts/install-deps.sh node

scantool=${1:-}
driver=${2:-}
if [ -z "$scantool" ]; then
  # Preset linux (build-lin), shared with scripts/client-tests.sh.
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target scantool mcap_export_driver -j "$(nproc)" >/dev/null
  scantool=$PWD/build-lin/scantool
  driver=$PWD/build-lin/mcap_export_driver
fi

(cd tests/mcap && npm ci --no-audit --no-fund --loglevel=error)
SCANTOOL=$scantool MCAP_EXPORT_DRIVER=$driver node --test tests/mcap/
