#!/usr/bin/env bash
# Builds scanlist with its tests (preset release, in build/) and runs every
# test: unit, e2e, view, the slow one and the Python package's (pytest),
# then the Python wheel in a fresh venv (scripts/python-wheel.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test python
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
ctest --preset release -j "$(nproc)"
# The Python wheel, installed into a fresh venv (about 30 s).
bash scripts/python-wheel.sh
