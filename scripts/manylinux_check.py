#!/usr/bin/python3
"""Checks that compiled modules keep a manylinux tag's promise (PEP 600).

    manylinux_check.py [--forbid LIB]... TAG FILE...

TAG is a wheel platform tag such as manylinux_2_31_x86_64. Read by
readelf, each FILE must:
  - need only the libraries every such system has (the list auditwheel's
    policies allow), less those named by --forbid (libstdc++.so.6 where
    the build links it statically);
  - need no glibc symbol version newer than the tag's (GLIBC_2.32 breaks
    manylinux_2_31);
  - leave undefined no unversioned symbol but the interpreter's (Py*,
    _Py*) and weak ones: a static library built against a newer glibc
    can leave one (__libc_single_threaded is 2.32's), which then fails
    at import.
Prints each fault as FILE: fault and exits 1 when there is one.
"""
import re
import subprocess
import sys

ALLOWED = {
    "libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libc.so.6",
    "libnsl.so.1", "libutil.so.1", "libpthread.so.0", "libresolv.so.2", "libX11.so.6", "libXext.so.6",
    "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1", "libgobject-2.0.so.0",
    "libgthread-2.0.so.0", "libglib-2.0.so.0", "ld-linux-x86-64.so.2",
}
TAG = re.compile(r"manylinux_(\d+)_(\d+)_(\w+)$")
GLIBC = re.compile(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?$")


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def faults(path, glibc, forbidden):
    found = []
    for library in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", path)):
        if library not in ALLOWED or library in forbidden:
            found.append(f"needs {library}, which a {'static link' if library in forbidden else 'manylinux system'} "
                         f"does not {'allow' if library in forbidden else 'have'}")
    versions = set(re.findall(r"Name: (\S+)\s+Flags:", readelf("-V", path).split(".gnu.version_r", 1)[-1]))
    for version in sorted(versions):
        m = GLIBC.match(version)
        if m and (int(m[1]), int(m[2])) > glibc:
            found.append(f"needs {version}, newer than glibc {glibc[0]}.{glibc[1]}")
    for line in readelf("--dyn-syms", path).splitlines():
        fields = line.split()
        if len(fields) < 8 or fields[6] != "UND" or fields[4] == "WEAK":
            continue
        name = fields[7]
        if "@" not in name and not name.startswith(("Py", "_Py")):
            found.append(f"leaves {name} undefined, with no library's version")
    return found


def main(argv):
    forbidden = set()
    args = argv[1:]
    while len(args) >= 2 and args[0] == "--forbid":
        forbidden.add(args[1])
        args = args[2:]
    m = TAG.match(args[0]) if args else None
    if not m or len(args) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    glibc = (int(m[1]), int(m[2]))
    bad = [f"{path}: {fault}" for path in args[1:] for fault in faults(path, glibc, forbidden)]
    print("\n".join(bad) if bad else f"manylinux_check: {len(args) - 1} file(s) fit {args[0]}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
