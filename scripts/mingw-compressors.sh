#!/usr/bin/env bash
# Builds zstd, LZ4 and bzip2 as static libraries for a Windows cross
# build, from Debian's own source packages, for the MCAP export and the
# ROS 1 bag (src/export/mcap.cmake finds them in BUILD/mingw-compressors;
# zlib comes built from Debian's libz-mingw-w64-dev).
#
#   bash scripts/mingw-compressors.sh TRIPLET BUILD
#     TRIPLET  x86_64-w64-mingw32 or i686-w64-mingw32, or x86_64-linux-gnu
#              for the Python wheel (scripts/wheel.sh)
#     BUILD    the build tree (build-win, build-win32, build-wheel)
#
# The sources are the very versions of the host's libzstd-dev,
# liblz4-dev and libbz2-dev, so the Windows programs compress as the Linux ones do, byte
# for byte. `apt-get source` fetches them from the machine's own Debian
# archive and checks them against its signed indexes, through deb-src
# entries of the build tree's own for the same archives, suites and
# components as the machine's deb entries (deb822 .sources files and
# one-line .list files alike); the machine's apt is left as it was.
# Nothing is downloaded from anywhere else.
#
# Built once per build tree: BUILD/mingw-compressors/built names the
# versions, and a later run with the same versions does nothing.
# Installs what it needs (scripts/install-deps.sh); exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

triplet=${1:?usage: scripts/mingw-compressors.sh TRIPLET BUILD}
build=${2:?usage: scripts/mingw-compressors.sh TRIPLET BUILD}
cc=$triplet-gcc-posix
ar=$triplet-ar
case "$triplet" in
  x86_64-w64-mingw32) group=windows flags=() ;;
  # As cmake/mingw-w64-i686.cmake compiles everything else.
  i686-w64-mingw32) group=windows32 flags=(-msse2 -mfpmath=sse -mstackrealign) ;;
  # The Python wheel's (scripts/wheel.sh): for a shared module, against
  # the older glibc of SCANLIST_SYSROOT (Debian's own libzstd.a and
  # libbz2.a are not position-independent).
  x86_64-linux-gnu)
    group=build cc=gcc ar=ar
    flags=(-fPIC "--sysroot=${SCANLIST_SYSROOT:?x86_64-linux-gnu: set SCANLIST_SYSROOT}")
    ;;
  *) echo "mingw-compressors: unknown triplet '$triplet'" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh build "$group"

# The host's versions: source package and version of each -dev package.
source_of() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
zstd_source=$(source_of libzstd-dev)
lz4_source=$(source_of liblz4-dev)
bzip2_source=$(source_of libbz2-dev)
prefix=$root/$build/mingw-compressors
stamp="$triplet${SCANLIST_SYSROOT:+ $SCANLIST_SYSROOT} $zstd_source $lz4_source $bzip2_source"
if [ -f "$prefix/built" ] && [ "$(cat "$prefix/built")" = "$stamp" ]; then
  echo "  zstd, LZ4 and bzip2 for $triplet: built already ($stamp)"
  exit 0
fi

# The sources come through an apt state of this build tree's own
# (scripts/apt-state.sh): deb-src entries for the machine's archives, and
# their indexes, live under BUILD/apt; /etc/apt is read, never written,
# which the end of this script checks.
etc_apt_sum() { find /etc/apt -type f -print0 | sort -z | xargs -0 -r sha256sum; }
etc_apt_before=$(etc_apt_sum)
source scripts/apt-state.sh
apt_state "$root/$build/apt"
showsrc_versions() { apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p'; }
if [ -z "$(showsrc_versions "${zstd_source%%=*}")" ] || [ -z "$(showsrc_versions "${lz4_source%%=*}")" ] ||
   [ -z "$(showsrc_versions "${bzip2_source%%=*}")" ]; then
  echo "  the archives' source indexes, into $build/apt"
  apt-get "${apt_options[@]}" update -qq
fi

work=$root/$build/mingw-compressors-src
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
# fetch PACKAGE=VERSION: its sources unpacked in $work. That version where
# the archive still serves its sources, else another Debian revision of the
# same upstream version that it serves (a security update's patches, such as
# 1.5.4+dfsg2-5+deb12u1's to zstd's decompressor, may have no sources there).
fetch() {
  local package=${1%%=*} wanted=${1#*=} version
  for version in "$wanted" $(showsrc_versions "$package" |
                             sort -rV | grep -Fx -v "$wanted" | grep -F "${wanted%-*}-" || true); do
    [ "${version%-*}" = "${wanted%-*}" ] || continue
    if (cd "$work" && apt-get "${apt_options[@]}" source -qq --only-source "$package=$version" >>apt-source.log 2>&1); then
      [ "$version" = "$wanted" ] ||
        echo "  $package $wanted: no sources in the archive; took $version, the same upstream release" >&2
      echo "$package=$version"
      return 0
    fi
  done
  cat "$work/apt-source.log" >&2
  echo "mingw-compressors: apt-get source $package=$wanted failed" >&2
  return 1
}
echo "  apt-get source $zstd_source $lz4_source $bzip2_source"
zstd_taken=$(fetch "$zstd_source")
lz4_taken=$(fetch "$lz4_source")
bzip2_taken=$(fetch "$bzip2_source")
zstd_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*')
lz4_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'lz4-*')
bzip2_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'bzip2-*')
[ -d "$zstd_dir/lib" ] && [ -d "$lz4_dir/lib" ] && [ -f "$bzip2_dir/bzlib.h" ] ||
  { echo "mingw-compressors: the unpacked sources are not where expected" >&2; exit 1; }

jobs=$(nproc)
# library NAME SOURCE_DIR CFLAGS... -- SOURCES...: lib/libNAME.a from the
# sources (relative to SOURCE_DIR), compiled side by side.
library() {
  local name=$1 dir=$2 objects=$work/$1-objects
  shift 2
  local cflags=()
  while [ "$1" != -- ]; do cflags+=("$1"); shift; done
  shift
  mkdir -p "$objects"
  local pids=() source
  for source in "$@"; do
    "$cc" -O2 -DNDEBUG "${flags[@]}" "${cflags[@]}" -c "$dir/$source" \
      -o "$objects/$(basename "$source" .c).o" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  rm -f "$prefix/lib/lib$name.a"
  "$ar" rcs "$prefix/lib/lib$name.a" "$objects"/*.o
}

# zstd: compressor and decompressor (the tests read the files back), one
# thread a context as the export uses it, no assembly (the decoder's
# x86-64 assembly is written for ELF), no legacy formats, no dictionary
# builder; xxHash under zstd's own prefix, as zstd's makefile has it.
echo "  zstd ($zstd_taken) for $triplet"
(cd "$zstd_dir/lib" && library zstd "$zstd_dir/lib" \
  -DXXH_NAMESPACE=ZSTD_ -DZSTD_DISABLE_ASM -DZSTD_LEGACY_SUPPORT=0 -DDEBUGLEVEL=0 -Icommon -- \
  common/*.c compress/*.c decompress/*.c)
cp "$zstd_dir/lib/zstd.h" "$zstd_dir/lib/zstd_errors.h" "$zstd_dir/lib/zdict.h" "$prefix/include/"

# LZ4: the block, HC and frame compressors; xxHash under LZ4's prefix, as
# LZ4's makefile has it (zstd's copy would clash otherwise).
#
# LZ4's fast compressor (levels 1 and 2) hashes 5 bytes where its machine
# word (reg_t) is 64 bits and 4 where it is 32, so its output depends on the
# word: the 32-bit build is given the 64-bit word (read and compared as two
# halves by the compiler), and writes what every 64-bit build writes. The
# high-compression levels and the decoder are the same either way.
#
# Likewise a one-shot block (a frame of one block, as the ROS 1 bag's
# chunks are) keeps its hash table as pointers where pointers are 32 bits
# and as 32-bit offsets elsewhere; an empty table of offsets points at the
# block's start, one of pointers nowhere, so the matches found differ.
# The 32-bit build keeps offsets, as LZ4's streaming compressor always
# does on either width.
lz4_options=(-DXXH_NAMESPACE=LZ4_)
if [ "$triplet" = i686-w64-mingw32 ]; then
  word='#if defined(__x86_64__)'
  [ "$(grep -cxF "$word" "$lz4_dir/lib/lz4.c")" = 1 ] ||
    { echo "mingw-compressors: lz4.c does not choose its word as expected" >&2; exit 1; }
  sed -i "s/^$word\$/$word || defined(SCANLIST_LZ4_64_BIT_WORD)/" "$lz4_dir/lib/lz4.c"
  table='(sizeof(void\*)==4) \&\& ((uptrval)'
  [ "$(grep -c "$table" "$lz4_dir/lib/lz4.c")" = 5 ] ||
    { echo "mingw-compressors: lz4.c does not choose its tables as expected" >&2; exit 1; }
  sed -i "s/$table/(sizeof(void*)==4) \&\& !SCANLIST_LZ4_OFFSET_TABLES \&\& ((uptrval)/" "$lz4_dir/lib/lz4.c"
  lz4_options+=(-DSCANLIST_LZ4_64_BIT_WORD -DSCANLIST_LZ4_OFFSET_TABLES=1)
fi
echo "  LZ4 ($lz4_taken) for $triplet"
(cd "$lz4_dir/lib" && library lz4 "$lz4_dir/lib" "${lz4_options[@]}" -- \
  lz4.c lz4hc.c lz4frame.c xxhash.c)
cp "$lz4_dir"/lib/{lz4.h,lz4hc.h,lz4frame.h,lz4frame_static.h} "$prefix/include/"

# bzip2: the library's sources, as its makefile builds libbz2.a. On
# Windows bzlib.h declares the functions for a DLL (as WINAPI function
# pointers, or __stdcall exports with BZ_EXPORT); a static library is
# declared as everywhere else, in the header the library is compiled with
# and the one installed alike.
bzip2_windows='#ifdef _WIN32'
[ "$(grep -cxF "$bzip2_windows" "$bzip2_dir/bzlib.h")" = 1 ] ||
  { echo "mingw-compressors: bzlib.h does not declare its functions as expected" >&2; exit 1; }
sed -i "s|^$bzip2_windows\$|#if 0 /* a static library: plain C declarations */|" "$bzip2_dir/bzlib.h"
echo "  bzip2 ($bzip2_taken) for $triplet"
(cd "$bzip2_dir" && library bz2 "$bzip2_dir" -D_FILE_OFFSET_BITS=64 -- \
  blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
cp "$bzip2_dir/bzlib.h" "$prefix/include/"

[ "$(etc_apt_sum)" = "$etc_apt_before" ] ||
  { echo "mingw-compressors: /etc/apt changed during the build" >&2; exit 1; }
echo "$stamp" >"$prefix/built"
rm -rf "$work"
echo "  $prefix: $(cd "$prefix" && echo include/* lib/*)"
