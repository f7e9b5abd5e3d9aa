"""The package's stubs (.pyi) describe the built module: mypy's stubtest finds no difference."""
import os
import pathlib
import subprocess
import sys

import pytest

import scanlist

HERE = pathlib.Path(__file__).resolve().parent


def test_stubtest_finds_no_difference(tmp_path):
    pytest.importorskip("mypy.stubtest")
    package = str(pathlib.Path(scanlist.__file__).resolve().parents[1])
    environment = dict(os.environ, PYTHONPATH=package, MYPY_CACHE_DIR=str(tmp_path / "cache"))
    # From an empty folder: mypy counts the working folder as a root too, and
    # a package reached from two roots is a "Duplicate module".
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "scanlist",
                           "--allowlist", str(HERE / "stubtest-allowlist.txt")],
                          cwd=tmp_path, env=environment, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
