#!/usr/bin/env bash
# Cross-builds scanlist.exe for 64-bit Windows with MinGW-w64 (build-win)
# and tests it under Wine against the native build (build-lin):
#   1. scanlist.exe needs no DLL beyond the system's own;
#   2. the end-to-end suite (tests/e2e) drives scanlist.exe through wine,
#      the input past 4 GiB included (SCANLIST_SKIP_HUGE=1 leaves it out);
#   3. the bundled example converted by both builds gives the same
#      listings, byte for byte, and the same messages;
#   4. a listing onto a full disk fails with the same messages as on Linux
#      (where a small tmpfs can be mounted);
#   5. the Windows zip (cpack) holds scanlist.exe and the README, and the
#      zipped program lists the example as the Linux build does;
#   6. the beam tables (every sine and cosine) of both builds are compared
#      and the differences printed; they fail the run only with
#      SCANLIST_STRICT_BEAM_TABLE=1, as the two maths libraries are known to
#      differ in the last bits (see tests/packaging/beam_table_dump.cpp).
# Installs the Debian packages it needs when they are missing. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/install-deps.sh build test
bash scripts/install-packages.sh g++-mingw-w64-x86-64-posix wine wine64 binutils-mingw-w64-x86-64

echo "== native build (build-lin)"
# The same options as scripts/package-test.sh, which shares this folder.
cmake -S . -B build-lin -DCMAKE_BUILD_TYPE=Release -DSCANLIST_TESTS=ON -DSCANLIST_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build-lin --target scanlist scanlist_e2e -j "$jobs" >/dev/null

echo "== Windows cross build (build-win)"
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSCANLIST_TESTS=OFF -DSCANLIST_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build build-win --target scanlist -j "$jobs" >/dev/null
exe=$root/build-win/scanlist.exe

echo "== DLLs scanlist.exe imports"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$dlls" | sed 's/^/  /'
# Only DLLs every Windows has: no MinGW runtime (libstdc++, libgcc,
# libwinpthread) may be left to find at run time.
if echo "$dlls" | grep -viqE '^(kernel32|msvcrt|shell32|user32|advapi32|ntdll)\.dll$'; then
  echo "FAIL: scanlist.exe needs a DLL that Windows does not ship" >&2
  exit 1
fi

# Wine: its own prefix in the build folder, made once and reused; no debug
# chatter and no offer to install Mono or Gecko. Wine turns the Linux
# side's bytes (arguments, file names) into UTF-16 through the locale's
# character set, so it runs in a UTF-8 locale: the name the test passes is
# then the name the program opens and prints.
export WINEPREFIX=$root/build-win/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, started here: a server started by the
# first test would inherit that test's output pipes and hold it up.
wineserver -p 2>/dev/null || true  # already running: reused
full_dir=$root/build-win/full-disk  # a small file system, mounted further down
cleanup() {
  if mountpoint -q "$full_dir" 2>/dev/null; then umount "$full_dir" || umount -l "$full_dir"; fi
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== preparing the Wine prefix (once)"
  wineboot -i >/dev/null 2>&1
fi

echo "== end-to-end tests against scanlist.exe under wine"
labels='^e2e$'
[ -n "${SCANLIST_SKIP_HUGE:-}" ] || labels='^(e2e|slow)$'
SCANLIST_RUNNER=wine SCANLIST_BINARY=$exe \
  ctest --test-dir build-lin -L "$labels" -j "$jobs" --output-on-failure

echo "== bundled example: both builds, byte for byte"
cmp_dir=$root/build-win/compare
rm -rf "$cmp_dir"
mkdir -p "$cmp_dir"
cp examples/freiburg-079.scan "$cmp_dir/freiburg 079.scan"
failed=0
# Runs one build in the comparison folder: its messages to NAME.err, its
# exit status checked (1 on every path).
convert() {
  local name=$1
  shift
  local status=0
  (cd "$cmp_dir" && "$@" 2>"$name.err") || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $name: exit status $status, not 1" >&2
    failed=1
  fi
}
for run in "rng|-rng" "pt|-pt" "pt-part|-pt 100 149" "rng-clipped|-rng 290 400"; do
  tag=${run%%|*}
  read -r -a options <<<"${run#*|}"
  convert "lin-$tag" "$root/build-lin/scanlist" "freiburg 079.scan" "lin $tag.txt" "${options[@]}"
  convert "win-$tag" wine "$exe" "freiburg 079.scan" "win $tag.txt" "${options[@]}"
  if cmp -s "$cmp_dir/lin $tag.txt" "$cmp_dir/win $tag.txt" &&
     cmp -s "$cmp_dir/lin-$tag.err" "$cmp_dir/win-$tag.err" &&
     grep -qx "Succeeded." "$cmp_dir/lin-$tag.err"; then
    echo "  ${run#*|}: same listing ($(wc -c <"$cmp_dir/lin $tag.txt") bytes) and messages"
  else
    echo "FAIL: ${run#*|}: the builds differ (see $cmp_dir)" >&2
    cmp "$cmp_dir/lin $tag.txt" "$cmp_dir/win $tag.txt" >&2 || true
    diff "$cmp_dir/lin-$tag.err" "$cmp_dir/win-$tag.err" >&2 || true
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

echo "== full disk: a write failure reported as on Linux"
# The e2e suite writes to /dev/full only on Linux; under Wine a full file
# system takes its place, where one can be mounted (root, not in every
# container).
mkdir -p "$full_dir"
if mount -t tmpfs -o size=64k scanlist-full "$full_dir" 2>/dev/null; then
  for mode in -rng -pt; do
    rm -f "$full_dir"/*
    status=0
    (cd "$full_dir" && wine "$exe" "$root/examples/freiburg-079.scan" "full $mode.txt" "$mode" \
      2>"$cmp_dir/full$mode.err") || status=$?
    expected="Load LMS data succeeded.
Write data file failure : full $mode.txtFailed in output ascii file : full $mode.txt."
    if [ "$status" -eq 1 ] && [ "$(cat "$cmp_dir/full$mode.err")" = "$expected" ]; then
      echo "  $mode: Write data file failure"
    else
      echo "FAIL: $mode onto a full disk: status $status, messages:" >&2
      cat "$cmp_dir/full$mode.err" >&2
      failed=1
    fi
  done
  umount "$full_dir"
else
  echo "  skipped: no tmpfs can be mounted here"
fi
[ "$failed" -eq 0 ] || exit 1

echo "== Windows zip"
rm -rf build-win/packages
cpack --config build-win/CPackConfig.cmake -B build-win/packages >build-win/cpack.log 2>&1 ||
  { cat build-win/cpack.log >&2; exit 1; }
zip=$(ls build-win/packages/*.zip)
unzipped=$cmp_dir/unzipped
mkdir -p "$unzipped"
(cd "$unzipped" && cmake -E tar xf "$root/$zip")
zipped_exe=$(ls "$unzipped"/*/scanlist.exe)
ls "$unzipped"/*/README.md >/dev/null
convert "zip-pt" wine "$zipped_exe" "freiburg 079.scan" "zip pt.txt" -pt
if cmp -s "$cmp_dir/lin pt.txt" "$cmp_dir/zip pt.txt" && grep -qx "Succeeded." "$cmp_dir/zip-pt.err"
then
  echo "  $zip: $(cd "$unzipped" && ls */* | tr '\n' ' '): lists the example as the Linux build does"
else
  echo "FAIL: the program in $zip does not list the example as the Linux build does" >&2
  exit 1
fi
[ "$failed" -eq 0 ] || exit 1

echo "== beam tables of both builds"
# Linked against each build's own scanlist_core, so the sines and cosines
# come from the same code, flags and maths library as the listings.
dump_flags=(-std=c++20 -O2 -Wall -Wextra -Werror -I"$root/src")
g++ "${dump_flags[@]}" -pthread tests/packaging/beam_table_dump.cpp \
  build-lin/libscanlist_core.a -o build-lin/beam_table_dump
x86_64-w64-mingw32-g++-posix "${dump_flags[@]}" -static tests/packaging/beam_table_dump.cpp \
  build-win/libscanlist_core.a -o build-win/beam_table_dump.exe
wine build-win/beam_table_dump.exe >build-win/beam_table.txt
status=0
build-lin/beam_table_dump --compare build-win/beam_table.txt >build-win/beam_table_diff.txt ||
  status=$?
echo "  (here: the Linux build, there: the Windows build)"
tail -n 1 build-win/beam_table_diff.txt
if [ "$status" -eq 1 ]; then
  grep "range 180 resolution 0.5 " build-win/beam_table_diff.txt | sed 's/^/  /' || true
  echo "  (every difference: build-win/beam_table_diff.txt)"
  if [ "${SCANLIST_STRICT_BEAM_TABLE:-0}" = 1 ]; then
    echo "FAIL: the beam tables differ" >&2
    exit 1
  fi
  echo "  NOTE: not fatal; SCANLIST_STRICT_BEAM_TABLE=1 makes it so"
elif [ "$status" -ne 0 ]; then
  echo "FAIL: the beam tables cannot be compared" >&2
  exit 1
fi

echo "windows: all checks passed"
