#!/usr/bin/env bash
# The Python package as a user gets it: `pip wheel --no-build-isolation`
# from a copy of the source tree (the files git tracks, and new ones it
# does not ignore), installed into a fresh venv (--system-site-packages,
# for Debian's numpy and pandas) and imported from outside the source
# tree, where it reads the bundled example and writes an export.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build python
root=$PWD
# No index is reachable or needed: everything comes from Debian's packages.
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$work/src"
CMAKE_BUILD_PARALLEL_LEVEL=4 /usr/bin/python3 -m pip wheel --quiet --no-build-isolation --no-deps \
  -w "$work/wheels" "$work/src"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-deps "$work/wheels"/scanlist-*.whl
cd "$work"
"$work/venv/bin/python" - "$root/examples/freiburg-079.scan" <<'PY'
import io, pathlib, sys
import scanlist
assert pathlib.Path(scanlist.__file__).resolve().is_relative_to(pathlib.Path(sys.prefix).resolve()), scanlist.__file__
with scanlist.open(sys.argv[1]) as rec:
    assert rec.ranges.shape == (300, 361) and rec.points().shape == (300, 361, 2)
    out = io.BytesIO()
    rec.export(out, "npy")
    assert len(out.getvalue()) == 128 + 300 * 361 * 2
package = pathlib.Path(scanlist.__file__).parent
assert all((package / n).exists() for n in ("py.typed", "__init__.pyi", "dask.pyi")), sorted(package.iterdir())
print("python-wheel: the wheel installs into a venv and imports:", scanlist.__file__)
PY
