#!/usr/bin/env bash
# Reads scantool's exports with the libraries and tools users read them
# with (pandas, numpy, Open3D, PCL) and compares every value with
# scanlist's listings of the same files: the bundled example and generated
# files of 181, 361, 401 and 1440 beams (units 100, 16 and 1000). See
# tests/export/client_check.py for what each check compares; then the MCAP
# export through the reference MCAP readers (scripts/mcap-tests.sh). Installs the
# Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build tool clients

# Preset linux (build-lin), shared with scripts/windows.sh and package-test.sh.
cmake --preset linux >/dev/null
cmake --build --preset linux --target scantool scanlist -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian's python3, where its python3-* packages are (not a python3 that
# may come first on PATH).
/usr/bin/python3 tests/export/client_check.py build-lin/scantool build-lin/scanlist \
  examples/freiburg-079.scan "$work"

# The MCAP export, read by the reference MCAP readers (Node).
bash scripts/mcap-tests.sh
