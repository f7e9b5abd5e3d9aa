"""Fixtures: the bundled example and generated scan files, and the programs of the build."""
import os
import pathlib
import shutil
import struct
import subprocess

import numpy as np
import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]


def program(name):
    path = os.environ.get(name.upper()) or shutil.which(name) or str(ROOT / "build" / name)
    if not os.path.exists(path):
        pytest.skip(f"{name} not built")
    return path


def scan_bytes(angular_range, resolution, unit, values, prefix=None, tail=b""):
    """A scan file written here, independently of the core: header, record 0, then one record a row."""
    values = np.asarray(values, dtype="<i2")
    scans, beams = values.shape
    record0 = np.zeros(beams, dtype="<i2")
    out = [struct.pack("<fff", angular_range, resolution, unit), struct.pack("<I", 0), record0.tobytes()]
    for k in range(scans):
        out.append(struct.pack("<I", k + 1 if prefix is None else prefix))
        out.append(values[k].tobytes())
    out.append(tail)
    return b"".join(out)


# (angular range, resolution, beams): 181, 361, 401 and 1440 beams.
FANS = [(180.0, 1.0, 181), (180.0, 0.5, 361), (100.0, 0.25, 401), (359.75, 0.25, 1440)]
UNITS = [16.0, 100.0, 1000.0]


def generated_values(beams, scans, seed):
    """Ranges with walls, no-return zeros, a no-echo pile at 8191 and a few negative values."""
    rng = np.random.default_rng(seed)
    v = rng.integers(30, 4000, size=(scans, beams), dtype=np.int64)
    v[rng.random((scans, beams)) < 0.05] = 0
    v[rng.random((scans, beams)) < 0.03] = 8191
    v[rng.random((scans, beams)) < 0.005] = -rng.integers(1, 500)
    return v.astype(np.int16)


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """name -> path of each fixture file: the example and the generated fans at every unit."""
    folder = tmp_path_factory.mktemp("scans")
    files = {}
    example = os.environ.get("SCANLIST_EXAMPLE", str(ROOT / "examples" / "freiburg-079.scan"))
    files["example"] = example
    for i, (fan, resolution, beams) in enumerate(FANS):
        for j, unit in enumerate(UNITS):
            scans = 7 if beams == 1440 else 23
            path = folder / f"fan{beams}-unit{int(unit)}.scan"
            path.write_bytes(scan_bytes(fan, resolution, unit, generated_values(beams, scans, 10 * i + j)))
            files[path.stem] = str(path)
    return files


def run(*args, stdin=None):
    return subprocess.run([str(a) for a in args], capture_output=True, input=stdin)
