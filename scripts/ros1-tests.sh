#!/usr/bin/env bash
# scantool's ROS 1 bags in Debian's ROS 1: every bag (uncompressed, bz2,
# lz4; with and without --cloud) of the bundled example and of a generated
# 1440-beam file through `rosbag info` and `rosbag check`, then
# tests/ros1/read_bags.py (python3-rosbag reads every message, ranges,
# definitions and MD5 sums, laser_geometry's projectLaser against /cloud,
# tf2 at every stamp); the --layouts files (tests/ros1/check_layouts.py);
# then RViz under Xvfb, started with the written
# .rviz while `rosbag play` plays the bag on a roscore of its own port: a
# screenshot (build-lin/artifacts/ros1-rviz.png) must hold at least 500
# pixels of the LaserScan display's colour. Installs the Debian packages
# it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
bash scripts/install-deps.sh build tool ros1

# Preset linux (build-lin), shared with scripts/client-tests.sh.
cmake --preset linux >/dev/null
cmake --build --preset linux --target scantool -j "$(nproc)" >/dev/null
scantool=$PWD/build-lin/scantool
artifacts=$PWD/build-lin/artifacts
mkdir -p "$artifacts"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 1440-beam file of unit 1000 (ranges to 32.767 m, some 0, some
# negative): the scan file's three floats, then records of a 4-byte
# prefix and the int16 values.
/usr/bin/python3 - "$work/gen.scan" <<'PY'
import struct, sys
import numpy as np
rng = np.random.default_rng(28)
values = rng.integers(-50, 32768, size=(81, 1440)).astype("<i2")
values[:, ::37] = 0
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<3f", 359.75, 0.25, 1000.0))
    for k, row in enumerate(values):
        f.write(struct.pack("<I", k) + row.tobytes())
PY

for input in examples/freiburg-079.scan "$work/gen.scan"; do
  name=$(basename "$input" .scan)
  bags=()
  for method in none bz2 lz4; do
    "$scantool" export "$input" -q -o "$work/$name-$method-plain.bag" --compression "$method"
    "$scantool" export "$input" -q -o "$work/$name-$method.bag" --compression "$method" --cloud
    bags+=("$work/$name-$method-plain.bag" "$work/$name-$method.bag")
  done
  for bag in "${bags[@]}"; do
    rosbag info "$bag" >/dev/null
    rosbag check "$bag" | grep -q "does not need any migrations" ||
      { echo "rosbag check refused $bag" >&2; exit 1; }
  done
  echo "rosbag info and check: ${#bags[@]} bags of $name accepted"
  /usr/bin/python3 tests/ros1/read_bags.py "$input" "${bags[@]}"
done

# RViz with the written layout while the bag plays (on a loop, so a
# scan is there whenever the screenshot is taken).
"$scantool" export examples/freiburg-079.scan -q -o "$work/run.bag" --cloud --layouts
/usr/bin/python3 tests/ros1/check_layouts.py "$work/run.rviz" "$work/run.foxglove.json"
cat > "$work/rviz.sh" <<'SH'
set -euo pipefail
cd "$1"
export ROS_MASTER_URI=http://127.0.0.1:$((20000 + RANDOM % 20000))
# Each node names itself by this address, not by the host's name, which
# a fresh machine or a chroot need not resolve to itself.
export ROS_IP=127.0.0.1
export ROS_HOME=$PWD/ros ROS_LOG_DIR=$PWD/ros/log
roscore -p "${ROS_MASTER_URI##*:}" >roscore.log 2>&1 &
core=$!
trap 'kill $core 2>/dev/null; wait $core 2>/dev/null || true' EXIT
online=0
for i in $(seq 120); do
  /usr/bin/python3 -c 'import rosgraph, sys; sys.exit(not rosgraph.is_master_online())' && { online=1; break; }
  sleep 0.5
done
[ "$online" = 1 ] || { echo "roscore did not start:" >&2; tail -n 20 roscore.log >&2; exit 1; }
rosbag play -q --loop run.bag >play.log 2>&1 &
play=$!
rviz -d run.rviz >rviz.log 2>&1 &
viz=$!
# Enough for RViz to start on a loaded machine and draw a scan: the
# screenshot is retaken until the scan shows, for up to two minutes.
count=0
for i in $(seq 24); do
  sleep 5
  xwd -root -silent >shot.xwd
  count=$(/usr/bin/python3 "$2/tests/ros1/screenshot.py" shot.xwd shot.png 255,0,255)
  [ "$count" -ge 500 ] && break
done
kill $viz $play 2>/dev/null || true
wait $viz $play 2>/dev/null || true
echo "$count" >count
SH
xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/rviz.sh" "$work" "$PWD"
cp "$work/shot.png" "$artifacts/ros1-rviz.png"
count=$(cat "$work/count")
echo "RViz: $count pixels of the LaserScan display's colour (screenshot: $artifacts/ros1-rviz.png)"
if [ "$count" -lt 500 ]; then
  tail -n 20 "$work/rviz.log" "$work/play.log" >&2 || true
  exit 1
fi
echo "ROS 1 tests: $((SECONDS - start)) s"
