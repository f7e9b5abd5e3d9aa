#!/usr/bin/env bash
# Installs the Debian packages that the scripts need, only those missing,
# without their recommendations: apt-get update once, and only when
# something is missing; through sudo unless run as root.
#
# Usage: scripts/install-deps.sh GROUP...
#   build      compiler, CMake, make and python3 (always installed)
#   test       GoogleTest (also its sources, which the cross builds compile),
#              MPFR and GMP for the beam-table test, xmllint, rsvg-convert
#              and libpng for the picture tests
#   fuzz       clang with its libFuzzer and sanitizer runtimes
#   wheel      debootstrap, for the Debian 11 root the Python wheel is
#              built against (scripts/wheel.sh)
#   clang      Debian 12's clang (14) and clang 19, which scripts/clang.sh
#              builds the tree with, and ccache for its objects
#   tsan       the ThreadSanitizer runtime
#   fuse       bindfs and FUSE 3, for the SIGTERM trials on a file system
#              without O_TMPFILE (scripts/fuse-trials.sh)
#   windows    MinGW-w64 for 64-bit Windows, 64-bit Wine, and what the
#              Windows MCAP export is built from: zlib for MinGW, and
#              dpkg-dev to unpack Debian's zstd and LZ4 sources
#              (scripts/mingw-compressors.sh)
#   windows32  MinGW-w64 for 32-bit Windows, 32-bit Wine (adds Debian's
#              i386 architecture for it), the same MCAP packages
#   arm64      g++ for aarch64 Linux and qemu-user to run its programs
#   package    what CPack's .deb and the package test use: dpkg-dev, file, pkgconf
#              (the library dependencies), groff and man
#   tool       scantool's libraries: CLI11 and nlohmann-json (header-only),
#              zlib, zstd and LZ4 for its MCAP export, libbzip2 for its
#              ROS 1 bags (always installed:
#              every build has scantool)
#   clients    what scantool's client tests read its output with: numpy,
#              pandas, Open3D and PCL's tools
#   node       Node.js and npm, for the MCAP readers' and the HTML page's
#              tests, unless a node is already on PATH (Debian's npm
#              conflicts with another one)
#   browser    Chromium, which the HTML page's tests drive headless
#   ros1       Debian's ROS 1, for the .bag export's end-to-end test
#              (scripts/ros1-tests.sh): rosbag, roscore, laser_geometry,
#              tf2, the message packages, RViz, Xvfb and xwd
#   python     the Python package's build and tests: pybind11, Python's
#              headers, numpy, pandas, pytest, Dask and distributed, xarray,
#              fsspec with aiohttp and requests (its HTTP filesystem), and
#              pip, setuptools, wheel and venv for its wheel
set -euo pipefail

# scantool is part of every build: its header-only libraries (group tool) too.
# Debian's python3 runs the boundary check and its self-test.
packages=(cmake g++ make python3 libcli11-dev nlohmann-json3-dev zlib1g-dev libzstd-dev liblz4-dev
          libbz2-dev)
need_i386=0
# The Windows builds' MCAP export: zlib built for MinGW (both widths), and
# dpkg-source for `apt-get source` of zstd and LZ4.
mingw_mcap=(libz-mingw-w64-dev dpkg-dev)
for group in "$@"; do
  case "$group" in
    build) ;;
    test) packages+=(libgtest-dev libmpfr-dev libgmp-dev libxml2-utils librsvg2-bin libpng-dev) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    clang) packages+=(clang clang-19 ccache) ;;
    wheel) packages+=(debootstrap binutils dpkg-dev) ;;  # dpkg-dev: apt-get source of zstd and LZ4
    tsan) packages+=(libtsan2) ;;
    fuse) packages+=(bindfs fuse3) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 "${mingw_mcap[@]}") ;;
    windows32)
      packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386 "${mingw_mcap[@]}")
      need_i386=1
      ;;
    arm64) packages+=(g++-aarch64-linux-gnu qemu-user file) ;;
    package) packages+=(dpkg-dev file groff-base man-db pkgconf) ;;
    tool) packages+=(libcli11-dev nlohmann-json3-dev zlib1g-dev libzstd-dev liblz4-dev libbz2-dev) ;;
    node) command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm) ;;
    # The rosbag2 metadata's reader rules (tests/mcap/rosbag2_metadata_check.py).
    yaml) packages+=(python3-yaml) ;;
    browser) packages+=(chromium) ;;
    python)
      # git: the wheel test builds from the files git tracks.
      packages+=(git pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pandas python3-pytest
                 python3-dask python3-distributed python3-xarray python3-fsspec python3-aiohttp python3-requests
                 python3-pip python3-setuptools python3-wheel python3-venv python3-mypy)
      ;;
    ros1)
      packages+=(python3-rosbag python3-roslz4 python3-roslaunch python3-rosmaster rosout
                 python3-laser-geometry python3-tf2-ros python3-sensor-msgs python3-tf2-msgs
                 python3-numpy python3-yaml rviz xvfb x11-apps xauth)
      ;;
    clients) packages+=(python3-numpy python3-pandas python3-open3d pcl-tools) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
  echo "install-deps: please install: ${missing[*]}" >&2
  exit 1
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
if [ "$need_i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: adding the i386 architecture (for 32-bit Wine)" >&2
  "${sudo[@]}" dpkg --add-architecture i386
fi
echo "install-deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
