#!/usr/bin/env bash
# Builds the Python package as wheels for any Linux of glibc 2.31 or later
# (manylinux_2_31_x86_64): one for Debian 11's Python 3.9 and one for
# Debian 12's 3.11, in build-wheel/dist, and tests them.
#
#   bash scripts/wheel.sh
#
# The module is compiled by this machine's g++ (Debian 11's g++ 10 lacks
# the C++20 library the sources use, std::bit_cast among it) against a
# Debian 11 root (debootstrap bullseye, kept in build-wheel/bullseye) as
# its system: its glibc 2.31 headers and libraries. libstdc++ is linked
# statically (scripts/wheel/glibc_shim.c gives it the two glibc symbols it
# was built to expect), and so are zstd, LZ4 and bzip2, built with -fPIC
# from the sources of this machine's versions (scripts/mingw-compressors.sh;
# Debian's own libzstd.a and libbz2.a are not position-independent, so no
# module could link them), and zlib, so the wheel's exports, the ROS 1 bag
# among them, are scantool's bytes. Then:
#   1. scripts/manylinux_check.py: no library a manylinux system lacks, no
#      glibc symbol newer than 2.31, nothing left undefined (readelf);
#   2. each wheel installed into a fresh venv: 3.9 in the Debian 11 root
#      (with its numpy, pandas and pytest, and scantool and scanlist built
#      the same way), 3.11 on this machine, and the Python tests run there.
# Installs what it needs; needs root for debootstrap and chroot. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/install-deps.sh build test python wheel
jobs=$(nproc)
tag=manylinux_2_31_x86_64
build=build-wheel
out=$top/$build
root=$out/bullseye
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

# The Debian 11 root, made once: debootstrap from the machine's own
# Debian archive (the first of its entries, as apt lists them).
packages=libc6-dev,python3-dev,python3-venv,python3-pip,python3-setuptools,python3-wheel,python3-numpy,python3-pandas,python3-pytest
if [ "$(cat "$root/.scanlist-root" 2>/dev/null)" != "$packages" ]; then
  rm -rf --one-file-system "$root"
  mkdir -p "$out/apt"
  /usr/bin/python3 scripts/apt_sources.py "${SCANLIST_APT_ETC:-/etc/apt}" "$out/apt/machine.sources"
  mirror=$(sed -n 's/^URIs: //p' "$out/apt/machine.sources" | grep -m1 '/debian/$' || echo http://deb.debian.org/debian/)
  echo "  the Debian 11 root, from $mirror"
  debootstrap --variant=minbase --include="$packages" bullseye "$root" "$mirror" >"$out/debootstrap.log" 2>&1 ||
    { tail -n 20 "$out/debootstrap.log" >&2; exit 1; }
  # Its absolute links (/lib64/ld-linux-x86-64.so.2 -> /lib/...) made
  # relative, so the linker finds their targets inside the root.
  find "$root/usr/lib64" "$root/usr/lib/x86_64-linux-gnu" -maxdepth 1 -type l | while read -r link; do
    target=$(readlink "$link")
    # realpath -s: not through the root's own links, which name the host's.
    case "$target" in /*) ln -sfn "$(realpath -s -m --relative-to="${link%/*}" "$root$target")" "$link" ;; esac
  done
  echo "$packages" >"$root/.scanlist-root"
fi

SCANLIST_SYSROOT=$root bash scripts/mingw-compressors.sh x86_64-linux-gnu "$build"
compressors=$out/mingw-compressors

# Headers of this machine the build needs, and nothing else of its
# /usr/include: zlib's, pybind11's (2.10, for 3.11) and Python 3.11's.
headers=$out/include
rm -rf "$headers" "$out/pybind11"
mkdir -p "$headers/x86_64-linux-gnu" "$out/pybind11/include" "$out/pybind11/lib/cmake"
cp /usr/include/zlib.h /usr/include/zconf.h "$headers/"
cp -r /usr/include/pybind11 "$out/pybind11/include/"
cp -r /usr/lib/cmake/pybind11 "$out/pybind11/lib/cmake/"
cp -r /usr/include/python3.11 "$headers/"
cp -r /usr/include/x86_64-linux-gnu/python3.11 "$headers/x86_64-linux-gnu/"

gcc --sysroot="$root" -O2 -fPIC -Wall -Wextra -Werror -c scripts/wheel/glibc_shim.c -o "$out/glibc_shim.o"
cat >"$out/toolchain.cmake" <<EOF
# Written by scripts/wheel.sh: this machine's compiler, Debian 11's system.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSROOT $root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(scanlist_root_libraries "-B$root/usr/lib/x86_64-linux-gnu -L$root/lib/x86_64-linux-gnu -L$root/usr/lib/x86_64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "\${scanlist_root_libraries} -static-libstdc++ $out/glibc_shim.o")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "\${CMAKE_EXE_LINKER_FLAGS_INIT}")
EOF

# configure DIR PYTHON PYTHON_INCLUDE: a build tree of the module and the
# programs for that Python.
configure() {
  cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$out/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DSCANLIST_WERROR=ON -DSCANLIST_PYTHON=ON -DSCANLIST_TESTS=OFF -DSCANLIST_BENCH=OFF \
    -DPython_EXECUTABLE="$2" -DPython_INCLUDE_DIR="$3" -Dpybind11_DIR="$out/pybind11/lib/cmake/pybind11" \
    -DCMAKE_CXX_FLAGS="-isystem $headers" \
    -DZLIB_LIBRARY=/usr/lib/x86_64-linux-gnu/libz.a -DZLIB_INCLUDE_DIR="$headers" \
    -DBZIP2_LIBRARY_RELEASE="$compressors/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$compressors/include" \
    -DSCANLIST_ZSTD_LIBRARY="$compressors/lib/libzstd.a" -DSCANLIST_ZSTD_INCLUDE="$compressors/include" \
    -DSCANLIST_LZ4_LIBRARY="$compressors/lib/liblz4.a" -DSCANLIST_LZ4_INCLUDE="$compressors/include" >/dev/null
}

py39=$root/usr/bin/python3.9
configure "$out/cp39" "$py39" "$root/usr/include/python3.9"
configure "$out/cp311" /usr/bin/python3 "$headers/python3.11"
echo "  the module for Python 3.9 and 3.11, scantool and scanlist"
cmake --build "$out/cp39" --target scanlist_python scantool scanlist -j "$jobs" >/dev/null
cmake --build "$out/cp311" --target scanlist_python -j "$jobs" >/dev/null
modules=("$out"/cp39/python/scanlist/_core.*.so "$out"/cp311/python/scanlist/_core.*.so)
/usr/bin/python3 scripts/manylinux_check.py --forbid libstdc++.so.6 "$tag" \
  "${modules[@]}" "$out/cp39/scantool" "$out/cp39/scanlist"

# The wheels: the package's files and the module, with the metadata of
# pyproject.toml (what setuptools writes), packed by Debian's wheel.
rm -rf "$out/dist" && mkdir -p "$out/dist"
for python in cp39 cp311; do
  stage=$out/$python-stage
  rm -rf "$stage" && mkdir -p "$stage/scanlist"
  cp python/scanlist/*.py python/scanlist/*.pyi python/scanlist/py.typed "$stage/scanlist/"
  cp "$out"/$python/python/scanlist/_core.*.so "$stage/scanlist/"
  /usr/bin/python3 - "$stage" "$python-$python-$tag" <<'PY'
import pathlib, sys, tomllib
stage, tag = pathlib.Path(sys.argv[1]), sys.argv[2]
project = tomllib.loads(pathlib.Path("pyproject.toml").read_text())["project"]
info = stage / f"{project['name']}-{project['version']}.dist-info"
info.mkdir()
lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
         f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
lines += [f"Requires-Dist: {d}" for d in project["dependencies"]]
for extra, needs in project.get("optional-dependencies", {}).items():
    lines.append(f"Provides-Extra: {extra}")
    lines += [f"Requires-Dist: {d}; extra == \"{extra}\"" for d in needs]
(info / "METADATA").write_text("\n".join(lines) + "\n")
(info / "WHEEL").write_text(f"Wheel-Version: 1.0\nGenerator: scripts/wheel.sh\nRoot-Is-Purelib: false\nTag: {tag}\n")
PY
  /usr/bin/python3 -m wheel pack --dest-dir "$out/dist" "$stage" >/dev/null
done
ls "$out/dist"

# The Python tests from each installed wheel, outside the source tree,
# the memory-limit sweep left to the main test run.
tests=(-q -p no:cacheprovider --ignore=test_memory_limit.py)
# The module from the venv, with the ROS 1 bag (whose byte tests would
# otherwise be skipped).
from_venv='import pathlib, sys, scanlist; assert pathlib.Path(scanlist._core.__file__).is_relative_to(sys.prefix), scanlist._core.__file__; assert "bag" in scanlist.export_formats(), "no bag format"'

echo "  Debian 12, Python 3.11: a fresh venv"
rm -rf "$out/venv311"
/usr/bin/python3 -m venv --system-site-packages "$out/venv311"
"$out/venv311/bin/python" -m pip install --quiet --no-deps "$out"/dist/scanlist-*-cp311-cp311-$tag.whl
cmake --preset release >/dev/null
cmake --build --preset release --target scantool scanlist -j "$jobs" >/dev/null
(cd tests/python && "$out/venv311/bin/python" -c "$from_venv" &&
  SCANTOOL=$top/build/scantool SCANLIST=$top/build/scanlist SCANLIST_EXAMPLE=$top/examples/freiburg-079.scan \
  "$out/venv311/bin/python" -m pytest "${tests[@]}" .)

echo "  Debian 11, Python 3.9: a fresh venv in the root"
mounted=()
cleanup() {
  local at
  for at in ${mounted[@]+"${mounted[@]}"}; do umount "$at" || umount -l "$at"; done
}
trap cleanup EXIT
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
# The tests and what they read of the tree (tests/requests, examples/).
rm -rf "$root/tmp/scanlist" && mkdir -p "$root/tmp/scanlist/tests"
cp -r tests/python tests/requests "$root/tmp/scanlist/tests/"
cp -r examples "$root/tmp/scanlist/"
cp "$out/cp39/scantool" "$out/cp39/scanlist" "$out"/dist/scanlist-*-cp39-cp39-$tag.whl "$root/tmp/scanlist/"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 bash -c '
  set -e
  cd /tmp/scanlist
  python3 -m venv --system-site-packages venv39
  venv39/bin/python -m pip install --quiet --no-deps scanlist-*.whl
  cd tests/python
  ../../venv39/bin/python -c "$0"
  SCANTOOL=/tmp/scanlist/scantool SCANLIST=/tmp/scanlist/scanlist \
    ../../venv39/bin/python -m pytest '"${tests[*]}"' .' "$from_venv"
echo "wheel: $(cd "$out/dist" && echo *) fit $tag; the Python tests pass from each"
