"""scripts/manylinux_check.py on shared objects gcc builds here, each
with one known way to break a manylinux tag (or none)."""
import pathlib
import shutil
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "manylinux_check.py"
TAG = "manylinux_2_31_x86_64"

# (name, C source, link options, words each fault line must hold; none: fits)
CASES = [
    ("old glibc and the interpreter's symbols",
     "#include <string.h>\nextern void PyList_New(void);\n"
     "size_t f(const char* s) { PyList_New(); return strlen(s); }\n", [], []),
    ("a glibc 2.36 function", "#include <stdlib.h>\nunsigned f(void) { return arc4random(); }\n", [],
     ["GLIBC_2.36"]),
    ("a library manylinux lacks", "#include <zlib.h>\nunsigned long f(void) { return crc32(0, 0, 0); }\n",
     ["-lz"], ["libz.so.1", "crc32"]),
    ("a symbol no library defines", "extern char __libc_single_threaded;\nchar f(void) { return __libc_single_threaded; }\n",
     ["-nodefaultlibs"], ["__libc_single_threaded"]),
    ("libstdc++ where it was to be static", "int f(void) { return 0; }\n", ["-lstdc++"], ["libstdc++.so.6"]),
]


def build(tmp_path, source, options):
    (tmp_path / "f.c").write_text(source)
    out = tmp_path / "f.so"
    subprocess.run(["gcc", "-shared", "-fPIC", "-O1", "-Wl,--no-as-needed", str(tmp_path / "f.c"),
                    "-o", str(out), *options], check=True)
    return out


@pytest.mark.skipif(not (shutil.which("gcc") and shutil.which("readelf")), reason="needs gcc and readelf")
@pytest.mark.parametrize("source,options,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_each_fault_is_found(tmp_path, source, options, expected):
    so = build(tmp_path, source, options)
    done = subprocess.run([sys.executable, str(SCRIPT), "--forbid", "libstdc++.so.6", TAG, str(so)],
                          capture_output=True, text=True)
    faults = done.stdout.splitlines() if done.returncode else []
    assert done.returncode == (1 if expected else 0), done.stdout + done.stderr
    assert len(faults) == len(expected), faults
    for fault, word in zip(faults, expected):
        assert fault.startswith(f"{so}: ") and word in fault


def test_a_newer_tag_takes_a_newer_glibc(tmp_path):
    so = build(tmp_path, "#include <stdlib.h>\nunsigned f(void) { return arc4random(); }\n", [])
    done = subprocess.run([sys.executable, str(SCRIPT), "manylinux_2_36_x86_64", str(so)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout
