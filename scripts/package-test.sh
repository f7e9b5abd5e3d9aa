#!/usr/bin/env bash
# Builds the Debian package of scanlist (in build-lin) and tests what it
# installs:
#   - the manual pages render without a warning;
#   - `cmake --install` puts bin/scanlist, bin/scanview and bin/scantool and
#     their pages in share/man/man1 in its prefix;
#   - the .deb names its maintainer and its library dependencies, and holds
#     the programs and the manual pages;
#   - unpacked with dpkg -x into a temporary root, the packaged program
#     converts the bundled example, both forms, to the same bytes as the
#     build's own program, and reports Succeeded.;
#   - man reads the packaged page;
#   - the C++ library: `cmake --install` and the .deb put include/scanlist/,
#     the static libraries, the CMake package and the pkg-config file in
#     place, and examples/cpp, configured in a fresh build tree outside the
#     source tree with find_package(scanlist CONFIG) against each of them
#     (and compiled once through pkg-config), builds and prints the
#     example's scan count and first point as scanlist lists them.
# Installs the Debian packages it needs when they are missing. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh build test package

# Preset linux, which scripts/windows.sh and scripts/cross-compare.sh share.
# The package is made from the programs built here and now, without
# building every other target first.
cmake --preset linux >/dev/null
cmake --build --preset linux --target scanlist scanview scanlist_api -j "$(nproc)" >/dev/null
# And scantool, which the package holds too, where the build has it.
targets=$(cmake --build build-lin --target help)
if grep -qx '\.\.\. scantool' <<<"$targets"; then
  cmake --build build-lin --target scantool -j "$(nproc)" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "  ok    $what"
    passed=$((passed + 1))
  else
    echo "  FAIL  $what" >&2
    failed=$((failed + 1))
  fi
}

programs=(scanlist scanview scantool)
renders_cleanly() {  # renders_cleanly PAGE
  local warnings
  warnings=$(groff -man -Tutf8 -ww "$1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings" >&2; return 1; }
}
for program in "${programs[@]}"; do
  check "man/$program.1 renders without warnings" renders_cleanly "man/$program.1"
done

cmake --install build-lin --prefix "$work/prefix" >/dev/null
for program in "${programs[@]}"; do
  check "cmake --install: bin/$program" test -x "$work/prefix/bin/$program"
  check "cmake --install: share/man/man1/$program.1" \
    cmp -s "man/$program.1" "$work/prefix/share/man/man1/$program.1"
done

library_files=(include/scanlist/scanlist.h lib/libscanlist.a lib/cmake/scanlist/scanlistConfig.cmake
               lib/pkgconfig/scanlist.pc)
for file in "${library_files[@]}"; do
  check "cmake --install: $file" test -f "$work/prefix/$file"
done

# What the example must print: the scan count and first point of scanlist's
# own -pt listing of it.
(cd "$work" && "$root/build-lin/scanlist" "$root/examples/freiburg-079.scan" listing.txt -pt \
   >/dev/null 2>&1) || true
scans=$(grep -c '^Scan #' "$work/listing.txt")
first=$(sed -n 5p "$work/listing.txt" | grep -o '^([^)]*)')
expected="$scans scans, first point $first"
consumer_runs() {  # consumer_runs PREFIX: examples/cpp built on the library installed there
  local tree
  tree=$(mktemp -d "$work/consumer.XXXX")
  cmake -S examples/cpp -B "$tree" -DCMAKE_PREFIX_PATH="$1" -DCMAKE_BUILD_TYPE=Release \
    >"$tree.log" 2>&1 &&
    cmake --build "$tree" >>"$tree.log" 2>&1 ||
    { cat "$tree.log" >&2; return 1; }
  local printed
  printed=$("$tree/first_point" examples/freiburg-079.scan)
  [ "$printed" = "$expected" ] || { echo "printed: $printed, expected: $expected" >&2; return 1; }
}
pkg_config_builds() {  # pkg_config_builds PCDIR
  local printed
  # The header needs C++20 (its first lines say so); Cflags name the
  # include path alone, as a package's should.
  # shellcheck disable=SC2046 # the flags are words
  g++ -std=c++20 -o "$work/first_point_pc" examples/cpp/first_point.cpp \
    $(PKG_CONFIG_PATH="$1" pkg-config --cflags --libs scanlist) &&
    printed=$("$work/first_point_pc" examples/freiburg-079.scan) &&
    [ "$printed" = "$expected" ]
}
check "examples/cpp on the cmake --install tree: find_package, builds, prints \"$expected\"" \
  consumer_runs "$work/prefix"
check "examples/cpp through pkg-config on the cmake --install tree" \
  pkg_config_builds "$work/prefix/lib/pkgconfig"

rm -rf build-lin/packages
cpack --config build-lin/CPackConfig.cmake -B build-lin/packages >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=(build-lin/packages/*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: cpack made no .deb" >&2; exit 1; }
deb=${debs[0]}
echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Maintainer Depends | sed 's/^/  /'

field_has() {  # field_has FIELD PATTERN
  dpkg-deb --field "$deb" "$1" | grep -qE "$2"
}
check "Maintainer field" field_has Maintainer '.+<.+>'
check "Depends on libc6 and libstdc++6" \
  sh -c "dpkg-deb --field '$deb' Depends | grep -q 'libc6' &&
         dpkg-deb --field '$deb' Depends | grep -q 'libstdc++6'"
contents=$(dpkg-deb --contents "$deb")
for program in "${programs[@]}"; do
  check "package holds /usr/bin/$program" grep -q " ./usr/bin/$program\$" <<<"$contents"
  check "package holds /usr/share/man/man1/$program.1" \
    grep -q " ./usr/share/man/man1/$program.1\$" <<<"$contents"
done

for file in "${library_files[@]}"; do
  check "package holds /usr/$file" grep -q " ./usr/$file\$" <<<"$contents"
done

dpkg -x "$deb" "$work/root"
check "examples/cpp on the unpacked .deb: find_package, builds, prints \"$expected\"" \
  consumer_runs "$work/root/usr"
installed=$work/root/usr/bin/scanlist
cp examples/freiburg-079.scan "$work/example.scan"
# Both programs convert the example; the exit status is 1 on every path,
# so success is read from the messages.
converts_like_the_build() {  # converts_like_the_build OPTION
  local status=0
  (cd "$work" && "$installed" example.scan "packaged$1.txt" "$1" 2>"packaged$1.err") || status=$?
  (cd "$work" && "$root/build-lin/scanlist" example.scan "built$1.txt" "$1" 2>/dev/null) || true
  [ "$status" -eq 1 ] &&
    [ "$(cat "$work/packaged$1.err")" = $'Load LMS data succeeded.\nSucceeded.' ] &&
    [ -s "$work/built$1.txt" ] && cmp -s "$work/built$1.txt" "$work/packaged$1.txt"
}
check "packaged program: -rng listing of the example as built, Succeeded." \
  converts_like_the_build -rng
check "packaged program: -pt listing of the example as built, Succeeded." \
  converts_like_the_build -pt

man_reads_page() {  # man_reads_page PROGRAM
  MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$1.1" 2>/dev/null |
    grep -q '^EXIT STATUS'
}
for program in "${programs[@]}"; do
  check "man reads the packaged page of $program" man_reads_page "$program"
done

echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
