// scantool view's HTML player in a real browser: headless Chromium driven by
// playwright-core, each page opened from a file:// URL, on scan files this
// test writes and pages and CSV exports that scantool writes from them.
// What a beam's point is comes from the CSV export (x, y) and the scan
// file's own bytes, never from the page's code.
//
// SCANTOOL: the scantool to run; CHROMIUM (optional): the browser, else
// `chromium` on PATH; HTML_SCREENSHOT (optional): where to save a picture
// of the bundled example's page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const scantool = process.env.SCANTOOL;
assert.ok(scantool, 'set SCANTOOL to the scantool to test');
const example = 'examples/freiburg-079.scan';  // from the repository's folder, as the README runs it

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser'])
      if (existsSync(join(dir, name))) return join(dir, name);
  throw new Error('chromium not found on PATH (Debian: apt-get install chromium), or set CHROMIUM');
}

// A scan file: header floats, record 0 (never loaded), then one record per
// scan: 4 prefix bytes and the int16 values. values(s, i) gives beam i of scan s.
function writeScanFile(path, { range, resolution, unit, beams, scans, values }) {
  const record = 4 + 2 * beams;
  const buffer = Buffer.alloc(12 + record * (scans + 1));
  buffer.writeFloatLE(range, 0);
  buffer.writeFloatLE(resolution, 4);
  buffer.writeFloatLE(unit, 8);
  for (let s = 0; s < scans; ++s)
    for (let i = 0; i < beams; ++i)
      buffer.writeInt16LE(values(s, i), 12 + record * (s + 1) + 4 + 2 * i);
  writeFileSync(path, buffer);
}
// The file's values as the loader reads them: scan s, beam i.
function readScanFile(path) {
  const bytes = readFileSync(path);
  const range = bytes.readFloatLE(0), resolution = bytes.readFloatLE(4), unit = bytes.readFloatLE(8);
  const beams = Math.trunc(range / resolution + 1) & 0xffff;
  const record = 4 + 2 * beams;
  const scans = Math.floor((bytes.length - 12) / record) - 1;
  return { unit, beams, scans, value: (s, i) => bytes.readInt16LE(12 + record * (s + 1) + 4 + 2 * i) };
}
function csvRows(path) {
  const lines = readFileSync(path, 'utf8').trimEnd().split('\n');
  const names = lines[0].split(',');
  const at = (name) => names.indexOf(name);
  const rows = new Map();
  for (const line of lines.slice(1)) {
    const f = line.split(',');
    const row = ['scan', 'beam', 'angle_deg', 'range', 'x', 'y'].map((name) => f[at(name)]);
    rows.set(`${row[0]},${row[1]}`, row);
  }
  return rows;
}
// import.meta.dirname is Node 20's; Debian 12 ships Node 18.
const repository = fileURLToPath(new URL('../..', import.meta.url));
const run = (...args) => execFileSync(scantool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], cwd: repository });

// The fixture: 361 beams over 180 degrees, unit 100, 40 scans. Most beams
// hold a wall at about 8 m; three known beams stand alone (their
// neighbours have no return) nearer in; beam 120 of scan 7 reads 950,
// beyond --max-range 900, and so is no return.
const KNOWN = [60, 180, 300];
const NO_RETURN_SCAN = 7, NO_RETURN_BEAM = 120, MAX_RANGE = 900;
function fixtureValue(s, i) {
  if (s === NO_RETURN_SCAN && i === NO_RETURN_BEAM) return 950;
  for (const k of KNOWN) {
    if (i === k) return 420 + 60 * KNOWN.indexOf(k) + 5 * s;
    if (Math.abs(i - k) <= 6) return 0;
  }
  if (i % 50 === 25) return 0;  // a few plain no-returns
  return 780 + Math.round(40 * Math.sin(i / 17 + s / 5));
}

let work, browser;
const files = {};
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'scantool-html-'));
  files.scan = join(work, 'fixture.scan');
  writeScanFile(files.scan, { range: 180, resolution: 0.5, unit: 100, beams: 361, scans: 40, values: fixtureValue });
  files.html = join(work, 'fixture.html');
  files.csv = join(work, 'fixture.csv');
  run('view', files.scan, '-o', files.html, '--max-range', String(MAX_RANGE), '--rate', '12');
  run('export', files.scan, '-o', files.csv);
  // 1440 beams, more scans than one page holds: thinned.
  files.wide = join(work, 'wide.scan');
  writeScanFile(files.wide, {
    range: 359.75, resolution: 0.25, unit: 1000, beams: 1440, scans: 5600,
    values: (s, i) => 2000 + ((i * 37 + s * 11) % 3000),
  });
  files.wideHtml = join(work, 'wide.htm');
  run('view', files.wide, '-o', files.wideHtml);
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Opens a page from its file:// URL and collects what it should never do.
async function open(path, viewport = { width: 1200, height: 800 }, deviceScaleFactor = 1) {
  const page = await browser.newPage({ viewport, deviceScaleFactor });
  const url = pathToFileURL(path).href;
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`failed request: ${r.url()}`));
  page.on('request', (r) => { if (r.url() !== url) problems.push(`request: ${r.url()}`); });
  await page.goto(url);
  await page.waitForSelector('body[data-ready]', { timeout: 20000 });
  return { page, problems };
}
const view = (page) => page.evaluate(() => window.scanPlayer.view());
// Pixels of the canvas, [r, g, b] at (x, y) in device pixels.
async function pixels(page, points) {
  return page.evaluate((points) => {
    const c = document.getElementById('view').getContext('2d');
    return points.map(([x, y]) => Array.from(c.getImageData(x, y, 1, 1).data.slice(0, 3)));
  }, points);
}
// Where the page should draw a listing point, in CSS pixels.
function screenOf(v, x, y) {
  const [u, w] = v.frame === 'ros' ? [y, -x] : [x, y];
  return [v.ox + u * v.scale, v.oy - w * v.scale];
}
// The canvas's top left corner in the page, for the mouse.
const canvasAt = (page) => page.locator('#view').evaluate((c) => { const r = c.getBoundingClientRect(); return [r.left, r.top]; });
const isBackground = (p, v) => p.every((c, k) => c === v.background[k]);
// Moves the slider as a user's drag does: a new value, then its input event.
async function setScan(page, index) {
  await page.locator('#slider').evaluate((e, i) => {
    e.value = String(i);
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, index);
  await page.waitForFunction((i) => window.scanPlayer.index() === i, index);
}
async function drawn(page) { await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))); }

test('the page loads offline: no console errors, no requests, the canvas drawn', async () => {
  const { page, problems } = await open(files.html);
  const v = await view(page);
  const counts = await page.evaluate(() => {
    const c = document.getElementById('view');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const colours = new Set();
    for (let k = 0; k < d.length; k += 4 * 7) colours.add(d[k] << 16 | d[k + 1] << 8 | d[k + 2]);
    return colours.size;
  });
  assert.ok(counts > 5, `the canvas holds ${counts} colours`);
  assert.match(await page.locator('#run').textContent(), /This page holds scans 0 to 39 \(40 scans\); no return: raw 0 or at least 900\./);
  assert.equal(await page.locator('#speed').inputValue(), '12');
  assert.equal(v.dpr, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test('known beams are drawn where the CSV puts them, a no-return beam is not', async () => {
  const { page, problems } = await open(files.html);
  const rows = csvRows(files.csv);
  await page.locator('#trail').fill('0');
  for (const s of [0, NO_RETURN_SCAN, 23]) {
    await setScan(page, s);
    await drawn(page);
    const v = await view(page);
    const at = KNOWN.map((i) => screenOf(v, +rows.get(`${s},${i}`)[4], +rows.get(`${s},${i}`)[5]).map(Math.round));
    for (const [k, p] of (await pixels(page, at)).entries())
      assert.ok(!isBackground(p, v), `scan ${s} beam ${KNOWN[k]} at ${at[k]} is drawn`);
    if (s === NO_RETURN_SCAN) {
      const row = rows.get(`${s},${NO_RETURN_BEAM}`);
      assert.equal(row[3], '950');
      const [x, y] = [+row[4], +row[5]];
      // Away from every range ring, so only a point could be there.
      const d = Math.hypot(x, y), ring = v.ringStep;
      assert.ok(Math.abs(d - Math.round(d / ring) * ring) * v.scale > 4, 'no ring at the no-return beam');
      const [px, py] = screenOf(v, x, y).map(Math.round);
      const size = await page.locator('#view').evaluate((c) => [c.width, c.height]);
      assert.ok(px > 2 && py > 2 && px < size[0] - 2 && py < size[1] - 2, `the no-return beam's place ${px},${py} is in view`);
      const around = [];
      for (let dy = -2; dy <= 2; ++dy) for (let dx = -2; dx <= 2; ++dx) around.push([px + dx, py + dy]);
      for (const p of await pixels(page, around)) assert.ok(isBackground(p, v), `nothing at the no-return beam ${px},${py}`);
      const none = [...Array(361).keys()].filter((i) => fixtureValue(s, i) === 0 || fixtureValue(s, i) >= MAX_RANGE).length;
      assert.equal(await page.locator('#no-return').textContent(), String(none));
    }
  }
  // The trail: scan 22's known beams stand 5 cm nearer than scan 23's, and
  // are drawn, fainter, only while the trail reaches back to them.
  {
    const v = await view(page);
    const at = KNOWN.map((i) => screenOf(v, +rows.get(`22,${i}`)[4], +rows.get(`22,${i}`)[5]).map(Math.round));
    for (const p of await pixels(page, at)) assert.ok(isBackground(p, v), 'no trail at 0');
    await page.locator('#trail').fill('3');
    await drawn(page);
    const current = await pixels(page, KNOWN.map((i) => screenOf(v, +rows.get(`23,${i}`)[4], +rows.get(`23,${i}`)[5]).map(Math.round)));
    for (const [k, p] of (await pixels(page, at)).entries()) {
      assert.ok(!isBackground(p, v), `scan 22 beam ${KNOWN[k]} in the trail`);
      assert.notDeepEqual(p, current[k], 'fainter than the scan itself');
    }
    await page.locator('#trail').fill('0');
    // Colour by beam: another colour for the same point, and the legend says so.
    await page.selectOption('#colour', 'beam');
    await drawn(page);
    const byBeam = await pixels(page, KNOWN.map((i) => screenOf(v, +rows.get(`23,${i}`)[4], +rows.get(`23,${i}`)[5]).map(Math.round)));
    assert.notDeepEqual(byBeam, current);
    assert.equal(await page.locator('#legend-low').textContent(), 'beam 0');
    assert.equal(await page.locator('#legend-high').textContent(), 'beam 360');
  }
  // The ROS frame: the listing's (x, y) at (y, -x).
  await page.selectOption('#frame', 'ros');
  await drawn(page);
  const v = await view(page);
  assert.equal(v.frame, 'ros');
  const row = rows.get(`23,${KNOWN[1]}`);
  const [p] = await pixels(page, [screenOf(v, +row[4], +row[5]).map(Math.round)]);
  assert.ok(!isBackground(p, v), 'the known beam in the ROS frame');
  assert.deepEqual(problems, []);
  await page.close();
});

test('on a screen of two device pixels to the CSS pixel, the points are where they belong', async () => {
  const { page, problems } = await open(files.html, { width: 900, height: 700 }, 2);
  const rows = csvRows(files.csv);
  await setScan(page, 9);
  await drawn(page);
  const v = await view(page);
  assert.equal(v.dpr, 2);
  const size = await page.locator('#view').evaluate((c) => {
    const r = c.getBoundingClientRect();
    return [c.width, c.height, r.width, r.height];
  });
  assert.deepEqual(size.slice(0, 2), [Math.round(2 * size[2]), Math.round(2 * size[3])]);
  const at = KNOWN.map((i) => screenOf(v, +rows.get(`9,${i}`)[4], +rows.get(`9,${i}`)[5]).map((c) => Math.round(2 * c)));
  for (const [k, p] of (await pixels(page, at)).entries()) assert.ok(!isBackground(p, v), `beam ${KNOWN[k]} at ${at[k]}`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the slider, the arrow keys and play change the scan and its number', async () => {
  const { page, problems } = await open(files.html);
  const number = () => page.locator('#scan-number').textContent();
  assert.equal(await number(), '0');
  await setScan(page, 12);
  assert.equal(await number(), '12');
  await page.locator('#slider').focus();
  await page.keyboard.press('ArrowRight');  // the slider's own step
  await page.waitForFunction(() => window.scanPlayer.index() === 13);
  await page.locator('#title').click();       // focus off the slider
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await number(), '15');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await number(), '14');
  await page.locator('#next').click();
  assert.equal(await number(), '15');
  await page.locator('#prev').click();
  await page.locator('#prev').click();
  assert.equal(await number(), '13');
  // What is drawn changes with the scan: a known beam moves 5 raw a scan.
  const before = await page.locator('#scan-facts').textContent();
  await page.locator('#speed').fill('20');
  await page.locator('#play').click();
  await page.waitForFunction(() => window.scanPlayer.index() >= 17, null, { timeout: 5000 });
  await page.locator('#play').click();
  assert.equal(await page.evaluate(() => window.scanPlayer.playing()), false);
  const stopped = await number();
  assert.ok(+stopped >= 17, `played on to scan ${stopped}`);
  assert.notEqual(await page.locator('#scan-facts').textContent(), before);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the readout over a known beam shows its CSV row', async () => {
  const { page, problems } = await open(files.html);
  const rows = csvRows(files.csv);
  for (const s of [3, 31]) {
    await setScan(page, s);
    await drawn(page);
    const v = await view(page);
    for (const i of KNOWN) {
      const row = rows.get(`${s},${i}`);
      const [px, py] = screenOf(v, +row[4], +row[5]);
      const [left, top] = await canvasAt(page);
      await page.mouse.move(left + px + 1.5, top + py - 1);
      await page.waitForFunction((want) => document.getElementById('readout-row').textContent === want,
        row.join(','), { timeout: 3000 }).catch(() => {});
      assert.equal(await page.locator('#readout-row').textContent(), row.join(','));
      assert.equal(await page.locator('#ro-angle').textContent(), row[2]);
    }
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// The readout's numbers for every beam with a return (the beams it can
// show), against the CSV export's rows: the example and files of units 16,
// 1000 and 0, negative and extreme raw values.
test('the readout\'s rows of every beam are the CSV export\'s', async () => {
  const cases = [[example, []]];
  const odd = join(work, 'odd.scan');
  writeScanFile(odd, {
    range: 270, resolution: 0.25, unit: 16, beams: 1081, scans: 6,
    values: (s, i) => (i % 5 === 0 ? i : [0, 1, -1, 32767, -32768, 7, 8191, -300][(i + s) % 8]),
  });
  const fine = join(work, 'fine.scan');
  writeScanFile(fine, {
    range: 100, resolution: 0.33, unit: 1000, beams: 304, scans: 5, values: (s, i) => (i * 7919 + s * 104729) % 30000 - 2000,
  });
  const zero = join(work, 'zero-unit.scan');  // no finite point at all: inf, -inf, nan
  writeScanFile(zero, { range: 180, resolution: 1, unit: 0, beams: 181, scans: 3, values: (s, i) => (i % 3) - 1 });
  cases.push([odd, []], [fine, []], [zero, []]);
  for (const [scan] of cases) {
    const html = join(work, 'rows.html'), csv = join(work, 'rows.csv');
    // --force: the odd fans and the unit 0 are headers no scanner has.
    run('view', scan, '-o', html, '--force');
    run('export', scan, '-o', csv, '--force');
    const { page, problems } = await open(html);
    const held = await page.locator('#slider').evaluate((e) => Number(e.max));
    const rows = await page.evaluate((last) => window.scanPlayer.csvRows(0, last), held);
    assert.ok(rows.length > 0);
    const want = [...csvRows(csv).values()].filter((r) => r[3] !== '0').map((r) => r.join(','));
    assert.equal(rows.length, want.length, scan);
    for (let k = 0; k < rows.length; ++k) if (rows[k] !== want[k]) assert.equal(rows[k], want[k], `${scan} row ${k}`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('the histogram counts the scan\'s ranges and the run\'s', async () => {
  const { page, problems } = await open(files.html);
  const file = readScanFile(files.scan);
  const counts = (scans, edges) => {
    const out = new Array(edges.length).fill(0);
    for (const s of scans)
      for (let i = 0; i < file.beams; ++i) {
        const v = file.value(s, i);
        if (v === 0 || v >= MAX_RANGE) continue;
        const d = Math.abs(v / file.unit);
        let b = edges.length - 1;
        while (b > 0 && !(edges[b] <= d)) --b;
        ++out[b];
      }
    return out;
  };
  const all = [...Array(file.scans).keys()];
  for (const s of [0, NO_RETURN_SCAN, 39]) {
    await setScan(page, s);
    const h = await page.locator('#histogram').evaluate((c) => ({
      edges: JSON.parse(c.dataset.edges), scan: JSON.parse(c.dataset.scanCounts), run: JSON.parse(c.dataset.runCounts),
    }));
    assert.deepEqual(h.scan, counts([s], h.edges), `scan ${s}`);
    assert.deepEqual(h.run, counts(all, h.edges), 'the run');
    assert.ok(h.scan.reduce((a, b) => a + b) > 300);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('zoom keeps the point under the pointer; reset brings the first view back', async () => {
  const { page, problems } = await open(files.html);
  const rows = csvRows(files.csv);
  await page.locator('#trail').fill('0');
  await setScan(page, 5);
  await drawn(page);
  const first = await view(page);
  const row = rows.get(`5,${KNOWN[2]}`);
  const [x, y] = [+row[4], +row[5]];
  const [px, py] = screenOf(first, x, y);
  const [left, top] = await canvasAt(page);
  // The mouse sits on whole pixels of the page: the pointer is within a
  // pixel of the point, and the place under it is (wx, wy) of the drawing.
  const [mx, my] = [Math.round(left + px) - left, Math.round(top + py) - top];
  const [wx, wy] = [(mx - first.ox) / first.scale, (first.oy - my) / first.scale];
  await page.mouse.move(left + mx, top + my);
  for (const delta of [-240, -240, 120]) {
    await page.mouse.wheel(0, delta);
    await drawn(page);
    const v = await view(page);
    const [ux, uy] = [v.ox + wx * v.scale, v.oy - wy * v.scale];
    assert.ok(Math.hypot(ux - mx, uy - my) < 1e-6, `the place under the pointer stays (${ux}, ${uy} vs ${mx}, ${my})`);
    const [qx, qy] = screenOf(v, x, y);
    assert.ok(Math.hypot(qx - mx, qy - my) < 1.5, `the point stays under the pointer (${qx}, ${qy} vs ${mx}, ${my})`);
    const [p] = await pixels(page, [[Math.round(qx), Math.round(qy)]]);
    assert.ok(!isBackground(p, v));
  }
  const zoomed = await view(page);
  assert.ok(zoomed.scale > first.scale * 1.5, `zoomed in: ${zoomed.scale} from ${first.scale}`);
  assert.equal(await page.locator('#readout-row').textContent(), row.join(','));
  // Pan, then reset.
  await page.mouse.down();
  await page.mouse.move(left + mx + 80, top + my + 30);
  await page.mouse.up();
  assert.ok(Math.abs((await view(page)).ox - zoomed.ox - 80) < 1e-9);
  await page.locator('#reset').click();
  await drawn(page);
  const reset = await view(page);
  assert.deepEqual([reset.scale, reset.ox, reset.oy], [first.scale, first.ox, first.oy]);
  const [p] = await pixels(page, [screenOf(reset, x, y).map(Math.round)]);
  assert.ok(!isBackground(p, reset));
  assert.deepEqual(problems, []);
  await page.close();
});

test('a run past the size limit is thinned and says so; 1440-beam scans play at 30 scans/s or more', async () => {
  const { page, problems } = await open(files.wideHtml);
  const thinned = await page.locator('#thinned').textContent();
  assert.match(thinned, /more than the 8,000,000 range values a page holds, so only every 2nd scan is here/);
  assert.match(await page.locator('#run').textContent(), /This page holds scans 0 to 5599, every 2nd scan: 2800 scans/);
  assert.equal(await page.locator('#slider').getAttribute('max'), '2799');
  await setScan(page, 1);
  assert.equal(await page.locator('#scan-number').textContent(), '2');
  // Playback at 60 scans a second of the page (120 of the recording), a trail of 5.
  await page.locator('#speed').fill('120');
  await page.locator('#trail').fill('5');
  const start = await page.evaluate(() => ({ frames: window.scanPlayer.frames(), advanced: window.scanPlayer.advanced(), t: performance.now() }));
  await page.locator('#play').click();
  await page.waitForTimeout(3000);
  await page.locator('#play').click();
  const end = await page.evaluate(() => ({ frames: window.scanPlayer.frames(), advanced: window.scanPlayer.advanced(), t: performance.now(), times: window.scanPlayer.frameTimes() }));
  const seconds = (end.t - start.t) / 1000;
  const times = end.times.slice(-(end.frames - start.frames)).sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  const scansPerSecond = (end.advanced - start.advanced) / seconds;
  const framesPerSecond = (end.frames - start.frames) / seconds;
  console.log(`# 1440-beam playback: ${scansPerSecond.toFixed(1)} scans/s shown, ${framesPerSecond.toFixed(1)} frames/s, ` +
    `frame time ${mean.toFixed(2)} ms mean, ${times[Math.floor(times.length * 0.95)].toFixed(2)} ms p95, ` +
    `${times[times.length - 1].toFixed(2)} ms max over ${times.length} frames`);
  assert.ok(scansPerSecond >= 30, `${scansPerSecond} scans/s`);
  assert.ok(framesPerSecond >= 30, `${framesPerSecond} frames/s`);
  assert.ok(mean < 1000 / 30, `mean frame time ${mean} ms`);
  // --from/--to pick a run that fits: every scan of it.
  const part = join(work, 'part.html');
  run('view', files.wide, '-o', part, '--from', '100', '--to', '199');
  const other = await open(part);
  assert.match(await other.page.locator('#run').textContent(), /This page holds scans 100 to 199 \(100 scans\)/);
  assert.equal(await other.page.locator('#thinned').count(), 0);
  assert.deepEqual([...problems, ...other.problems], []);
  await other.page.close();
  await page.close();
});

test('a run without scans is refused, and no page is written', () => {
  const html = join(work, 'empty.html');
  assert.throws(() => run('view', files.scan, '-o', html, '--from', '50', '--to', '60'),
    (e) => e.status === 1 && /no scan in 50 to 60/.test(e.stderr));
  assert.equal(existsSync(html), false);
});

test('the bundled example', async () => {
  const html = join(work, 'example.html');
  run('view', example, '-o', html);
  const { page, problems } = await open(html, { width: 1280, height: 800 });
  assert.equal(await page.locator('#title').textContent(), example);
  assert.match(await page.locator('#run').textContent(), /300 scans of 361 beams \(range 180, resolution 0\.50, unit 100\)/);
  await setScan(page, 120);
  await page.locator('#trail').fill('10');
  await drawn(page);
  // The pointer on beam 200 of the scan, so the readout shows its row.
  const v = await view(page);
  const row = (await page.evaluate(() => window.scanPlayer.csvRows(120, 120))).find((r) => r.startsWith('120,200,')).split(',');
  const [px, py] = screenOf(v, +row[4], +row[5]);
  const [left, top] = await canvasAt(page);
  await page.mouse.move(left + px, top + py);
  await drawn(page);
  assert.match(await page.locator('#readout-row').textContent(), /^120,/);
  if (process.env.HTML_SCREENSHOT) await page.screenshot({ path: process.env.HTML_SCREENSHOT });
  assert.deepEqual(problems, []);
  await page.close();
});
