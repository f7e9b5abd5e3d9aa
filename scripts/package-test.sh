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
#   - man reads the packaged page.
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
cmake --build --preset linux --target scanlist scanview -j "$(nproc)" >/dev/null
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

dpkg -x "$deb" "$work/root"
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
