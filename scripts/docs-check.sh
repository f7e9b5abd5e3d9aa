#!/usr/bin/env bash
# Docs that cannot rot: every relative link and anchor of the repository's
# Markdown resolves; the API references of docs/python.md and docs/cpp.md
# are the ones the docstrings and header comments make; every block of the
# README and docs/ marked runnable (<!-- docs-check: run -->, see
# CONTRIBUTING.md) runs in a temporary folder against the built programs
# and Python module; every C++ block compiles against include/scanlist/.
# Builds what it runs in build/ (preset release, as scripts/test.sh does;
# nothing more once that has run). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 scripts/docs_check.py links
/usr/bin/python3 scripts/docs_api.py --check
echo "docs_api: the API references are the sources': ok"
bash scripts/install-deps.sh build test python >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target scanlist scanview scantool scanlist_python -j "$(nproc)" >/dev/null
/usr/bin/python3 scripts/docs_check.py blocks build
