#!/usr/bin/python3
"""The Python package's speed, each figure a ratio to a baseline measured in the same run.

    /usr/bin/python3 bench/python_speed.py [BUILD_DIR] [--mib N] [--big-mib N] [--runs N]

BUILD_DIR (default build) holds python/scanlist (the module) and scantool.
The input is the bundled example repeated to N MiB (default 100); the
memory figure maps a file of --big-mib MiB (default 1024) made the same way.
Prints a Markdown table; exit status 1 when a target is missed.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def best(function, runs):
    """The fastest of `runs` timed calls, in seconds."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def replicate(example, mib, out):
    """The example's header and records repeated until the file holds at least `mib` MiB."""
    data = example.read_bytes()
    beams = 361
    record = 4 + 2 * beams
    header, records = data[:12], data[12 + record:]
    whole = len(records) // record * record
    body = records[:whole]
    with open(out, "wb") as f:
        f.write(header + data[12:12 + record])
        written = 12 + record
        while written < mib << 20:
            f.write(body)
            written += len(body)


PEAK = """
import sys, scanlist
def status(key):
    for line in open('/proc/self/status'):
        if line.startswith(key + ':'):
            return int(line.split()[1]) << 10
before = status('VmHWM'), status('VmPeak')
rec = scanlist.open(sys.argv[1], mmap=True)
total = 0
for block in rec.iter_scans(chunk=4096):
    total += int(block.sum(dtype='int64'))
print(status('VmHWM') - before[0], status('VmPeak') - before[1])
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("--mib", type=int, default=100)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    os.environ["PYTHONPATH"] = str(build / "python")
    import numpy as np
    import pandas as pd
    import scanlist

    scantool = build / "scantool"
    rows = []
    missed = []

    def figure(name, mine, base, target, bigger_is_worse=True, note=""):
        ratio = mine / base
        ok = ratio <= target if bigger_is_worse else ratio >= target
        rows.append((name, f"{mine * 1e3:.1f} ms", f"{base * 1e3:.1f} ms", f"{ratio:.2f}",
                     ("<= " if bigger_is_worse else ">= ") + f"{target}", "yes" if ok else "NO", note))
        if not ok:
            missed.append(name)

    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        path = scratch / "input.scan"
        replicate(ROOT / "examples" / "freiburg-079.scan", args.mib, path)
        rec = scanlist.open(path)
        scans, beams, record = rec.scan_count, rec.point_count, rec.record_size

        def by_numpy():
            raw = np.fromfile(path, dtype="<i2")
            return raw[(12 + record) // 2:(12 + record) // 2 + scans * record // 2].reshape(scans, record // 2)[:, 2:]
        figure("open(path).ranges vs np.fromfile", best(lambda: scanlist.open(path).ranges, args.runs),
               best(by_numpy, args.runs), 1.2)

        angles = rec.angles()
        cos, sin = np.cos(angles), np.sin(angles)

        def numpy_points():
            r = rec.ranges / np.float64(rec.unit)
            out = np.empty((scans, beams, 2))
            out[..., 0] = r * cos
            out[..., 1] = r * sin
            none = rec.ranges == 0
            out[none] = np.nan
            return out
        differ = int(np.count_nonzero(rec.points().view(np.uint64) != numpy_points().view(np.uint64)))
        figure("points() vs numpy over the same angles", best(rec.points, args.runs), best(numpy_points, args.runs),
               1.0, note=f"numpy's (its SIMD sine and cosine) differ in {differ} of {scans * beams * 2} doubles")

        small = scanlist.open(path)
        start, stop = 0, min(scans, 20000)
        count = stop - start

        def frame_from_numpy():
            points = small.points(start, stop)
            ranges = small.ranges[start:stop]
            return pd.DataFrame({
                "scan": np.repeat(np.arange(start, stop, dtype=np.int64), beams),
                "beam": np.tile(np.arange(beams, dtype=np.int64), count),
                "angle_deg": np.tile(small.angles(degrees=True), count),
                "range": ranges.reshape(-1).astype(np.int64),
                "x": points[..., 0].reshape(-1), "y": points[..., 1].reshape(-1)}, copy=False)
        figure("to_pandas() vs pd.DataFrame of numpy arrays", best(lambda: small.to_pandas(start, stop), args.runs),
               best(frame_from_numpy, args.runs), 1.5, note=f"{count} scans; x, y rounded as the CSV")
        figure("to_pandas(decimals=17) vs the same", best(lambda: small.to_pandas(start, stop, decimals=17),
                                                          args.runs),
               best(frame_from_numpy, args.runs), 1.5, note="17 decimals")

        for format, flags in (("npy", []), ("csv", []), ("mcap", []), ("ply", [])):
            if format not in scanlist.export_formats():
                continue
            mine = scratch / ("mine." + format)
            theirs = scratch / ("theirs." + format)
            command = [str(scantool), "export", str(path), "-o", str(theirs), "-q"] + flags

            def by_scantool():
                subprocess.run(command, check=True)
            opened = scanlist.open(path)
            figure(f"export() {format} vs scantool export", best(lambda: opened.export(mine), args.runs),
                   best(by_scantool, args.runs), 1.05, note="of a Recording opened before")
            figure(f"open() and export() {format} vs the same", best(lambda: scanlist.open(path).export(mine),
                                                                    args.runs),
                   best(by_scantool, args.runs), 1.05, note="the load included, as in scantool")
            del opened
            if mine.read_bytes() != theirs.read_bytes():
                missed.append(f"export {format}: bytes differ")
            mine.unlink()
            theirs.unlink()
        del rec, small
        path.unlink()

        big = scratch / "big.scan"
        replicate(ROOT / "examples" / "freiburg-079.scan", args.big_mib, big)
        done = subprocess.run([sys.executable, "-c", PEAK, str(big)], check=True, capture_output=True, text=True)
        peak, mapped = (int(n) for n in done.stdout.split())
        ok = peak < 64 << 20
        rows.append((f"open(mmap=True) + iter_scans over {big.stat().st_size >> 20} MiB, peak RSS growth",
                     f"{peak / (1 << 20):.1f} MiB", "", "", "< 64 MiB", "yes" if ok else "NO", ""))
        if not ok:
            missed.append("mmap peak")
        # One window a block: the pass needs address space for a block, not the file.
        ok = mapped < 64 << 20
        rows.append(("the same, peak address-space growth", f"{mapped / (1 << 20):.1f} MiB", "", "", "< 64 MiB",
                     "yes" if ok else "NO", "what a ulimit -v counts"))
        if not ok:
            missed.append("mmap address space")

    print("| measure | scanlist | baseline | ratio | target | met | note |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    if missed:
        print("missed: " + ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
