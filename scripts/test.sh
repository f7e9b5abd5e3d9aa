#!/usr/bin/env bash
# Builds scanlist with its tests (preset release, in build/) and runs every
# test: unit, e2e, view, the slow one and the Python package's (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test python
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
