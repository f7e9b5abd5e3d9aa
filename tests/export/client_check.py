#!/usr/bin/python3
"""Reads scantool's exports back with the libraries users read them with
and compares every value with scanlist's listings of the same file:

  CSV  pandas.read_csv         x, y texts equal the -pt listing's, range the
                               -rng listing's values, scan and beam numbers;
                               a no-return beam's x, y read as NaN
  NPY  numpy.load              ranges equal the -rng listing; --points
                               doubles print as the -pt listing's texts
                               (its rules computed in exact decimals here);
                               a no-return beam is NaN
  PLY  open3d.io.read_point_cloud  the vertices are the points of the beams
                               with a return, the very doubles of the NPY
  PCD  open3d.io.read_point_cloud  the same points as floats
  PCD  pcl_convert_pcd_ascii_binary (PCL) to ASCII: x y z as floats, and
                               the scan, beam and range fields exact

Then the no-return table: a raw 0, --max-range, the no-echo pile that
`scantool check` names, and --no-return zero, through CSV, NPY, PLY and
PCD; and --frame ros, whose angles and points are worked out here from
the MCAP's doubles (angle_min = -range / 2, angle_increment = resolution,
in radians with pi as 3.1415926) with a cosine and sine in exact decimals.

Usage: client_check.py SCANTOOL SCANLIST EXAMPLE.scan WORKDIR
Prints one line per check and "N passed, N failed" at the end.
"""
import math
import os
import random
import struct
import subprocess
import sys
from decimal import Decimal, ROUND_DOWN, ROUND_HALF_UP, getcontext

import numpy as np
import open3d as o3d
import pandas as pd

getcontext().prec = 800
scantool, scanlist, example, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)
passed = failed = 0


def check(what, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"  ok    {what}")
    else:
        failed += 1
        print(f"  FAIL  {what} {detail}")


def listing_fixed(v, d=3):
    """The listing's "%.3f": 17 significant digits (the 18th deciding), then
    d decimals, halves away from zero; no sign on a zero."""
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v == 0:
        return "0." + "0" * d
    m = Decimal(abs(v))
    e = m.adjusted()
    m = m.quantize(Decimal(1).scaleb(e - 17), rounding=ROUND_DOWN)
    m = m.quantize(Decimal(1).scaleb(e - 16), rounding=ROUND_HALF_UP)
    m = m.quantize(Decimal(1).scaleb(-(d + 1)), rounding=ROUND_DOWN)
    m = m.quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
    return ("-" if v < 0 else "") + f"{m:.{d}f}"


def decimal_sincos(x):
    """sin and cos of the double x, each correctly rounded to a double
    (Taylor series in 60-digit decimals; |x| < 7 here)."""
    saved = getcontext().prec
    getcontext().prec = 60
    d = Decimal(x)
    term, s, c, k = d, Decimal(0), Decimal(0), 1
    # sin: x - x^3/3! + ...; cos: 1 - x^2/2! + ...
    s_term, c_term = d, Decimal(1)
    for k in range(1, 120):
        s += s_term
        c += c_term
        s_term = -s_term * d * d / ((2 * k) * (2 * k + 1))
        c_term = -c_term * d * d / ((2 * k - 1) * (2 * k))
    getcontext().prec = saved
    return float(s), float(c)


def make_fixture(path, rng, res, unit, beams, scans, seed):
    r = random.Random(seed)
    with open(path, "wb") as f:
        f.write(struct.pack("<fff", rng, res, unit))
        for k in range(scans + 1):
            values = [0 if r.random() < 0.15 else r.randint(-50, 8191) for _ in range(beams)]
            f.write(struct.pack("<I", k) + struct.pack(f"<{beams}h", *values))


def run(args, status=0):
    """Runs a command; its status must be `status` (None: any)."""
    p = subprocess.run(args, capture_output=True)
    if status is not None and p.returncode != status:
        raise RuntimeError(f"{args}: status {p.returncode}: {p.stderr.decode(errors='replace')}")
    return p


def listings(scan):
    """scanlist's two listings: per scan, the range values and the "x,y" texts."""
    # In the work folder: the bundled example's own folder is left alone.
    listing = os.path.join(work, os.path.basename(scan))
    run([scanlist, scan, listing + ".rng", "-rng"], status=1)
    run([scanlist, scan, listing + ".pt", "-pt"], status=1)
    ranges = []
    points = []
    for name, out in ((".rng", ranges), (".pt", points)):
        lines = open(listing + name, "rb").read().decode().split("\r\n")
        for line in lines[4::2]:
            if name == ".rng":
                out.append([int(v) for v in line.split(",")[:-1]])
            else:
                # "(a,b),(c,d)," split on "),(": the first and last pieces
                # keep a bracket and a comma.
                out.append([item.strip("(),") for item in line.split("),(")] if line else [])
    return ranges, points


fixtures = [("example", example, 361)]
for rng, res, unit, beams in [(180, 1, 100, 181), (180, 0.5, 16, 361), (100, 0.25, 1000, 401),
                              (359.75, 0.25, 16, 1440)]:
    path = os.path.join(work, f"b{beams}-u{unit}.scan")
    make_fixture(path, rng, res, unit, beams, 40, beams)
    fixtures.append((f"{beams} beams, unit {unit}", path, beams))

for label, scan, beams in fixtures:
    print(f"== {label}")
    ranges, texts = listings(scan)
    S = len(ranges)
    R = np.array(ranges, dtype=np.int16)
    base = os.path.join(work, os.path.basename(scan))
    for ext in ("csv", "npy", "ply", "pcd"):
        run([scantool, "export", scan, "-o", f"{base}.{ext}", "--quiet"])
    run([scantool, "export", scan, "-o", f"{base}.points.npy", "--points"])
    nonzero = R != 0

    # CSV through pandas: the texts as written, and as numbers.
    csv = pd.read_csv(f"{base}.csv", dtype={"x": str, "y": str})
    check("CSV: columns scan,beam,angle_deg,range,x,y",
          list(csv.columns) == ["scan", "beam", "angle_deg", "range", "x", "y"])
    check("CSV: one row per beam", len(csv) == S * beams)
    check("CSV: scan and beam numbers",
          (csv["scan"].to_numpy() == np.repeat(np.arange(S), beams)).all()
          and (csv["beam"].to_numpy() == np.tile(np.arange(beams), S)).all())
    check("CSV: range equals the -rng listing", (csv["range"].to_numpy() == R.reshape(-1)).all())
    flat = [t for scan_texts in texts for t in scan_texts]
    zero_flat = (R == 0).reshape(-1)
    xy = (csv["x"].fillna("") + "," + csv["y"].fillna("")).tolist()
    expected = ["," if z else t for t, z in zip(flat, zero_flat)]
    check("CSV: x,y texts equal the -pt listing's, empty for a raw 0", xy == expected,
          next((f"row {i}: {a} vs {b}" for i, (a, b) in enumerate(zip(xy, expected)) if a != b), ""))
    numeric = pd.read_csv(f"{base}.csv")
    check("CSV: pandas reads x and y as floats, NaN exactly for no return",
          numeric["x"].dtype == np.float64 and numeric["y"].dtype == np.float64
          and (numeric["x"].isna().to_numpy() == zero_flat).all()
          and (numeric["y"].isna().to_numpy() == zero_flat).all())
    run([scantool, "export", scan, "-o", f"{base}.zero.csv", "--no-return", "zero"])
    zero_csv = pd.read_csv(f"{base}.zero.csv", dtype={"x": str, "y": str})
    check("CSV --no-return zero: every x,y text equals the -pt listing's",
          (zero_csv["x"] + "," + zero_csv["y"]).tolist() == flat)

    # NPY through numpy.
    a = np.load(f"{base}.npy")
    check("NPY: int16 ranges, shape (scans, beams), equal the -rng listing",
          a.dtype == np.dtype("<i2") and a.shape == (S, beams) and (a == R).all())
    p = np.load(f"{base}.points.npy")
    check("NPY --points: float64, shape (scans, beams, 2)",
          p.dtype == np.dtype("<f8") and p.shape == (S, beams, 2))
    check("NPY --points: NaN exactly for no return",
          (np.isnan(p).any(axis=2) == ~nonzero).all() and np.isnan(p[~nonzero]).all())
    run([scantool, "export", scan, "-o", f"{base}.points0.npy", "--points", "--no-return", "zero"])
    p0 = np.load(f"{base}.points0.npy")
    formatted = [f"{listing_fixed(x)},{listing_fixed(y)}" for x, y in p0.reshape(-1, 2).tolist()]
    check("NPY --points --no-return zero: each double prints as the -pt listing's text", formatted == flat,
          next((f"beam {i}: {a} vs {b}" for i, (a, b) in enumerate(zip(formatted, flat)) if a != b), ""))
    check("NPY --points: the returns are those doubles", (p[nonzero] == p0[nonzero]).all())
    kept = p[nonzero]  # (points with a return, 2), scan by scan

    # PLY and PCD through Open3D.
    ply = np.asarray(o3d.io.read_point_cloud(f"{base}.ply").points)
    check("PLY (Open3D): one vertex per beam with a return", ply.shape == (int(nonzero.sum()), 3))
    check("PLY (Open3D): x, y the NPY's doubles exactly, z 0",
          ply.shape[0] == kept.shape[0] and (ply[:, :2] == kept).all() and (ply[:, 2] == 0).all())
    pcd = np.asarray(o3d.io.read_point_cloud(f"{base}.pcd").points)
    as_float = kept.astype(np.float32).astype(np.float64)
    check("PCD (Open3D): x, y the points as floats, z 0",
          pcd.shape == (kept.shape[0], 3) and (pcd[:, :2] == as_float).all() and (pcd[:, 2] == 0).all())
    texts_kept = np.array([[float(v) for v in t.split(",")] for t, k in zip(flat, nonzero.reshape(-1)) if k])
    check("PCD (Open3D): within the listing's last decimal of its points",
          pcd.shape[0] == texts_kept.shape[0]
          and (np.abs(pcd[:, :2] - texts_kept) <= 0.0005 + 1e-6 * np.abs(texts_kept)).all())

    # PCD through PCL's own converter, read back as ASCII.
    ascii_path = f"{base}.ascii.pcd"
    run(["pcl_convert_pcd_ascii_binary", f"{base}.pcd", ascii_path, "0", "9"])
    lines = open(ascii_path).read().splitlines()
    data = lines[lines.index("DATA ascii") + 1:]
    rows = np.array([[float(v) for v in line.split()] for line in data])
    scans_beams = np.argwhere(nonzero)
    check("PCD (PCL): one point per beam with a return", rows.shape == (kept.shape[0], 6))
    check("PCD (PCL): scan, beam and range fields",
          rows.shape[0] == kept.shape[0] and (rows[:, 3] == scans_beams[:, 0]).all()
          and (rows[:, 4] == scans_beams[:, 1]).all() and (rows[:, 5] == R[nonzero]).all())
    check("PCD (PCL): x, y, z as floats",
          rows.shape[0] == kept.shape[0]
          and (rows[:, :2].astype(np.float32) == kept.astype(np.float32)).all() and (rows[:, 2] == 0).all())

    # Filters: --skip-zero for CSV, --keep-zero for the clouds.
    run([scantool, "export", scan, "-o", f"{base}.skip.csv", "--skip-zero"])
    skipped = pd.read_csv(f"{base}.skip.csv")
    check("CSV --skip-zero: only the beams with a return", len(skipped) == int(nonzero.sum())
          and (skipped["range"] != 0).all())
    run([scantool, "export", scan, "-o", f"{base}.all.ply", "--keep-zero"])
    all_points = np.asarray(o3d.io.read_point_cloud(f"{base}.all.ply").points)
    check("PLY --keep-zero (Open3D): every beam, no return as NaN",
          all_points.shape == (S * beams, 3)
          and (np.isnan(all_points[:, 0]) == ~nonzero.reshape(-1)).all())
    run([scantool, "export", scan, "-o", f"{base}.all0.pcd", "--keep-no-return", "--no-return", "zero"])
    all0 = np.asarray(o3d.io.read_point_cloud(f"{base}.all0.pcd").points)
    check("PCD --keep-no-return --no-return zero (Open3D): every beam, no return at the origin",
          all0.shape == (S * beams, 3) and (all0[~nonzero.reshape(-1)] == 0).all())

    # The no-return table: each rule through every format. `none` marks
    # the beams that are no return, `cut` the --max-range given.
    status = run([scantool, "check", scan], status=None)
    named = None
    for word in status.stdout.decode().split("--max-range ")[1:]:
        named = int(word.split()[0])
    if label == "example":
        check("check names --max-range 8191 for the example's no-echo pile",
              status.returncode == 0 and named == 8191, status.stdout.decode())
    table = [("a raw 0", [], None), ("--max-range 4000", ["--max-range", "4000"], 4000)]
    if named is not None:
        table.append(("the no-echo pile, --max-range %d" % named, ["--max-range", str(named)], named))
    for what, options, cut in table:
        none = (R == 0) if cut is None else ((R == 0) | (R >= cut))
        flat_none = none.reshape(-1)
        out = f"{base}.t"
        for ext in ("csv", "ply", "pcd"):
            run([scantool, "export", scan, "-o", f"{out}.{ext}"] + options)
        run([scantool, "export", scan, "-o", f"{out}.npy"] + options)
        run([scantool, "export", scan, "-o", f"{out}.points.npy", "--points"] + options)
        run([scantool, "export", scan, "-o", f"{out}.zero.csv", "--no-return", "zero"] + options)
        c = pd.read_csv(f"{out}.csv")
        check(f"table, {what}: CSV range raw, x and y NaN exactly for no return",
              (c["range"].to_numpy() == R.reshape(-1)).all()
              and (c["x"].isna().to_numpy() == flat_none).all() and (c["y"].isna().to_numpy() == flat_none).all())
        z = pd.read_csv(f"{base}.t.zero.csv", dtype={"x": str, "y": str})
        want = ["0.000,0.000" if n and r != 0 else t for t, n, r in zip(flat, flat_none, R.reshape(-1))]
        check(f"table, {what}: CSV --no-return zero, the listing's zeros",
              (z["x"] + "," + z["y"]).tolist() == want)
        a = np.load(f"{out}.npy")
        check(f"table, {what}: NPY ranges, no return written 0", (a == np.where(none, 0, R)).all())
        q = np.load(f"{out}.points.npy")
        check(f"table, {what}: NPY --points NaN exactly for no return, else the doubles",
              (np.isnan(q).any(axis=2) == none).all() and (q[~none] == p0[~none]).all())
        ply_t = np.asarray(o3d.io.read_point_cloud(f"{out}.ply").points)
        pcd_t = np.asarray(o3d.io.read_point_cloud(f"{out}.pcd").points)
        check(f"table, {what}: PLY and PCD (Open3D) hold the returns only",
              ply_t.shape == (int((~none).sum()), 3) and (ply_t[:, :2] == p0[~none]).all()
              and pcd_t.shape == ply_t.shape
              and (pcd_t[:, :2] == p0[~none].astype(np.float32).astype(np.float64)).all())

    # --frame ros: the MCAP's angles. Beam i at angle_min + i * step in
    # the doubles the MCAP rounds to float; the point r (cos, sin) of it.
    rng_f, res_f, unit_f = struct.unpack("<fff", open(scan, "rb").read(12))
    step = res_f * 0.017453292222222222
    angle_min = -rng_f * 0.008726646111111111
    sincos = [decimal_sincos(i * step + angle_min) for i in range(beams)]
    cos_t = np.array([c for _, c in sincos])
    sin_t = np.array([s for s, _ in sincos])
    with np.errstate(divide="ignore", invalid="ignore"):
        r_m = R.astype(np.float64) / np.float64(unit_f)
    ros_xy = np.stack([r_m * cos_t, r_m * sin_t], axis=2)
    run([scantool, "export", scan, "-o", f"{base}.ros.points.npy", "--points", "--frame", "ros"])
    run([scantool, "export", scan, "-o", f"{base}.ros.csv", "--frame", "ros"])
    run([scantool, "export", scan, "-o", f"{base}.ros.ply", "--frame", "ros"])
    run([scantool, "export", scan, "-o", f"{base}.ros.pcd", "--frame", "ros"])
    q = np.load(f"{base}.ros.points.npy")
    check("--frame ros: NPY points are r (cos, sin) of the MCAP's angles, exactly",
          (q[nonzero] == ros_xy[nonzero]).all() and np.isnan(q[~nonzero]).all())
    check("--frame ros: the listing's point (x, y) turned a quarter: (y, -x) within 2.7e-8 of r (pi against 3.1415926)",
          (np.abs(q[nonzero][:, 0] - p0[nonzero][:, 1]) <= 2.7e-8 * np.abs(r_m[nonzero]) + 1e-300).all()
          and (np.abs(q[nonzero][:, 1] + p0[nonzero][:, 0]) <= 2.7e-8 * np.abs(r_m[nonzero]) + 1e-300).all())
    rc = pd.read_csv(f"{base}.ros.csv", dtype={"x": str, "y": str})
    ros_texts = [f"{listing_fixed(x)},{listing_fixed(y)}" for x, y in ros_xy.reshape(-1, 2).tolist()]
    check("--frame ros: CSV x,y texts are those points by the listing's rules",
          [t for t, n in zip((rc["x"].fillna("") + "," + rc["y"].fillna("")).tolist(), zero_flat) if not n]
          == [t for t, n in zip(ros_texts, zero_flat) if not n])
    angles = pd.read_csv(f"{base}.ros.csv")["angle_deg"].to_numpy()[:beams]
    listing_angles = numeric["angle_deg"].to_numpy()[:beams]
    check("--frame ros: CSV angle_deg is i * resolution - range / 2, the listing's less 90",
          (angles == np.arange(beams) * np.float64(res_f) - np.float64(rng_f) / 2).all()
          and (np.abs(angles - (listing_angles - 90)) <= 1e-9).all()
          and abs(angles[0] - np.degrees(angle_min) * np.pi / 3.1415926) <= 1e-9)
    ply_r = np.asarray(o3d.io.read_point_cloud(f"{base}.ros.ply").points)
    pcd_r = np.asarray(o3d.io.read_point_cloud(f"{base}.ros.pcd").points)
    check("--frame ros: PLY and PCD (Open3D) hold those points",
          (ply_r[:, :2] == ros_xy[nonzero]).all()
          and (pcd_r[:, :2] == ros_xy[nonzero].astype(np.float32).astype(np.float64)).all())

print(f"client-tests: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
