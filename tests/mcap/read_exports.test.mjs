// scantool's MCAP exports read back by the reference readers: @mcap/core's
// indexed and streaming readers (with @mcap/nodejs for the file and
// @mcap/support for zstd and LZ4), every message decoded with the file's
// own schema by @foxglove/rosmsg and @foxglove/rosmsg2-serialization, and
// every field compared with what the scan file itself says, read here from
// its bytes.
//
// The exporter: SCANTOOL=path (scantool export FILE -o OUT ...) or
// MCAP_EXPORT_DRIVER=path (the core's test driver, FILE OUT ...).
// Run: node --test tests/mcap/
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { open } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { FileHandleReadable } from "@mcap/nodejs";
import { loadDecompressHandlers } from "@mcap/support";
import { parse } from "@foxglove/rosmsg";
import { MessageReader } from "@foxglove/rosmsg2-serialization";
import { crc32 } from "@foxglove/crc";

const here = dirname(fileURLToPath(import.meta.url));
const example = join(here, "..", "..", "examples", "freiburg-079.scan");
const scantool = process.env.SCANTOOL;
const driver = process.env.MCAP_EXPORT_DRIVER;
if (!scantool && !driver) throw new Error("set SCANTOOL or MCAP_EXPORT_DRIVER to the exporter");

const work = mkdtempSync(join(tmpdir(), "mcap-readers-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));
const decompressHandlers = await loadDecompressHandlers();

// Degrees to radians as the listing has them: pi taken as 3.1415926.
const degreeFactor = 3.1415926 / 180;

// --- Scan files, written and read here --------------------------------------

// A deterministic generator (xorshift32), so every run tests the same bytes.
function generator(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s;
  };
}

// A scan file: header, record 0, `scans` records, optionally a last record
// cut short by `cut` bytes (at most 12: still a scan, padded with zeros).
function makeScanFile(path, { range, resolution, unit, beams, scans, cut = 0, seed }) {
  const next = generator(seed);
  const record = 4 + 2 * beams;
  const size = 12 + record * (scans + 1) - cut;
  const bytes = Buffer.alloc(size);
  bytes.writeFloatLE(range, 0);
  bytes.writeFloatLE(resolution, 4);
  bytes.writeFloatLE(unit, 8);
  for (let at = 12; at + 1 < size; at += 2) {
    const pick = next() % 20;
    // Mostly plausible ranges; now and then no return, the extremes, negatives.
    const value =
      pick === 0 ? 0 : pick === 1 ? 32767 : pick === 2 ? -(next() % 32768) : next() % 8000;
    bytes.writeInt16LE(value, at);
  }
  writeFileSync(path, bytes);
}

// The scans as docs/formats.md defines them, from the bytes alone.
function readScanFile(path) {
  const b = readFileSync(path);
  const range = b.readFloatLE(0);
  const resolution = b.readFloatLE(4);
  const unit = b.readFloatLE(8);
  const beams = Math.trunc(range / resolution + 1) & 0xffff;
  const record = 4 + 2 * beams;
  const slots = Math.max(0, Math.floor(b.length / record) - 1);
  const start = 12 + record;
  const loaded = Math.min(slots * record, Math.max(0, b.length - start));
  const byte = (at) => (at < start + loaded ? b[at] : 0);
  const scans = [];
  for (let at = start; at < start + loaded; at += record) {
    const values = new Int16Array(beams);
    for (let i = 0; i < beams; i++) {
      const v = at + 4 + 2 * i;
      values[i] = (byte(v) | (byte(v + 1) << 8)) << 16 >> 16;
    }
    scans.push(values);
  }
  return { range, resolution, unit, beams, scans };
}

// --- The export and the expected messages -----------------------------------

// Options the driver has and scantool has not: how chunks are built.
const driverOnly = new Set(["threads", "chunk-bytes"]);

function exportMcap(input, output, options) {
  const args = [];
  for (const [name, value] of Object.entries(options))
    if (value === true) args.push(`--${name}`);
    else args.push(`--${name}`, String(value));
  const useDriver = !scantool || Object.keys(options).some((name) => driverOnly.has(name));
  const run = useDriver
    ? spawnSync(driver, [input, output, ...args], { encoding: "utf8" })
    : spawnSync(scantool, ["export", input, "-o", output, "--quiet", ...args], { encoding: "utf8" });
  assert.equal(run.status, 0, `export failed: ${run.stderr}`);
  return run;
}

// Seconds text to nanoseconds, exactly (digits and an optional fraction).
function nanosecondsOf(text) {
  const [whole, fraction = ""] = text.split(".");
  const digits = (fraction + "0000000000").slice(0, 10);
  let ns = BigInt(whole || "0") * 1000000000n + BigInt(digits.slice(0, 9));
  if (Number(digits[9]) >= 5) ns += 1n;
  return ns;
}

function expectedTime(n, rate, start) {
  // n * 10^9 / rate in double precision, to the nearest nanosecond.
  return start + BigInt(Math.round((n * 1e9) / rate));
}

// The QoS of /scan as rosbag2_transport's qos.cpp writes a profile:
// reliable (1), volatile (2), keep last (1) 10, durations unspecified.
const scanQos =
  "- history: 1\n  depth: 10\n  reliability: 1\n  durability: 2\n" +
  "  deadline:\n    sec: 0\n    nsec: 0\n  lifespan:\n    sec: 0\n    nsec: 0\n" +
  "  liveliness: 1\n  liveliness_lease_duration:\n    sec: 0\n    nsec: 0\n" +
  "  avoid_ros_namespace_conventions: false";

// /tf_static's: reliable (1), transient local (1), keep last (1) 1.
const tfStaticQos = scanQos.replace("depth: 10", "depth: 1").replace("durability: 2", "durability: 1");

// tf2's Quaternion::setRPY, in doubles (the writer's half-angle sines and
// cosines are correctly rounded; Math's may differ in the last place).
function rpyQuaternion(roll, pitch, yaw) {
  const [sr, cr] = [Math.sin(roll / 2), Math.cos(roll / 2)];
  const [sp, cp] = [Math.sin(pitch / 2), Math.cos(pitch / 2)];
  const [sy, cy] = [Math.sin(yaw / 2), Math.cos(yaw / 2)];
  return {
    x: sr * cp * cy - cr * sp * sy,
    y: cr * sp * cy + sr * cp * sy,
    z: cr * cp * sy - sr * sp * cy,
    w: cr * cp * cy + sr * sp * sy,
  };
}

function sameFloat(actual, expected) {
  return Object.is(actual, expected) || (Number.isNaN(actual) && Number.isNaN(expected));
}

// How many float32 values lie between two finite ones (0 and -0 apart by 0).
const f32 = new Float32Array(1);
const f32Bits = new Int32Array(f32.buffer);
function orderedBits(value) {
  f32[0] = value;
  const bits = f32Bits[0];
  return bits < 0 ? -(bits & 0x7fffffff) : bits;
}
function floatSteps(a, b) {
  return Math.abs(orderedBits(a) - orderedBits(b));
}

// What laser_geometry's projectLaser makes of a decoded LaserScan, computed
// here as it computes it: beam i's angle the double angle_min + i *
// angle_increment of the message's floats, a point for each range with
// range_min <= r < range_max, x and y the doubles r cos, r sin rounded to
// float32 (Math's cosine is not always the correctly rounded one: the
// caller allows one float32 step).
function projectLaser(scan) {
  const points = [];
  for (let i = 0; i < scan.ranges.length; i++) {
    const r = scan.ranges[i];
    if (!(r < scan.range_max && r >= scan.range_min)) continue;
    const angle = scan.angle_min + i * scan.angle_increment;
    points.push({ x: Math.fround(r * Math.cos(angle)), y: Math.fround(r * Math.sin(angle)), index: i });
  }
  return points;
}

// The fields laser_geometry gives a cloud: FLOAT32 (7) x, y, z, INT32 (5) index.
const cloudFields = [
  { name: "x", offset: 0, datatype: 7, count: 1 },
  { name: "y", offset: 4, datatype: 7, count: 1 },
  { name: "z", offset: 8, datatype: 7, count: 1 },
  { name: "index", offset: 12, datatype: 5, count: 1 },
];

// Everything one export must satisfy.
async function checkExport(path, scanFile, options) {
  const file = readScanFile(scanFile);
  const rate = options.rate ?? 10;
  // Without --start-time scan 0 is at 2000-01-01T00:00:00Z.
  const start = nanosecondsOf(String(options["start-time"] ?? "946684800"));
  const frameId = options["frame-id"] ?? "laser";
  const topic = options.topic ?? "/scan";
  const maxRange = options["max-range"] ?? 32768;
  const first = options.from ?? 0;
  const last = Math.min(options.to ?? file.scans.length - 1, file.scans.length - 1);
  const count = Math.max(0, last - first + 1);
  const compression = options.compression ?? "zstd";
  // --stamps FILE: scan first + k at the file's k-th time, read here.
  const given = options.stamps
    ? readFileSync(options.stamps, "utf8").split("\n").filter((line) => line !== "").map(nanosecondsOf)
    : null;
  const timeOf = (n) => (given ? given[n - first] : expectedTime(n, rate, start));

  // The indexed reader: the summary (its CRC checked on opening), then
  // every message through the chunk indexes, chunk CRCs checked.
  const handle = await open(path);
  const indexed = await McapIndexedReader.Initialize({
    readable: new FileHandleReadable(handle),
    decompressHandlers,
  });
  assert.equal(indexed.header.profile, "ros2");
  assert.match(indexed.header.library, /^scantool/);
  const tf = !options["no-tf"];
  const cloud = !!options.cloud;
  const channels = 1 + (tf ? 1 : 0) + (cloud ? 1 : 0);
  assert.equal(indexed.schemasById.size, channels);
  assert.equal(indexed.channelsById.size, channels);
  const channel = [...indexed.channelsById.values()].find((c) => c.topic === topic);
  assert.ok(channel, `no channel ${topic}`);
  const schema = indexed.schemasById.get(channel.schemaId);
  assert.equal(schema.name, "sensor_msgs/msg/LaserScan");
  assert.equal(schema.encoding, "ros2msg");
  assert.equal(channel.topic, topic);
  assert.equal(channel.messageEncoding, "cdr");
  // The ros2 profile's one required channel entry: the QoS offered, in
  // the form rosbag2 records it (all nine keys, integers).
  assert.deepEqual([...channel.metadata], [["offered_qos_profiles", scanQos]]);
  assert.equal(channel.schemaId, schema.id);
  const reader = new MessageReader(parse(new TextDecoder().decode(schema.data), { ros2: true }));

  const stats = indexed.statistics;
  assert.equal(stats.messageCount, BigInt(count * (cloud ? 2 : 1) + (tf ? 1 : 0)));
  assert.equal(stats.channelMessageCounts.get(channel.id), BigInt(count));
  assert.equal(stats.chunkCount, indexed.chunkIndexes.length);
  if (count > 0) {
    assert.equal(stats.messageStartTime, timeOf(first));
    assert.equal(stats.messageEndTime, timeOf(last));
  }

  const angleMin = Math.fround(-file.range * (degreeFactor / 2));
  const step = file.resolution * degreeFactor;
  const scans = new Map(); // decoded, by scan number, for their clouds
  const checkMessage = (message, n) => {
    const time = timeOf(n);
    assert.equal(message.logTime, time, `scan ${n}: log time`);
    assert.equal(message.publishTime, time);
    assert.equal(message.sequence, n);
    const scan = reader.readMessage(message.data);
    assert.equal(BigInt(scan.header.stamp.sec) * 1000000000n + BigInt(scan.header.stamp.nanosec), time);
    assert.ok(scan.header.stamp.nanosec < 1e9);
    assert.equal(scan.header.frame_id, frameId);
    assert.ok(sameFloat(scan.angle_min, angleMin), `angle_min ${scan.angle_min}`);
    assert.ok(sameFloat(scan.angle_increment, Math.fround(step)));
    assert.ok(sameFloat(scan.angle_max, Math.fround(-file.range * (degreeFactor / 2) + (file.beams - 1) * step)));
    assert.equal(scan.time_increment, 0);
    assert.ok(sameFloat(scan.scan_time, Math.fround(1 / rate)));
    assert.ok(sameFloat(scan.range_min, Math.fround(1 / file.unit)));
    assert.ok(sameFloat(scan.range_max, Math.fround(32767 / file.unit)));
    assert.equal(scan.intensities.length, 0);
    assert.equal(scan.ranges.length, file.beams);
    const raw = file.scans[n];
    for (let i = 0; i < file.beams; i++) {
      const expected = raw[i] === 0 || raw[i] >= maxRange ? Infinity : Math.fround(raw[i] / file.unit);
      if (!sameFloat(scan.ranges[i], expected))
        assert.fail(`scan ${n} beam ${i}: raw ${raw[i]} read as ${scan.ranges[i]}, expected ${expected}`);
    }
    if (cloud) scans.set(n, scan);
  };

  // /cloud: beside each scan, with its times and number, laser_geometry's
  // points of the decoded scan: each within one float32 step of this
  // file's own projection, nearly all bit for bit.
  let cloudChannel, cloudReader;
  const points = { total: 0, exact: 0 };
  const checkCloud = (message) => {
    assert.equal(message.channelId, cloudChannel.id);
    const n = message.sequence;
    const scan = scans.get(n);
    assert.ok(scan, `a cloud of scan ${n} before or without its scan`);
    assert.equal(message.logTime, timeOf(n));
    assert.equal(message.publishTime, message.logTime);
    const c = cloudReader.readMessage(message.data);
    assert.deepEqual(c.header, scan.header);
    const expected = projectLaser(scan);
    assert.equal(c.height, 1);
    assert.equal(c.width, expected.length, `scan ${n}: points`);
    assert.deepEqual(c.fields, cloudFields);
    assert.equal(c.is_bigendian, false);
    assert.equal(c.point_step, 16);
    assert.equal(c.row_step, 16 * expected.length);
    assert.equal(c.data.length, c.row_step);
    assert.equal(c.is_dense, false);
    const view = new DataView(c.data.buffer, c.data.byteOffset, c.data.byteLength);
    expected.forEach((p, k) => {
      const [x, y, z, index] = [0, 4, 8].map((o) => view.getFloat32(16 * k + o, true)).concat(view.getInt32(16 * k + 12, true));
      assert.equal(index, p.index, `scan ${n} point ${k}: index`);
      assert.ok(Object.is(z, 0), `scan ${n} point ${k}: z ${z}`);
      for (const [got, want] of [[x, p.x], [y, p.y]]) {
        const steps = floatSteps(got, want);
        if (steps > 1) assert.fail(`scan ${n} beam ${p.index}: ${got}, expected ${want} (${steps} float32 steps)`);
        points.exact += steps === 0 ? 1 : 0;
        points.total++;
      }
    });
  };
  // The channel of `topic`, its schema's type, its QoS and count checked,
  // and a reader of its messages.
  const channelOf = (name, type, qos, messages) => {
    const found = [...indexed.channelsById.values()].find((c) => c.topic === name);
    assert.ok(found, `no ${name} channel`);
    const s = indexed.schemasById.get(found.schemaId);
    assert.equal(s.name, type);
    assert.equal(s.encoding, "ros2msg");
    assert.equal(found.messageEncoding, "cdr");
    assert.deepEqual([...found.metadata], [["offered_qos_profiles", qos]]);
    assert.equal(stats.channelMessageCounts.get(found.id), BigInt(messages));
    return [found, new MessageReader(parse(new TextDecoder().decode(s.data), { ros2: true }))];
  };
  if (cloud)
    [cloudChannel, cloudReader] = channelOf(options["cloud-topic"] ?? "/cloud", "sensor_msgs/msg/PointCloud2", scanQos, count);

  // /tf_static: the one transform, parent to the laser, stamped as the
  // run's first scan and offered transient local, depth 1.
  let tfChannel;
  const checkTf = (message) => {
    assert.equal(message.channelId, tfChannel.id);
    assert.equal(message.logTime, timeOf(first));
    assert.equal(message.publishTime, message.logTime);
    const m = tfReader.readMessage(message.data);
    assert.equal(m.transforms.length, 1);
    const t = m.transforms[0];
    assert.equal(BigInt(t.header.stamp.sec) * 1000000000n + BigInt(t.header.stamp.nanosec), message.logTime);
    assert.equal(t.header.frame_id, options["parent-frame"] ?? "base_link");
    assert.equal(t.child_frame_id, frameId);
    const pose = (options["laser-pose"] ?? "0,0,0,0,0,0").split(",").map(Number);
    assert.deepEqual([t.transform.translation.x, t.transform.translation.y, t.transform.translation.z], pose.slice(0, 3));
    const q = rpyQuaternion(pose[3], pose[4], pose[5]);
    const r = t.transform.rotation;
    for (const [got, want] of [[r.x, q.x], [r.y, q.y], [r.z, q.z], [r.w, q.w]])
      assert.ok(Math.abs(got - want) <= 4e-16, `rotation ${got}, expected about ${want}`);
    assert.ok(Math.abs(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w - 1) < 1e-15);
  };
  let tfReader;
  if (tf) {
    [tfChannel, tfReader] = channelOf("/tf_static", "tf2_msgs/msg/TFMessage", tfStaticQos, 1);
    let seen = 0;
    for await (const message of indexed.readMessages({ topics: ["/tf_static"], validateCrcs: true })) {
      checkTf(message);
      ++seen;
    }
    assert.equal(seen, 1);
  }

  let n = first;
  for await (const message of indexed.readMessages({ topics: [topic], validateCrcs: true })) checkMessage(message, n++);
  assert.equal(n - first, count);
  if (cloud) {
    let clouds = 0;
    for await (const message of indexed.readMessages({ topics: [cloudChannel.topic], validateCrcs: true })) {
      assert.equal(message.sequence, first + clouds++);
      checkCloud(message);
    }
    assert.equal(clouds, count);
  }

  // The chunk indexes against the chunks they point at and their messages.
  const bytes = readFileSync(path);
  let previousEnd = -1n;
  for (const index of indexed.chunkIndexes) {
    assert.equal(bytes[Number(index.chunkStartOffset)], 0x06, "a chunk index points at no chunk");
    assert.equal(bytes.readBigUInt64LE(Number(index.chunkStartOffset) + 1), index.chunkLength - 9n);
    // The transform's chunk of its own (stored as it is) comes first.
    if (tf && index.messageIndexOffsets.has(tfChannel.id)) {
      assert.equal(index, indexed.chunkIndexes[0]);
      assert.equal(index.compression, "");
      continue;
    }
    assert.equal(index.compression, compression === "none" ? "" : compression);
    assert.ok(index.messageStartTime > previousEnd);
    previousEnd = index.messageEndTime;
    const inChunk = [];
    for await (const m of indexed.readMessages({ startTime: index.messageStartTime, endTime: index.messageEndTime }))
      inChunk.push(m.logTime);
    assert.equal(inChunk[0], index.messageStartTime);
    assert.equal(inChunk[inChunk.length - 1], index.messageEndTime);
  }
  await handle.close();

  // The streaming reader over the whole file: every record in order, chunk
  // CRCs checked; the chunks' time bounds against their messages, and the
  // data section's CRC computed here.
  const stream = new McapStreamReader({ decompressHandlers, validateCrcs: true, includeChunks: true });
  stream.append(bytes);
  let chunk;
  const chunkBounds = [];
  let dataEnd;
  n = first;
  for (let record; (record = stream.nextRecord()); ) {
    if (record.type === "Chunk") {
      chunk = { start: record.messageStartTime, end: record.messageEndTime, times: [] };
      chunkBounds.push(chunk);
    } else if (record.type === "Message") {
      chunk.times.push(record.logTime);
      if (tf && record.channelId === tfChannel.id) checkTf(record);
      else if (cloud && record.channelId === cloudChannel.id) {
        assert.equal(record.sequence, n - 1, "a cloud not right after its scan");
        checkCloud(record);
      } else checkMessage(record, n++);
    } else if (record.type === "DataEnd") {
      dataEnd = record;
    }
  }
  assert.ok(stream.done(), "the streaming reader did not reach the footer");
  assert.equal(n - first, count);
  assert.equal(chunkBounds.length, indexed.chunkIndexes.length);
  for (const c of chunkBounds) {
    assert.equal(c.start, c.times[0]);
    assert.equal(c.end, c.times[c.times.length - 1]);
  }
  const dataEndOffset = Number(indexed.footer.summaryStart) - 13;
  assert.equal(bytes[dataEndOffset], 0x0f);
  assert.equal(dataEnd.dataSectionCrc, crc32(bytes.subarray(0, dataEndOffset)));
  if (cloud && points.total > 0)
    assert.ok(points.exact >= 0.999 * points.total, `only ${points.exact} of ${points.total} coordinates bit for bit`);
  return count;
}

// --- The cases ------------------------------------------------------------------

const generated = [
  { name: "181 beams", range: 180, resolution: 1, unit: 100, beams: 181, scans: 900, seed: 181 },
  { name: "361 beams", range: 180, resolution: 0.5, unit: 100, beams: 361, scans: 700, cut: 6, seed: 361 },
  { name: "401 beams", range: 100, resolution: 0.25, unit: 1000, beams: 401, scans: 600, seed: 401 },
  { name: "1440 beams", range: 359.75, resolution: 0.25, unit: 50, beams: 1440, scans: 400, cut: 11, seed: 1440 },
];
for (const g of generated) {
  g.path = join(work, `${g.beams}.scan`);
  makeScanFile(g.path, g);
}
const inputs = [{ name: "bundled example", path: example }, ...generated];

for (const input of inputs) {
  for (const compression of ["none", "zstd", "lz4"]) {
    test(`${input.name}, ${compression}: every scan read back by the reference readers`, async () => {
      const out = join(work, `${input.name.replace(/ /g, "-")}-${compression}.mcap`);
      const options = { compression };
      exportMcap(input.path, out, options);
      const count = await checkExport(out, input.path, options);
      assert.equal(count, readScanFile(input.path).scans.length);
    });
  }
}

// Each level the methods take at their ends and between; the default
// levels are the cases above. The bundled example and the 1440-beam file
// (its chunks of 180 messages, the last one shorter).
for (const input of [inputs[0], generated[3]]) {
  for (const [compression, level] of [["zstd", 1], ["zstd", 9], ["zstd", 19], ["lz4", 2], ["lz4", 3], ["lz4", 12]]) {
    test(`${input.name}, ${compression} level ${level}: every scan read back by the reference readers`, async () => {
      const out = join(work, `${input.name.replace(/ /g, "-")}-${compression}-${level}.mcap`);
      const options = { compression, "compression-level": level };
      exportMcap(input.path, out, options);
      assert.equal(await checkExport(out, input.path, options), readScanFile(input.path).scans.length);
    });
  }
}

// --cloud: each compression, the example and the files of the most beams
// and of the smallest unit (ranges near range_min and range_max).
for (const [input, compression] of [[inputs[0], "none"], [inputs[0], "zstd"], [generated[2], "lz4"], [generated[3], "zstd"]]) {
  test(`${input.name}, ${compression}, --cloud: every scan and cloud read back by the reference readers`, async () => {
    const out = join(work, `${input.name.replace(/ /g, "-")}-${compression}-cloud.mcap`);
    const options = { compression, cloud: true };
    exportMcap(input.path, out, options);
    assert.equal(await checkExport(out, input.path, options), readScanFile(input.path).scans.length);
  });
}

test("a part of the run, with every option: stamps stay those of the whole file", async () => {
  const input = generated[1].path;
  const options = {
    compression: "lz4",
    "compression-level": 9,
    rate: 37.5,
    "start-time": "1700000000.123456789",
    "frame-id": "base_laser",
    topic: "/robot/front_scan",
    "parent-frame": "base_footprint",
    "laser-pose": "0.25,-0.1,0.3,0.01,-0.02,1.5707963267948966",
    from: 123,
    to: 456,
    "max-range": 7000,
  };
  const out = join(work, "part.mcap");
  exportMcap(input, out, options);
  assert.equal(await checkExport(out, input, options), 334);
  const clouds = { ...options, cloud: true, "cloud-topic": "/robot/front_cloud" };
  exportMcap(input, out, clouds);
  assert.equal(await checkExport(out, input, clouds), 334);
});

// The rosbag2 folder: metadata.yaml read as Humble, Iron and Jazzy read it
// (rosbag2_metadata_check.py, from rosbag2_storage's yaml.hpp and
// metadata_io.cpp and the qos.cpp decoders), then its counts, times, types
// and QoS strings against the MCAP beside it, whose messages are checked
// as any export's.
function readMetadata(folder) {
  const run = spawnSync("/usr/bin/python3", [join(here, "rosbag2_metadata_check.py"), folder], { encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

test("a rosbag2 folder: metadata as rosbag2 reads it, matching its MCAP", { skip: !scantool && "no SCANTOOL" }, async () => {
  for (const options of [
    {},
    { "start-time": "1700000000.25", topic: "/front/scan", from: 10, to: 99, "parent-frame": "base_footprint" },
    { "no-tf": true, compression: "none" },
    { cloud: true, "cloud-topic": "/front/cloud", from: 5, to: 60 },
    { cloud: true, "no-tf": true, compression: "lz4" },
  ]) {
    const folder = join(work, `bag-${Object.keys(options).length}`);
    const args = ["export", example, "--format", "rosbag2", "-o", folder, "--quiet"];
    for (const [name, value] of Object.entries(options))
      if (value === true) args.push(`--${name}`);
      else args.push(`--${name}`, String(value));
    const run = spawnSync(scantool, args, { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const name = folder.split("/").pop();
    assert.deepEqual(readdirSync(folder).sort(), [`${name}_0.mcap`, "metadata.yaml"]);
    const m = readMetadata(folder);
    assert.equal(m.version, "5");
    assert.equal(m.storage, "mcap");
    assert.deepEqual(m.relative_file_paths, [`${name}_0.mcap`]);

    const path = join(folder, `${name}_0.mcap`);
    const count = await checkExport(path, example, options);
    const handle = await open(path);
    const reader = await McapIndexedReader.Initialize({ readable: new FileHandleReadable(handle), decompressHandlers });
    const stats = reader.statistics;
    assert.equal(BigInt(m.messages), stats.messageCount);
    assert.equal(m.messages, String(count * (options.cloud ? 2 : 1) + (options["no-tf"] ? 0 : 1)));
    assert.equal(BigInt(m.start), stats.messageStartTime);
    assert.equal(BigInt(m.duration), stats.messageEndTime - stats.messageStartTime);
    assert.deepEqual(m.files, [{ path: `${name}_0.mcap`, start: m.start, duration: m.duration, messages: m.messages }]);
    assert.equal(Object.keys(m.topics).length, reader.channelsById.size);
    for (const channel of reader.channelsById.values()) {
      const topic = m.topics[channel.topic];
      assert.ok(topic, `${channel.topic} is not in metadata.yaml`);
      assert.equal(topic.type, reader.schemasById.get(channel.schemaId).name);
      assert.equal(topic.serialization_format, channel.messageEncoding);
      assert.equal(BigInt(topic.messages), stats.channelMessageCounts.get(channel.id));
      assert.equal(topic.qos, channel.metadata.get("offered_qos_profiles"));
    }
    await handle.close();
  }
});

test("a rosbag2 folder is new or not written, whole or not at all", { skip: !scantool && "no SCANTOOL" }, () => {
  const folder = join(work, "taken");
  const first = spawnSync(scantool, ["export", example, "--format", "rosbag2", "-o", folder, "--quiet"], { encoding: "utf8" });
  assert.equal(first.status, 0, first.stderr);
  const before = readFileSync(join(folder, "metadata.yaml"));
  const again = spawnSync(scantool, ["export", example, "--format", "rosbag2", "-o", folder, "--quiet"], { encoding: "utf8" });
  assert.equal(again.status, 1);
  assert.equal(again.stderr, `scantool: ${folder}: already exists: a rosbag2 bag is written as a new folder; nothing written\n`);
  assert.deepEqual(readFileSync(join(folder, "metadata.yaml")), before);
  // A scan that cannot be stamped: refused before anything is made.
  const late = join(work, "late");
  const refused = spawnSync(scantool, ["export", example, "--format", "rosbag2", "-o", late, "--start-time", "2147483647"], { encoding: "utf8" });
  assert.equal(refused.status, 1);
  assert.ok(!existsSync(late));
  assert.deepEqual(readdirSync(work).filter((f) => f.includes(".partial")), []);
  const toStdout = spawnSync(scantool, ["export", example, "--format", "rosbag2", "-o", "-"], { encoding: "utf8" });
  assert.equal(toStdout.status, 2);
});

test("--start-time in ISO 8601: the same file as its seconds", { skip: !scantool && "no SCANTOOL" }, () => {
  // 1700000000 s after the epoch is 2023-11-14T22:13:20Z (Date agrees).
  assert.equal(Date.parse("2023-11-14T22:13:20Z"), 1700000000000);
  const seconds = join(work, "seconds.mcap");
  exportMcap(example, seconds, { "start-time": "1700000000.123456789", to: 20 });
  for (const iso of ["2023-11-14T22:13:20.123456789Z", "2023-11-14T23:13:20.123456789+01:00",
                     "2023-11-14 17:13:20.1234567891-0500"]) {
    const out = join(work, "iso.mcap");
    exportMcap(example, out, { "start-time": iso, to: 20 });
    assert.deepEqual(readFileSync(out), readFileSync(seconds), iso);
  }
  for (const bad of ["2023-11-14T22:13:20", "2023-02-29T00:00:00Z", "1969-12-31T23:59:59Z",
                     "2038-01-19T03:14:08Z", "2023-11-14T24:00:00Z", "2023-11-14T22:13:20.Z"]) {
    const run = spawnSync(scantool, ["export", example, "-o", join(work, "bad.mcap"), "--start-time", bad], { encoding: "utf8" });
    assert.equal(run.status, 2, bad);
    assert.match(run.stderr, /--start-time: the start time is seconds since the epoch/);
  }
});

test("--stamps: each scan at its own time; a wrong file is a usage error", { skip: !scantool && "no SCANTOOL" }, async () => {
  // Irregular times: 0.1 s steps and a 2.5 s gap, to the nanosecond.
  const fixed = [];
  for (let k = 0n; k < 50n; k++) fixed.push(1700000000000000000n + k * 100000000n + (k > 20n ? 2500000000n : 0n) + k);
  const text = fixed.map((ns) => `${ns / 1000000000n}.${String(ns % 1000000000n).padStart(9, "0")}`);
  const file = join(work, "stamps.txt");
  writeFileSync(file, text.join("\n") + "\n");
  const options = { from: 100, to: 149, stamps: file };
  const out = join(work, "stamped.mcap");
  exportMcap(example, out, options);
  assert.equal(await checkExport(out, example, options), 50);
  // A CSV's first column, under a header.
  const csv = join(work, "stamps.csv");
  writeFileSync(csv, "time,note\r\n" + text.map((t) => `${t},x`).join("\r\n") + "\r\n");
  const fromCsv = join(work, "stamped-csv.mcap");
  exportMcap(example, fromCsv, { from: 100, to: 149, stamps: csv });
  assert.deepEqual(readFileSync(fromCsv), readFileSync(out));

  const bad = [
    ["short", text.slice(0, 49).join("\n"), /--stamps: 49 stamps for a run of 50 scans/],
    ["equal", [text[0], ...text.slice(0, 49)].join("\n"), /--stamps: stamp 2 is not after the one before it/],
    ["falling", [...text.slice(0, 48), text[49], text[48]].join("\n"), /--stamps: stamp 50 is not after/],
    ["words", [...text.slice(0, 10), "soon", ...text.slice(11)].join("\n"), /line 11: not a time/],
  ];
  for (const [name, content, message] of bad) {
    const path = join(work, `${name}.txt`);
    writeFileSync(path, content + "\n");
    const target = join(work, `${name}.mcap`);
    const run = spawnSync(scantool, ["export", example, "-o", target, "--from", "100", "--to", "149", "--stamps", path], { encoding: "utf8" });
    assert.equal(run.status, 2, `${name}: ${run.stderr}`);
    assert.match(run.stderr, message);
    assert.ok(!existsSync(target), `${name}: written`);
    const folder = join(work, `${name}-bag`);
    const bag = spawnSync(scantool, ["export", example, "--format", "rosbag2", "-o", folder, "--from", "100", "--to", "149", "--stamps", path], { encoding: "utf8" });
    assert.equal(bag.status, 2, `${name}: ${bag.stderr}`);
    assert.ok(!existsSync(folder), `${name}: a folder written`);
  }
});

test("a rate that makes stamps round: thirds of a second", async () => {
  const options = { compression: "zstd", rate: 3, "start-time": "0.5", to: 40, "no-tf": true };
  const out = join(work, "thirds.mcap");
  exportMcap(example, out, options);
  assert.equal(await checkExport(out, example, options), 41);
});

test("many small chunks on several threads read back alike", { skip: !driver && "no MCAP_EXPORT_DRIVER" }, async () => {
  for (const [compression, level] of [["none", 0], ["zstd", 0], ["zstd", 9], ["lz4", 0], ["lz4", 9]]) {
    const options = { compression, "chunk-bytes": 30000, threads: 7, "compression-level": level };
    const out = join(work, `small-chunks-${compression}.mcap`);
    exportMcap(generated[3].path, out, options);
    assert.equal(await checkExport(out, generated[3].path, options), 400);
  }
  // With clouds, chunks of one scan and its cloud too (less than one pair
  // to the chunk), and of a few.
  for (const [compression, bytes] of [["none", 100], ["zstd", 60000], ["lz4", 30000]]) {
    const options = { compression, "chunk-bytes": bytes, threads: 5, cloud: true };
    const out = join(work, `small-chunks-cloud-${compression}.mcap`);
    exportMcap(generated[3].path, out, options);
    assert.equal(await checkExport(out, generated[3].path, options), 400);
  }
});

// --- scantool's own behaviour ---------------------------------------------------

function scantoolRun(args) {
  return spawnSync(scantool, args, { encoding: "utf8" });
}

test("bad input: the same messages and status as the other exports", { skip: !scantool && "no SCANTOOL" }, () => {
  const short = join(work, "short.scan");
  writeFileSync(short, Buffer.from([0, 0, 0x34, 0x43, 0, 0]));
  const noBeams = join(work, "no-beams.scan");
  const header = Buffer.alloc(12 + 8);
  header.writeFloatLE(180, 0);
  header.writeFloatLE(0, 4); // a resolution of 0: no beam count
  header.writeFloatLE(100, 8);
  writeFileSync(noBeams, header);
  for (const input of [join(work, "missing.scan"), work, short, noBeams]) {
    const mcap = scantoolRun(["export", input, "-o", join(work, "bad.mcap")]);
    const csv = scantoolRun(["export", input, "-o", join(work, "bad.csv")]);
    assert.equal(mcap.status, 1, mcap.stderr);
    assert.equal(mcap.stderr, csv.stderr);
    assert.equal(mcap.stdout, "");
    assert.throws(() => readFileSync(join(work, "bad.mcap")), /ENOENT/);
  }
});

test("options: what is refused, and how", { skip: !scantool && "no SCANTOOL" }, () => {
  const out = join(work, "refused.mcap");
  const cases = [
    [["--rate", "0"], 2, /--rate: .*above 0/],
    [["--rate", "-3"], 2, /--rate/],
    [["--rate", "inf"], 2, /--rate/],
    [["--rate", "nan"], 2, /--rate/],
    [["--rate", "10Hz"], 2, /--rate/],
    [["--start-time", "-1"], 2, /--start-time/],
    [["--start-time", "1e9"], 2, /--start-time/],
    [["--start-time", "2147483648"], 2, /--start-time/],
    [["--compression", "gzip"], 2, /--compression: .*none, zstd or lz4/],
    [["--compression-level", "0"], 2, /--compression-level: zstd levels are 1 to 19, not 0/],
    [["--compression-level", "20"], 2, /--compression-level: zstd levels are 1 to 19, not 20/],
    [["--compression", "lz4", "--compression-level", "13"], 2, /lz4 levels are 1 to 12, not 13/],
    [["--compression-level", "3e0"], 2, /--compression-level: the compression level is a whole number/],
    [["--compression", "none", "--compression-level", "3"], 2, /does not apply to --compression none/],
    [["--topic", ""], 2, /--topic/],
    [["--rate", "1e-7", "--start-time", "0"], 1, /scan 299 would be stamped 2990000000\.000 s after the epoch/],
    [["--start-time", "2147483640", "--to", "100"], 1, /later than a ROS 2 time holds/],
  ];
  for (const [args, status, message] of cases) {
    const run = scantoolRun(["export", example, "-o", out, ...args]);
    assert.equal(run.status, status, `${args.join(" ")}: ${run.stderr}`);
    assert.match(run.stderr, message);
    assert.throws(() => readFileSync(out), /ENOENT/, "a refused export wrote its output");
  }
  // The MCAP options belong to mcap alone.
  const csv = scantoolRun(["export", example, "-o", join(work, "x.csv"), "--topic", "/a"]);
  assert.equal(csv.status, 2);
  assert.match(csv.stderr, /--topic does not apply to csv \(only to mcap, rosbag2(, bag)?\)/);
  // The format from the name, or by --format for standard output.
  const piped = scantoolRun(["export", example, "-o", "-", "--format", "mcap", "--to", "9"]);
  assert.equal(piped.status, 0, piped.stderr);
});

test("standard output: the same file as written to a path", { skip: !scantool && "no SCANTOOL" }, async () => {
  const path = join(work, "to-path.mcap");
  exportMcap(example, path, { to: 49 });
  const piped = spawnSync(scantool, ["export", example, "-o", "-", "--format", "mcap", "--to", "49"]);
  assert.equal(piped.status, 0);
  assert.ok(Buffer.compare(piped.stdout, readFileSync(path)) === 0);
  assert.equal(await checkExport(path, example, { to: 49 }), 50);
});
