// SPDX-License-Identifier: MIT
// Drives the built page in Debian's headless Chromium: picks (and drops) files, sets the
// settings, renders, downloads, and compares every download with the native program's output
// for the same source and settings; a refused source must show the program's own line.
//
// node browser_test.mjs --page DIR --native DIR --work DIR [--chromium PATH] [--screenshot FILE]

import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import puppeteer from 'puppeteer-core';

const started = Date.now();
const options = { chromium: '/usr/bin/chromium' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const required of ['page', 'native', 'work']) {
  if (!options[required]) throw new Error(`--${required} is required`);
}
const work = path.resolve(options.work);
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
const native = (name) => path.join(path.resolve(options.native), name);

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

// ---- Sources ----

const sources = path.join(work, 'sources');
execFileSync(native('make-standins'), ['vemo', sources, '3']);
execFileSync(native('make-standins'), ['kalu', sources, '5', '3']);
// The stand-ins carry their loop in a smpl chunk too: under another name, wavloop renders it.
fs.renameSync(path.join(sources, 'kalu_03.wav'), path.join(sources, 'Harbor theme.wav'));

// A source the catalogue programs refuse: a valid WAV, but 8-bit mono.
function wavBytes({ channels, rate, bits, frames }) {
  const blockAlign = channels * bits / 8;
  const data = frames * blockAlign;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0); b.writeUInt32LE(36 + data, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(channels, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(rate * blockAlign, 28); b.writeUInt16LE(blockAlign, 32);
  b.writeUInt16LE(bits, 34); b.write('data', 36); b.writeUInt32LE(data, 40);
  for (let i = 0; i < data; i++) b[44 + i] = (i * 7) & 0xff;
  return b;
}
// A looped source for wavloop: 16-bit noise over the full range (so the fade's rounding shows),
// with its loop in a smpl chunk before or after the data; 'none' leaves the chunk out. With
// rf64 it is an RF64 file (its sizes in a ds64 chunk, the data chunk's -1) with a LIST/INFO
// chunk after the data, which the output carries.
function loopedWav({ channels, rate, intro, loop, tail, smpl, seed, rf64 }) {
  const frames = intro + loop + tail;
  const data = Buffer.alloc(frames * channels * 2);
  let x = seed >>> 0;
  for (let i = 0; i < frames * channels; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    data.writeInt16LE((x >>> 16) - 32768, i * 2);
  }
  const chunk = (tag, body) => {
    const head = Buffer.alloc(8);
    head.write(tag, 0);
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body, Buffer.alloc(body.length & 1)]);
  };
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0); fmt.writeUInt16LE(channels, 2); fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * channels * 2, 8); fmt.writeUInt16LE(channels * 2, 12); fmt.writeUInt16LE(16, 14);
  const sampler = Buffer.alloc(60);
  sampler.writeUInt32LE(Math.round(1e9 / rate), 8); sampler.writeUInt32LE(60, 12); sampler.writeUInt32LE(1, 28);
  sampler.writeUInt32LE(intro, 44); sampler.writeUInt32LE(intro + loop - 1, 48);  // the end frame is in the loop
  const chunks = [chunk('fmt ', fmt)];
  if (smpl === 'before') chunks.push(chunk('smpl', sampler));
  chunks.push(chunk('data', data));
  if (smpl === 'after') chunks.push(chunk('smpl', sampler));
  if (!rf64) {
    const body = Buffer.concat([Buffer.from('WAVE'), ...chunks]);
    const head = Buffer.alloc(8);
    head.write('RIFF', 0);
    head.writeUInt32LE(body.length, 4);
    return Buffer.concat([head, body]);
  }
  const name = Buffer.from('\u6d1e\u7a9f\0', 'utf8');  // 洞窟, NUL-terminated: 7 bytes, padded
  chunks.push(chunk('LIST', Buffer.concat([Buffer.from('INFO'), chunk('INAM', name)])));
  const dataAt = chunks.slice(0, chunks.findIndex((c) => c.toString('latin1', 0, 4) === 'data')).reduce((n, c) => n + c.length, 12 + 36);
  const ds64 = Buffer.alloc(28);
  const total = 12 + 36 + chunks.reduce((n, c) => n + c.length, 0);
  ds64.writeBigUInt64LE(BigInt(total - 8), 0);
  ds64.writeBigUInt64LE(BigInt(data.length), 8);
  ds64.writeBigUInt64LE(BigInt(frames), 16);
  const file = Buffer.concat([Buffer.from('RF64'), Buffer.from([0xff, 0xff, 0xff, 0xff]), Buffer.from('WAVE'), chunk('ds64', ds64), ...chunks]);
  file.writeUInt32LE(0xffffffff, dataAt + 4);
  return file;
}
// Stereo 48 kHz with its loop inside the data and the chunk after it; mono 22.05 kHz whose loop
// is the whole data, the chunk before it, in RF64 form with a tag; and one without a loop.
fs.writeFileSync(path.join(sources, 'Forest loop.wav'),
  loopedWav({ channels: 2, rate: 48000, intro: 33600, loop: 110400, tail: 19200, smpl: 'after', seed: 1 }));
fs.writeFileSync(path.join(sources, 'cave mono.wav'),
  loopedWav({ channels: 1, rate: 22050, intro: 0, loop: 132300, tail: 0, smpl: 'before', seed: 2, rf64: true }));
fs.writeFileSync(path.join(sources, 'no loop.wav'),
  loopedWav({ channels: 2, rate: 44100, intro: 4410, loop: 44100, tail: 0, smpl: 'none', seed: 3 }));

// A 24-bit stereo file whose smpl loop is alternating (ping-pong), its 3-second body shorter
// than a 10-second fade, which keeps turning through it; its header is an 80-byte extensible one.
const pingPong = 'Ping pong 24.wav';
execFileSync(native('make-standins'), ['looped-wav', path.join(sources, 'vemo_03.wav'), '2', '48000', '96000', '239999', path.join(sources, pingPong), 's24', '1']);

// A source and an output past 2 GiB, where a 32-bit file offset goes wrong: a sparse stereo
// file whose introduction is mostly silence, with noise at its start and in its loop (past
// 2 GiB), and its smpl chunk after the data, so even finding the loop reads beyond 2 GiB.
const bigName = 'long silence.wav';
const big = { rate: 44100, intro: 537000000, loop: 441000, args: ['2', 'F3', 'p3'] };
function writeBigWav(file, { rate, intro, loop } = big) {
  const dataBytes = (intro + loop) * 4;
  const fd = fs.openSync(file, 'w');
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + dataBytes + 68, 4); head.write('WAVE', 8);
  head.write('fmt ', 12); head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(2, 22);
  head.writeUInt32LE(rate, 24); head.writeUInt32LE(rate * 4, 28); head.writeUInt16LE(4, 32); head.writeUInt16LE(16, 34);
  head.write('data', 36); head.writeUInt32LE(dataBytes, 40);
  fs.writeSync(fd, head, 0, head.length, 0);
  const noise = (bytes, seed) => {
    const b = Buffer.alloc(bytes);
    let x = seed >>> 0;
    for (let i = 0; i < bytes; i += 2) { x = (Math.imul(x, 1664525) + 1013904223) >>> 0; b.writeUInt16LE(x >>> 16, i); }
    return b;
  };
  fs.writeSync(fd, noise(1 << 16, 4), 0, 1 << 16, 44);
  const loopBytes = noise(loop * 4, 5);
  fs.writeSync(fd, loopBytes, 0, loopBytes.length, 44 + intro * 4);
  const sampler = Buffer.alloc(68);
  sampler.write('smpl', 0); sampler.writeUInt32LE(60, 4);
  sampler.writeUInt32LE(Math.round(1e9 / rate), 16); sampler.writeUInt32LE(60, 20); sampler.writeUInt32LE(1, 36);
  sampler.writeUInt32LE(intro, 52); sampler.writeUInt32LE(intro + loop - 1, 56);
  fs.writeSync(fd, sampler, 0, sampler.length, 44 + dataBytes);
  fs.closeSync(fd);
}
const bigDir = path.join(work, 'big');
fs.mkdirSync(bigDir);
writeBigWav(path.join(bigDir, bigName));

function sha256Of(file) {
  const hash = crypto.createHash('sha256');
  const fd = fs.openSync(file, 'r');
  const chunk = Buffer.alloc(8 << 20);
  for (let n; (n = fs.readSync(fd, chunk, 0, chunk.length, null)) > 0;) hash.update(chunk.subarray(0, n));
  fs.closeSync(fd);
  return hash.digest('hex');
}

// A catalogue source cut short, which the page must refuse before any render.
execFileSync(native('make-standins'), ['vemo', sources, '1']);
fs.truncateSync(path.join(sources, 'vemo_01.wav'), 1000000);

const refusedName = 'vemo_04.wav';
const refusedBytes = wavBytes({ channels: 1, rate: 8000, bits: 8, frames: 8000 });

// ---- Native reference runs ----

// Runs program with args in a fresh folder holding the given sources; returns its stdout lines
// and the file it created, if any.
function runNative(program, args, files) {
  const dir = fs.mkdtempSync(path.join(work, 'native-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  const run = spawnSync(native(program), args, { cwd: dir, env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  const stdout = run.stdout.toString();
  const stderr = run.stderr.toString();
  const created = fs.readdirSync(dir).filter((name) => !(name in files));
  const output = created.length === 1 ? { name: created[0], bytes: fs.readFileSync(path.join(dir, created[0])) } : null;
  fs.rmSync(dir, { recursive: true });
  return { lines: stdout.split('\n').filter(Boolean), errLines: stderr.split('\n').filter(Boolean), output };
}

function fadeArgument(batch) {
  return `${batch.placement === 'append' ? 'F' : 'f'}${batch.fade}`;
}

// Every curve once and each placement twice, half of them with outputs in memory, as in a browser
// without OPFS, on a source of each program.
const batches = [
  { passes: 2, fade: 10, placement: 'append', curve: 1, sources: ['vemo_03.wav', 'Harbor theme.wav', pingPong], refused: ['no loop.wav'], dropRefused: true, keyboard: true, screenshot: true, stale: true, listen: [pingPong] },
  { passes: 1, fade: 5, placement: 'end', curve: 3, sources: ['kalu_05.wav', 'cave mono.wav'], refused: [], memory: true, saveAll: 'downloads' },
  { passes: 3, fade: 7, placement: 'end', curve: 0, sources: ['vemo_03.wav', 'Forest loop.wav'], refused: [], cutShort: ['vemo_01.wav'], saveAll: 'folder', listen: ['vemo_03.wav'], pickAgain: true },
  { passes: 2, fade: 4, placement: 'append', curve: 2, sources: ['kalu_05.wav', 'cave mono.wav'], refused: [], memory: true },
  // Chromium fails every read of an in-memory blob beyond its share of the computer's memory;
  // simulated here, the page must say so rather than offer a link that cannot download.
  { passes: 1, fade: 0, placement: 'end', curve: 0, sources: [], refused: [], memory: true, tooLarge: ['kalu_05.wav'] },
  // The same with a limit between two outputs' sizes: the page asks the browser before rendering,
  // so the larger is refused before its render and the smaller renders.
  { passes: 1, fade: 0, placement: 'end', curve: 0, sources: ['cave mono.wav'], refused: [], memory: true, overMemory: ['kalu_05.wav'] },
];

// The lengths a row must show: a catalogue track's from the program's own --list, a looped
// file's from the frames the test wrote.
const looped = {
  'Forest loop.wav': { rate: 48000, intro: 33600, loop: 110400 },
  [pingPong]: { rate: 48000, intro: 96000, loop: 144000, type: 'alternating', frameBytes: 6 },
  'cave mono.wav': { rate: 22050, intro: 0, loop: 132300 },
  'Harbor theme.wav': { rate: 44100, intro: 1912480 / 4, loop: (12287996 - 1912480) / 4 },  // kalu_03's catalogue row
};
function expectedLengths(name) {
  if (looped[name]) {
    const { rate, intro, loop } = looped[name];
    const text = (frames) => {
      const ms = Math.round(frames * 1000 / rate);
      return `${Math.floor(ms / 60000)}:${String(Math.floor(ms / 1000) % 60).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
    };
    return { intro: text(intro), loop: text(loop) };
  }
  const program = `${name.slice(0, 4)}loop`;
  const line = runNative(program, ['--list'], {}).lines.find((l) => l.includes(` ${name} `));
  const [, intro, loop] = /\S+\.wav\s+(\S+)\s+(\S+)/.exec(line);
  return { intro, loop };
}

function nativeCase(name, batch) {
  const settings = [String(batch.passes), fadeArgument(batch), `p${batch.curve}`];
  const match = /^(vemo|kalu)_(\d\d)\.wav$/.exec(name);
  const bytes = fs.readFileSync(path.join(sources, name));
  if (match) {
    const program = `${match[1]}loop`;
    const args = [`t${Number(match[2])}`, ...settings];
    return { program, args, ...runNative(program, args, { [name]: bytes }) };
  }
  const args = [...settings, name];
  return { program: 'wavloop', args, ...runNative('wavloop', args, { [name]: bytes }) };
}

// A cosine fade at an uncommon rate over a sample at a truncation boundary, where a cosine one
// ulp off changes the output: 14 s at 183,137 Hz, frame 677,566 holding +22054 and -22054.
{
  const name = 'odd rate cosine.wav';
  const frames = 14 * 183137;
  const at = 677566;
  const bytes = loopedWav({ channels: 2, rate: 183137, intro: 0, loop: frames, tail: 0, smpl: 'after', seed: 4 });
  bytes.fill(0, 44, 44 + 4 * frames);
  bytes.writeInt16LE(22054, 44 + 4 * at);
  bytes.writeInt16LE(-22054, 46 + 4 * at);
  fs.writeFileSync(path.join(sources, name), bytes);
  looped[name] = { rate: 183137, intro: 0, loop: frames };
  batches.push({ passes: 1, fade: 14, placement: 'append', curve: 3, sources: [name], refused: [] });
}

// ---- A static server for the page, on the loopback interface only ----

const pageDir = path.resolve(options.page);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json', '.png': 'image/png' };
const requests = [];
// Set for the batches that must take the page's memory path: the worker then sees no OPFS.
let withoutOpfs = false;
let unreadableBlobs = false;
let withoutEngine = false;
// Set to a size in bytes: blobs the page builds (not picked files or their slices) fail every
// read past it, in the page and in the worker, as Chromium's do past its limit.
let blobLimit = 0;
// Set for a page that must run several workers, whatever this computer's count of cores.
let manyCores = false;
const limitBlobs = (limit) => `{
  const slice = Blob.prototype.slice;
  const read = Blob.prototype.arrayBuffer;
  Blob.prototype.slice = function (...args) {
    const part = slice.apply(this, args);
    part.picked = this instanceof File || Boolean(this.picked);
    part.whole = Math.max(this.whole || 0, this.size);
    return part;
  };
  Blob.prototype.arrayBuffer = function () {
    if (this instanceof File || this.picked || Math.max(this.whole || 0, this.size) <= ${limit}) return read.call(this);
    return Promise.reject(new DOMException('too large', 'NotReadableError'));
  };
}
`;
const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  requests.push(url.pathname);
  const file = path.join(pageDir, decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname));
  const missing = withoutEngine && url.pathname === '/loop-engine.wasm';
  if (missing || !file.startsWith(pageDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
  if (url.pathname === '/worker.js' && withoutOpfs) response.write('delete self.StorageManager.prototype.getDirectory;\n');
  if (url.pathname === '/app.js' && manyCores) response.write("Object.defineProperty(navigator, 'hardwareConcurrency', { value: 8 });\n");
  if ((url.pathname === '/worker.js' || url.pathname === '/app.js') && blobLimit > 0) response.write(limitBlobs(blobLimit));
  if (url.pathname === '/worker.js' && unreadableBlobs) {
    response.write("Blob.prototype.arrayBuffer = () => Promise.reject(new DOMException('too large', 'NotReadableError'));\n");
  }
  fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// ---- The browser ----

const profile = fs.mkdtempSync(path.join(work, 'profile-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--window-size=1100,1400'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
// Chromium saves a download only under a name the locale's character set can hold: in the C
// locale (a fresh machine's root shell) a Japanese name would be saved as "download".
const browser = await puppeteer.launch({ executablePath: options.chromium, headless: false, args, env: { ...process.env, LC_ALL: 'C.UTF-8' },
  defaultViewport: { width: 1100, height: 1400 } });
const offsite = [];
let downloadCount = 0;
let progressSeen = 0;

try {
  const page = await browser.newPage();
  page.on('request', (request) => {
    if (!request.url().startsWith(origin) && !request.url().startsWith('blob:') && !request.url().startsWith('data:')) offsite.push(request.url());
  });
  page.on('pageerror', (error) => check(false, `no error on the page: ${error.message}`));
  const cdp = await page.createCDPSession();
  const downloads = new Map();
  cdp.on('Browser.downloadWillBegin', (event) => downloads.set(event.guid, { name: event.suggestedFilename }));
  cdp.on('Browser.downloadProgress', (event) => {
    const entry = downloads.get(event.guid);
    if (entry && event.state !== 'inProgress') { entry.state = event.state; entry.resolve && entry.resolve(); }
  });

  for (const [index, batch] of batches.entries()) {
    const label = `batch ${index + 1} (passes ${batch.passes}, ${fadeArgument(batch)}, curve ${batch.curve})`;
    const folder = path.join(work, `downloads-${index + 1}`);
    fs.mkdirSync(folder);
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
    withoutOpfs = Boolean(batch.memory);
    unreadableBlobs = Boolean(batch.tooLarge);
    const overMemory = batch.overMemory || [];
    blobLimit = 0;
    if (overMemory.length > 0) {
      const sizeOf = (name) => nativeCase(name, batch).output.bytes.length;
      const largest = Math.max(...batch.sources.map(sizeOf));
      const smallest = Math.min(...overMemory.map(sizeOf));
      blobLimit = Math.floor((largest + smallest) / 2);
      check(largest < smallest, `${label}: the outputs refused are larger than those rendered (${largest} < ${smallest})`);
    }
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => document.getElementById('storage-note').textContent !== '');
    const note = await page.$eval('#storage-note', (element) => element.textContent);
    check(/private file storage/.test(note) === !batch.memory, `${label}: outputs go to ${batch.memory ? 'memory' : 'OPFS'} (${note})`);

    if (index > 0) {
      // The settings of the visit before are back (the stale case leaves them as the batch set them).
      const before = batches[index - 1];
      const shown = await page.evaluate(() => ['passes', 'fade-seconds', 'placement', 'curve'].map((id) => document.getElementById(id).value).join(' '));
      const wanted = [before.passes, before.fade, before.placement, before.curve].join(' ');
      check(shown === wanted, `${label}: the page opens with the settings of the visit before (${shown}; wanted ${wanted})`);
    }
    await page.locator('#passes').fill(String(batch.passes));
    await page.locator('#fade-seconds').fill(String(batch.fade));
    await page.select('#placement', batch.placement);
    await page.select('#curve', String(batch.curve));
    const input = await page.$('input#files');
    const tooLarge = batch.tooLarge || [];
    const cutShort = batch.cutShort || [];
    await input.uploadFile(...[...batch.sources, ...batch.refused, ...tooLarge, ...overMemory, ...cutShort].map((name) => path.join(sources, name)));
    if (batch.dropRefused) {
      // Dropped rather than picked, as a file from a file manager would be.
      // Onto the heading, outside the drop area: the whole window takes drops, with an overlay.
      const overlay = await page.evaluate((name, base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], name, { type: 'audio/wav' }));
        const target = document.querySelector('h1');
        target.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        const shown = !document.getElementById('drop-overlay').hidden;
        target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        return { shown, after: !document.getElementById('drop-overlay').hidden };
      }, refusedName, refusedBytes.toString('base64'));
      check(overlay.shown && !overlay.after, `${label}: a file dragged over the page shows the overlay, gone once dropped (${overlay.shown}, ${overlay.after})`);
    }
    const expectedRows = batch.sources.length + batch.refused.length + tooLarge.length + overMemory.length + cutShort.length + (batch.dropRefused ? 1 : 0);
    await page.waitForFunction((n) => {
      const rows = [...document.querySelectorAll('.file')];
      return rows.length === n && rows.every((row) => row.dataset.state !== 'waiting');
    }, { timeout: 30000 }, expectedRows);

    if (!batch.dropRefused) {
      // What adding the files did, said in the bar that stays in view.
      const added = batch.sources.length + batch.refused.length + tooLarge.length + overMemory.length + cutShort.length;
      const refusedCount = batch.refused.length + cutShort.length;
      const summary = `${added} added: ${added - refusedCount} ready, ${refusedCount} refused.`;
      const said = await page.waitForFunction((text) => document.getElementById('announce').textContent === text, { timeout: 10000 }, summary)
        .then(() => summary, async () => page.$eval('#announce', (element) => element.textContent));
      check(said === summary, `${label}: the bar says "${summary}" (${said})`);
    }
    if (batch.pickAgain) {
      // The same file picked again is not added twice.
      await input.uploadFile(path.join(sources, batch.sources[0]));
      const repeated = '0 added: 0 ready, 0 refused. 1 already in the list, not added again.';
      const said = await page.waitForFunction((text) => document.getElementById('announce').textContent === text, { timeout: 10000 }, repeated)
        .then(() => repeated, async () => page.$eval('#announce', (element) => element.textContent));
      const count = await page.$$eval('.file', (elements) => elements.length);
      check(said === repeated && count === expectedRows, `${label}: ${batch.sources[0]} picked again is not added twice (${count} rows; ${said})`);
    }

    if (index === 0) {
      // Out-of-range settings cannot be submitted.
      for (const [selector, bad] of [['#passes', '11'], ['#passes', '0'], ['#fade-seconds', '31'], ['#passes', '2.5']]) {
        const good = await page.$eval(selector, (element) => element.value);
        await page.locator(selector).fill(bad);
        await page.click('#render').catch(() => {});
        const state = await page.evaluate(() => ({
          disabled: document.getElementById('render').disabled,
          started: [...document.querySelectorAll('.file')].some((row) => ['queued', 'rendering', 'done'].includes(row.dataset.state)),
        }));
        check(state.disabled && !state.started, `${selector} = ${bad} cannot be submitted`);
        await page.locator(selector).fill(good);
      }
    }

    // Progress shows while a file renders, not only at its end.
    await page.evaluate(() => {
      window.progressSeen = 0;
      setInterval(() => {
        for (const bar of document.querySelectorAll('.file .progress')) if (bar.value > 0 && bar.value < 1) window.progressSeen++;
      }, 5);
    });
    if (batch.keyboard) {
      await page.focus('#render');
      await page.keyboard.press('Enter');
    } else {
      await page.click('#render');
    }
    await batchEnd(page);

    progressSeen += await page.evaluate(() => window.progressSeen);

    const rows = await page.$$eval('.file', (elements) => elements.map((row) => ({
      name: row.querySelector('.name').textContent,
      state: row.dataset.state,
      status: row.querySelector('.status').textContent,
      download: row.querySelector('a.download') && row.querySelector('a.download').getAttribute('download'),
      intro: row.querySelector('.intro').textContent,
      loop: row.querySelector('.loop').textContent,
      timeline: row.querySelector('.timeline').getAttribute('aria-label'),
      format: row.querySelector('.format').textContent,
      loopType: row.querySelector('.loop-type').textContent,
      bytes: outputBytesOf(rows.find((r) => r.el === row)),
    })));

    for (const name of batch.sources) {
      const expected = nativeCase(name, batch);
      const row = rows.find((r) => r.name === name);
      const lengths = expectedLengths(name);
      check(row && row.intro === lengths.intro && row.loop === lengths.loop,
        `${label}: ${name} shows introduction ${lengths.intro} and loop ${lengths.loop} (${row && row.intro}, ${row && row.loop})`);
      if (name === 'cave mono.wav') {
        check(row && row.format === '16-bit mono 22050 Hz, 0:06.000', `${label}: the RF64 source's format is read from its ds64 sizes (${row && row.format})`);
      }
      if (name === pingPong) {
        // make-standins reads the stand-in's 9,789,608 data bytes as 1,631,601 frames of 6 bytes.
        check(row && row.format === '24-bit stereo 48000 Hz, 0:33.992' && row.loopType === 'alternating, 1 loop in the file',
          `${label}: ${name} shows its format and loop type as wavloop sees them (${row && row.format}; ${row && row.loopType})`);
      }
      const kind = looped[name] ? looped[name].type || 'forward' : null;
      if (kind) {
        // Format and loop type from the program's own --list line.
        const listed = runNative('wavloop', ['--list', name], { [name]: fs.readFileSync(path.join(sources, name)) }).lines[0] || '';
        const format = listed.slice(name.length + 2, listed.indexOf(', introduction'));
        const type = listed.slice(listed.indexOf(`${lengths.loop} `) + lengths.loop.length + 1);
        check(row && row.format.startsWith(`${format}, `) && row.loopType === type,
          `${label}: ${name} shows "${format}" and "${type}", as \`wavloop --list\` gives them (${row && row.format}; ${row && row.loopType})`);
      }
      // The timeline's length: the introduction, the passes and an appended fade; to the
      // millisecond for a catalogue track, from the frames for a looped file, whose alternating
      // passes after the first are a frame shorter.
      const ms = (text) => { const [m, rest] = text.split(':'); return Number(m) * 60000 + Math.round(Number(rest) * 1000); };
      const appended = batch.placement === 'append' ? batch.fade : 0;
      let total = ms(lengths.intro) + batch.passes * ms(lengths.loop) + appended * 1000;
      if (kind) {
        const { rate, intro, loop } = looped[name];
        const frames = intro + loop + (batch.passes - 1) * (kind === 'alternating' ? loop - 1 : loop) + appended * rate;
        total = Math.round(frames * 1000 / rate);
      }
      const totalText = `${Math.floor(total / 60000)}:${String(Math.floor(total / 1000) % 60).padStart(2, '0')}.${String(total % 1000).padStart(3, '0')}`;
      check(row && row.timeline && row.timeline.endsWith(`${batch.passes} pass${batch.passes === 1 ? '' : 'es'} of ${lengths.loop}${kind ? ` (${kind})` : ''}${batch.fade > 0 ? `, a ${batch.fade}-second fade ${batch.placement === 'append' ? 'after the last pass' : 'over the end'}` : ''}; ${totalText} in all.`),
        `${label}: ${name}'s output timeline: ${batch.passes} passes, the fade, ${totalText} (${row && row.timeline})`);
      const what = `${label}: ${name} as \`${expected.program} ${expected.args.join(' ')}\``;
      if (!row || row.state !== 'done' || !expected.output) {
        check(false, `${what} rendered (page: ${row && row.state}: ${row && row.status}; native: ${expected.lines.join(' / ')})`);
        continue;
      }
      check(row.download === expected.output.name, `${what}: the link is named "${expected.output.name}" (${row.download})`);
      if (kind) {
        check(row.bytes === expected.output.bytes.length, `${what}: the page's size before rendering, ${row.bytes} bytes, is the native output's ${expected.output.bytes.length}`);
      }
      const saved = await download(page, downloads, folder, name);
      const bytes = saved && fs.readFileSync(saved.file);
      check(saved && saved.name === expected.output.name, `${what}: the browser saved it as "${expected.output.name}" (${saved && saved.name})`);
      check(bytes && bytes.equals(expected.output.bytes),
        `${what}: ${bytes ? bytes.length : 0} bytes, identical to the native ${expected.output.bytes.length}${bytes ? describeDifference(bytes, expected.output.bytes) : ''}`);
    }

    for (const name of tooLarge) {
      const row = rows.find((r) => r.name === name);
      check(row && row.state === 'failed' && /is too large for this browser's memory/.test(row.status) && row.download === null,
        `${label}: an output the browser cannot keep in memory gets a message, no link (${row && row.state}: ${row && row.status})`);
    }

    for (const name of overMemory) {
      const row = rows.find((r) => r.name === name);
      check(row && row.state === 'failed' && /^Not rendered: the output would take about .* more than this browser holds in a tab's memory/.test(row.status) && row.download === null,
        `${label}: an output larger than the browser holds in memory (${blobLimit} bytes here) is refused before its render (${row && row.state}: ${row && row.status})`);
    }

    for (const name of cutShort) {
      // Refused (never rendered, which would make it "failed") with the program's own line.
      const expected = runNative('vemoloop', [`t${Number(name.slice(5, 7))}`, '1', 'f0'], { [name]: fs.readFileSync(path.join(sources, name)) });
      const message = expected.lines.filter((line) => !/^(track=\S+ , )?repeat=-?\d+ , fade=/.test(line)).join(' ');
      const row = rows.find((r) => r.name === name);
      check(row && row.state === 'refused' && message !== '' && row.status.startsWith(message) && row.download === null,
        `${label}: ${name}, cut short, is refused before rendering with "${message}" (${row && row.state}: ${row && row.status})`);
    }

    for (const name of batch.refused) {
      // Refused before any render, with the line wavloop gives for it.
      const expected = runNative('wavloop', ['--list', name], { [name]: fs.readFileSync(path.join(sources, name)) });
      const row = rows.find((r) => r.name === name);
      // The page shows the line and, after it, the reason the program gives on standard error.
      const message = [...expected.lines, ...expected.errLines].join(' ');
      check(row && row.state === 'refused' && row.status === message && row.download === null,
        `${label}: ${name} is refused with wavloop's line "${message}" (${row && row.state}: ${row && row.status})`);
    }

    if (batch.dropRefused) {
      const expected = runNative('vemoloop', ['t4'], { [refusedName]: refusedBytes });
      const message = [...expected.lines, ...expected.errLines].filter((line) => !/^(track=\S+ , )?repeat=-?\d+ , fade=/.test(line)).join(' ');
      const row = rows.find((r) => r.name === refusedName);
      check(row && row.state === 'failed' && row.status === message && row.download === null,
        `${label}: ${refusedName} is refused with the program's line "${message}" (${row && row.state}: ${row && row.status})`);
    }

    if (batch.screenshot && options.screenshot) {
      await page.screenshot({ path: options.screenshot, fullPage: true });
      console.log(`     screenshot: ${options.screenshot}`);
    }
    if (batch.screenshot) {
      // On a phone: nothing wider than the screen, so no sideways scrolling.
      // (Not emulated as a touch device: puppeteer reloads the page for that.)
      await page.setViewport({ width: 390, height: 844 });
      const widths = await page.evaluate(() => {
        const screen = document.documentElement.clientWidth;
        const wide = [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > screen + 0.5)
          .map((e) => `${e.tagName.toLowerCase()}#${e.id}.${e.className}@${Math.round(e.getBoundingClientRect().right)}`).slice(0, 5);
        return { page: document.documentElement.scrollWidth, screen, wide };
      });
      check(widths.page <= widths.screen, `${label}: on a 390 px phone the page is ${widths.page} px wide, no wider than its ${widths.screen} px (${widths.wide.join(' ') || 'nothing wider'})`);
      if (options.screenshot) {
        await page.evaluate(() => document.querySelector('.file').scrollIntoView());
        const phone = options.screenshot.replace(/\.png$/, '-phone.png');
        await page.screenshot({ path: phone });
        console.log(`     screenshot: ${phone}`);
      }
      await page.setViewport({ width: 1100, height: 1400 });
    }

    if (batch.stale) await staleCase(page, batch, label, downloads, folder);
    if (batch.saveAll) await saveAllCase(page, batch, label, downloads, folder);
    if (batch.listen) await listenCase(page, batch, label);
  }
  // Outputs of earlier visits are gone from the browser's storage once the page is opened again.
  withoutOpfs = false;
  unreadableBlobs = false;
  blobLimit = 0;
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('storage-note').textContent !== '');
  const kept = await storedOutputs(page);
  check(kept.length === 0, `the outputs of earlier visits are no longer in the browser's storage (${kept.join(' ') || 'none'})`);

  await overviewCase(page);
  await multiCancelCase(page, cdp, downloads);
  await bigFileCase(page, cdp, downloads);

  // A page whose engine does not load says so instead of waiting for ever.
  withoutEngine = true;
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => /could not start/.test(document.getElementById('storage-note').textContent), { timeout: 30000 })
    .then(() => check(true, 'a page whose module does not load says so'), () => check(false, 'a page whose module does not load says so'));
  withoutEngine = false;

  await offlineCase(page, cdp, downloads);

  check(progressSeen > 0, 'the progress bars moved during the renders, not only at their ends');
  check(offsite.length === 0, `the page asked for nothing beyond its own server (${offsite.join(' ') || 'none'})`);
  check(requests.includes('/loop-engine.wasm'), 'the page loaded its WebAssembly module');
} finally {
  await browser.close();
  if (server.listening) server.close();
}

// The waveform overview reads every format wavloop takes: for each, a mono file of two halves,
// each one value throughout, whose two columns' peaks are those values as fractions of full
// scale (exact in binary), with 0 for the side the half does not reach.
async function overviewCase(page) {
  const formats = [
    { name: 'u8', tag: 1, bits: 8, high: 0.9921875, low: -0.5, put: (b, v, at) => b.writeUInt8(v * 128 + 128, at) },
    { name: 's24', tag: 1, bits: 24, high: 0.5, low: -0.25, put: (b, v, at) => b.writeIntLE(v * 8388608, at, 3) },
    { name: 's24 extensible', tag: 1, bits: 24, extensible: true, high: 0.75, low: -0.125, put: (b, v, at) => b.writeIntLE(v * 8388608, at, 3) },
    { name: 's32', tag: 1, bits: 32, high: 0.75, low: -0.5, put: (b, v, at) => b.writeInt32LE(v * 2147483648, at) },
    { name: 'f32', tag: 3, bits: 32, high: 0.375, low: -0.625, put: (b, v, at) => b.writeFloatLE(v, at) },
    { name: 'f64 extensible', tag: 3, bits: 64, extensible: true, high: 0.125, low: -0.875, put: (b, v, at) => b.writeDoubleLE(v, at) },
  ];
  const dir = path.join(work, 'overviews');
  fs.mkdirSync(dir);
  const frames = 8000;
  const files = formats.map((format) => {
    const bytes = format.bits / 8;
    const fmt = Buffer.alloc(format.extensible ? 40 : 16);
    fmt.writeUInt16LE(format.extensible ? 0xfffe : format.tag, 0); fmt.writeUInt16LE(1, 2); fmt.writeUInt32LE(8000, 4);
    fmt.writeUInt32LE(8000 * bytes, 8); fmt.writeUInt16LE(bytes, 12); fmt.writeUInt16LE(format.bits, 14);
    if (format.extensible) {
      fmt.writeUInt16LE(22, 16); fmt.writeUInt16LE(format.bits, 18); fmt.writeUInt32LE(4, 20); fmt.writeUInt16LE(format.tag, 24);
      Buffer.from('000000001000800000aa00389b71', 'hex').copy(fmt, 26);
    }
    const data = Buffer.alloc(frames * bytes);
    for (let f = 0; f < frames; f++) format.put(data, f < frames / 2 ? format.high : format.low, f * bytes);
    const head = Buffer.alloc(12);
    head.write('RIFF', 0); head.writeUInt32LE(4 + 8 + fmt.length + 8 + data.length, 4); head.write('WAVE', 8);
    const chunkHead = (tag, size) => { const b = Buffer.alloc(8); b.write(tag, 0); b.writeUInt32LE(size, 4); return b; };
    const file = path.join(dir, `overview ${format.name}.wav`);
    fs.writeFileSync(file, Buffer.concat([head, chunkHead('fmt ', fmt.length), fmt, chunkHead('data', data.length), data]));
    return file;
  });
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('storage-note').textContent !== '');
  await (await page.$('input#files')).uploadFile(...files);
  await page.waitForFunction((n) => document.querySelectorAll('.file').length === n &&
    [...document.querySelectorAll('.file')].every((row) => row.dataset.state !== 'waiting'), { timeout: 30000 }, files.length);
  for (const format of formats) {
    const name = `overview ${format.name}.wav`;
    const peaks = await page.evaluate(async (rowName) => {
      const row = rows.find((r) => r.file.name === rowName);
      const { low, high } = await peaksOf(row.file, row.wav, 2);
      return [low[0], high[0], low[1], high[1]];
    }, name);
    const wanted = [Math.min(0, format.high), Math.max(0, format.high), Math.min(0, format.low), Math.max(0, format.low)];
    check(peaks.every((value, i) => value === wanted[i]), `the overview of a ${format.bits}-bit ${format.tag === 3 ? 'float' : 'integer'}${format.extensible ? ' extensible' : ''} file peaks at ${wanted.join(', ')} (${peaks.join(', ')})`);
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

// Cancel while several workers render: a small row finishes first, then Cancel comes while at
// least two long ones are under way. Every render stops, none of their partial outputs is left
// in the browser's storage, the finished row keeps its output, and the overviews held back while
// the batch ran are drawn.
async function multiCancelCase(page, cdp, downloads) {
  const label = 'Cancel during a batch of several workers';
  const batch = { passes: 2, fade: 3, placement: 'append', curve: 3 };
  const longNames = ['long a.wav', 'long b.wav', 'long c.wav'];
  const dir = path.join(work, 'several');
  fs.mkdirSync(dir);
  // Sparse 400 MB sources: their renders take long enough to be caught midway.
  for (const name of longNames) writeBigWav(path.join(dir, name), { rate: 44100, intro: 100000000, loop: 441000 });
  const small = 'cave mono.wav';
  const folder = path.join(work, 'downloads-several');
  fs.mkdirSync(folder);
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  manyCores = true;
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => /private file storage/.test(document.getElementById('storage-note').textContent));
  await page.locator('#passes').fill(String(batch.passes));
  await page.locator('#fade-seconds').fill(String(batch.fade));
  await page.select('#placement', batch.placement);
  await page.select('#curve', String(batch.curve));
  // The long ones first, so they take the first workers and the small one the last.
  await (await page.$('input#files')).uploadFile(...longNames.map((name) => path.join(dir, name)), path.join(sources, small));
  await page.waitForFunction(() => [...document.querySelectorAll('.file')].length === 4 &&
    [...document.querySelectorAll('.file')].every((row) => row.dataset.state === 'ready'), { timeout: 60000 });
  const running = page.workers().length;
  await page.click('#render');
  const caught = await page.waitForFunction((smallName) => {
    const rows = [...document.querySelectorAll('.file')];
    const smallRow = rows.find((row) => row.querySelector('.name').textContent === smallName);
    const midway = rows.filter((row) => row.dataset.state === 'rendering' && row.querySelector('.progress').value > 0);
    if (smallRow.dataset.state !== 'done' || midway.length < 2) return false;
    document.getElementById('cancel').click();
    return midway.length;
  }, { timeout: 60000, polling: 5 }, small).then((handle) => handle.jsonValue(), () => 0);
  check(caught >= 2, `${label}: caught with ${caught} renders midway and the small row done`);
  const after = await rowFacts(page);
  const longRows = after.filter((row) => longNames.includes(row.name));
  const smallRow = after.find((row) => row.name === small);
  check(longRows.length === 3 && longRows.every((row) => row.state === 'ready' && !row.link),
    `${label}: every long render is stopped, none with a link (${longRows.map((row) => `${row.name}: ${row.state}`).join(', ')})`);
  check(smallRow && smallRow.state === 'done' && smallRow.link, `${label}: the finished row keeps its output (${smallRow && smallRow.state})`);
  // The workers that were rendering are stopped, not left to finish unseen: as many run as before.
  let workersNow = 0;
  for (let waited = 0; waited < 5000; waited += 100) {
    workersNow = page.workers().length;
    if (workersNow === running) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  check(running >= 4 && workersNow === running, `${label}: ${running} workers ran before the batch and ${workersNow} after Cancel`);
  let left = [];
  for (let waited = 0; waited < 15000; waited += 200) {
    left = await storedOutputs(page);
    if (left.length <= 1) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  check(left.length === 1, `${label}: only the finished output is left in the browser's storage (${left.join(' ') || 'none'})`);
  const expected = nativeCase(small, batch);
  const saved = await download(page, downloads, folder, small);
  const bytes = saved && fs.readFileSync(saved.file);
  check(bytes && expected.output && bytes.equals(expected.output.bytes),
    `${label}: ${small} still downloads as \`${expected.program} ${expected.args.join(' ')}\` gives`);
  const drawn = await page.waitForFunction(() => [...document.querySelectorAll('.file .overview')].every((canvas) => {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
    return false;
  }), { timeout: 30000 }).then(() => true, () => false);
  check(drawn, `${label}: every row's overview is drawn once the batch has ended`);
  manyCores = false;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(folder, { recursive: true, force: true });
  await page.goto('about:blank');
}

// The sparse source past 2 GiB rendered to an output past 2 GiB, compared by hash with the
// native program's output for the same settings.
async function bigFileCase(page, cdp, downloads) {
  const label = `a ${(fs.statSync(path.join(bigDir, bigName)).size / 1e9).toFixed(2)} GB source as \`wavloop ${big.args.join(' ')}\``;
  execFileSync(native('wavloop'), [...big.args, bigName], { cwd: bigDir, env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  const outputName = 'long silence (looped).wav';
  const nativeFile = path.join(bigDir, outputName);
  const nativeSize = fs.statSync(nativeFile).size;
  const nativeHash = sha256Of(nativeFile);
  fs.rmSync(nativeFile);
  check(nativeSize > 2 ** 31, `${label}: the native output is past 2 GiB (${nativeSize} bytes)`);

  const folder = path.join(work, 'downloads-big');
  fs.mkdirSync(folder);
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  withoutOpfs = false;
  unreadableBlobs = false;
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => document.getElementById('storage-note').textContent !== '');
  await page.locator('#passes').fill(big.args[0]);
  await page.locator('#fade-seconds').fill(big.args[1].slice(1));
  await page.select('#placement', 'append');
  await page.select('#curve', big.args[2].slice(1));
  await (await page.$('input#files')).uploadFile(path.join(bigDir, bigName));
  await page.waitForFunction(() => [...document.querySelectorAll('.file')].every((row) => row.dataset.state !== 'waiting'), { timeout: 60000 });
  const ready = await page.$eval('.file', (row) => ({ state: row.dataset.state, status: row.querySelector('.status').textContent }));
  check(ready.state === 'ready', `${label}: its loop is found past 2 GiB (${ready.state}: ${ready.status})`);
  if (ready.state === 'ready') {
    // An output larger than the storage the browser grants is refused before rendering.
    await page.evaluate(() => {
      window.realEstimate = navigator.storage.estimate;
      navigator.storage.estimate = async () => ({ quota: 1e9 + 12345, usage: 12345 });
    });
    await page.click('#render');
    await batchEnd(page);
    const refused = await page.$eval('.file', (element) => ({ state: element.dataset.state, status: element.querySelector('.status').textContent }));
    check(refused.state === 'failed' && /grants this page only 1\.00\u00a0GB/.test(refused.status) && (await storedOutputs(page)).length === 0,
      `${label}: with 1 GB of storage left, it is refused before rendering (${refused.state}: ${refused.status})`);
    await page.evaluate(() => { navigator.storage.estimate = window.realEstimate; });

    // Cancel stops the render at once and leaves nothing of it in the browser's storage.
    await page.click('#render');
    await page.waitForFunction(() => document.querySelector('.file').dataset.state === 'rendering', { timeout: 60000 });
    // A reload during the render asks first; staying lets it go on.
    const asked = new Promise((resolve) => page.once('dialog', async (dialog) => { resolve(dialog.type()); await dialog.dismiss(); }));
    await page.evaluate(() => { setTimeout(() => window.location.reload(), 0); });
    const dialog = await Promise.race([asked, new Promise((resolve) => setTimeout(() => resolve('none'), 5000))]);
    check(dialog === 'beforeunload', `${label}: a reload during the render asks first (${dialog})`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const stopped = await page.evaluate(async () => {
      document.getElementById('cancel').click();
      await new Promise((resolve) => setTimeout(resolve, 0));
      const row = document.querySelector('.file');
      return { state: row.dataset.state, link: Boolean(row.querySelector('a.download')), cancel: document.getElementById('cancel').hidden };
    });
    check(stopped.state === 'ready' && !stopped.link && stopped.cancel,
      `${label}: Cancel stops the render at once (${stopped.state}, link ${stopped.link}, Cancel hidden ${stopped.cancel})`);
    let left = [];
    for (let waited = 0; waited < 10000; waited += 200) {
      left = await storedOutputs(page);
      if (left.length === 0) break;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    check(left.length === 0, `${label}: the cancelled render's partial output is removed (${left.join(' ') || 'none left'})`);
    await page.click('#render');
    await page.waitForFunction(() => ['done', 'failed'].includes(document.querySelector('.file').dataset.state), { timeout: 600000 });
  }
  const row = await page.$eval('.file', (element) => ({ state: element.dataset.state, status: element.querySelector('.status').textContent }));
  if (row.state !== 'done') {
    check(false, `${label}: rendered (${row.state}: ${row.status})`);
  } else {
    const saved = await download(page, downloads, folder, bigName);
    const size = saved ? fs.statSync(saved.file).size : 0;
    const hash = saved ? sha256Of(saved.file) : '';
    check(saved && size === nativeSize && hash === nativeHash,
      `${label}: the download is ${size} bytes, identical to the native ${nativeSize} (sha256 ${hash.slice(0, 12)}, native ${nativeHash.slice(0, 12)})`);
  }
  fs.rmSync(folder, { recursive: true, force: true });
  // The output leaves the browser's storage with the page.
  await page.goto('about:blank');
}

// Visited once, the page loads and renders with its server stopped, from what its service
// worker kept; the output is still the program's.
async function offlineCase(page, cdp, downloads) {
  const batch = { passes: 2, fade: 3, placement: 'end', curve: 2 };
  const name = 'cave mono.wav';
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => navigator.serviceWorker && navigator.serviceWorker.controller !== null &&
    /works offline/.test(document.getElementById('offline-note').textContent), { timeout: 30000 })
    .catch(() => {});
  // A second load through the service worker, so every file has passed through it.
  await page.reload();
  await page.waitForFunction(() => document.getElementById('storage-note').textContent !== '');
  const controlled = await page.evaluate(() => Boolean(navigator.serviceWorker && navigator.serviceWorker.controller));
  check(controlled, 'the page is run by its service worker after a first visit');
  // Chromium's own verdict on installing it as an app: its manifest, icons and service worker.
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  check(installabilityErrors.length === 0,
    `Chromium finds the page installable (${installabilityErrors.map((error) => error.errorId).join(', ') || 'no errors'})`);
  // The PNG icons show what the SVG one does: each compared with Chromium's own drawing of the
  // SVG at its size, pixel by pixel (edges drawn a little differently, so a mean difference).
  for (const size of [192, 512]) {
    const difference = await page.evaluate(async (side) => {
      const pixels = async (src) => {
        const image = new Image();
        image.src = src;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = side;
        canvas.height = side;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0, side, side);
        return context.getImageData(0, 0, side, side).data;
      };
      const [svg, png] = await Promise.all([pixels('icon.svg'), pixels(`icon-${side}.png`)]);
      let sum = 0;
      for (let i = 0; i < svg.length; i++) sum += Math.abs(svg[i] - png[i]);
      return sum / svg.length;
    }, size).catch((error) => String(error));
    check(typeof difference === 'number' && difference < 1.5,
      `icon-${size}.png is icon.svg as Chromium draws it at ${size} px (mean difference ${typeof difference === 'number' ? difference.toFixed(3) : difference} of 255)`);
  }
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
  const folder = path.join(work, 'downloads-offline');
  fs.mkdirSync(folder);
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  const loaded = await page.reload({ timeout: 20000 }).then(() => true, () => false);
  const started = loaded && await page.waitForFunction(() => /private file storage|in this tab/.test(document.getElementById('storage-note').textContent), { timeout: 20000 })
    .then(() => true, () => false);
  check(started, 'with the server stopped, the page loads and its engine starts');
  if (!started) return;
  await page.locator('#passes').fill(String(batch.passes));
  await page.locator('#fade-seconds').fill(String(batch.fade));
  await page.select('#placement', batch.placement);
  await page.select('#curve', String(batch.curve));
  await (await page.$('input#files')).uploadFile(path.join(sources, name));
  await page.waitForFunction(() => document.querySelector('.file') && document.querySelector('.file').dataset.state === 'ready', { timeout: 30000 });
  await page.click('#render');
  await batchEnd(page);
  const expected = nativeCase(name, batch);
  const saved = await download(page, downloads, folder, name);
  const bytes = saved && fs.readFileSync(saved.file);
  check(bytes && expected.output && bytes.equals(expected.output.bytes),
    `offline: ${name} as \`${expected.program} ${expected.args.join(' ')}\` renders and downloads identical to the native output`);
}

// "Hear the seam" plays the engine's own bytes: its excerpt is the native two-pass output's
// header with the excerpt's sizes (the 44-byte one, or the extensible one whose fact chunk counts
// the frames), then a stretch of that output around the end of the first pass; the player
// reaches "playing" on it.
async function listenCase(page, batch, label) {
  for (const name of batch.listen) await listenOne(page, name, label);
}

async function listenOne(page, name, label) {
  await page.evaluate((rowName) => {
    window.playingSeen = false;
    document.addEventListener('playing', () => { window.playingSeen = true; }, true);
    const row = [...document.querySelectorAll('.file')].find((r) => r.querySelector('.name').textContent === rowName);
    row.querySelector('.play-seam').click();
  }, name);
  const playing = await page.waitForFunction(() => window.playingSeen, { timeout: 30000 }).then(() => true, () => false);
  check(playing, `${label}: the seam preview of ${name} reaches "playing" in an audio element`);
  const excerpt = Buffer.from(await page.evaluate(async (rowName) => {
    // The page's own record of what it played: its policy lets no script fetch a blob: address.
    const bytes = new Uint8Array(await rows.find((r) => r.file.name === rowName).heard.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, name), 'base64');
  const native2 = nativeCase(name, { passes: 2, fade: 0, placement: 'end', curve: 0 });
  const expected = native2.output.bytes;
  // A looped file's seam from its frames; a catalogue track's from its --list lengths.
  const headerBytes = expected.indexOf('data', 12) + 8;
  let frameBytes = 4;
  let seamFrame;
  let rate = 44100;
  if (looped[name]) {
    ({ rate } = looped[name]);
    frameBytes = looped[name].frameBytes || 4;
    seamFrame = looped[name].intro + looped[name].loop;
  } else {
    const { intro, loop } = expectedLengths(name);
    const ms = (text) => { const [m, rest] = text.split(':'); return Number(m) * 60000 + Math.round(Number(rest) * 1000); };
    seamFrame = Math.round((ms(intro) + ms(loop)) * 44.1);
  }
  const second = rate * frameBytes;
  const seamByte = headerBytes + seamFrame * frameBytes;
  const data = excerpt.subarray(headerBytes);
  const header = Buffer.from(expected.subarray(0, headerBytes));
  header.writeUInt32LE(excerpt.length - 8, 4);
  header.writeUInt32LE(data.length, headerBytes - 4);
  const fact = header.indexOf('fact', 12);
  if (fact > 0) header.writeUInt32LE(data.length / frameBytes, fact + 8);
  check(excerpt.length > headerBytes && excerpt.subarray(0, headerBytes).equals(header),
    `${label}: the seam preview of ${name} starts with the native output's ${headerBytes}-byte header, its sizes the excerpt's`);
  // Searched from 10 s before the seam: a stand-in's sound may repeat earlier in the track.
  const at = data.length > 0 ? expected.indexOf(data, Math.max(headerBytes, seamByte - 10 * second)) : -1;
  check(data.length > second && at >= headerBytes && at < seamByte - second && at + data.length > seamByte + second,
    `${label}: the seam preview is ${(data.length / second).toFixed(2)} s of the native \`${native2.program} ${native2.args.join(' ')}\` output, around the seam at byte ${seamByte} (found at ${at})`);
}

// Waits until a batch has ended: no Cancel offered, every row finished one way or another.
async function batchEnd(page, timeout = 120000) {
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('.file')];
    return document.getElementById('cancel').hidden && rows.every((row) => ['done', 'stale', 'failed', 'refused', 'ready'].includes(row.dataset.state));
  }, { timeout });
}

function rowFacts(page) {
  return page.$$eval('.file', (elements) => elements.map((row) => ({
    name: row.querySelector('.name').textContent,
    state: row.dataset.state,
    status: row.querySelector('.status').textContent,
    link: row.querySelector('a.download') && row.querySelector('a.download').textContent,
    href: row.querySelector('a.download') && row.querySelector('a.download').href,
  })));
}

// A finished output belongs to the settings it was made with: Render with the same settings makes
// nothing again; other settings mark it stale, labelled with its own; Render then makes only those
// rows again, and their links give the new settings' bytes.
async function staleCase(page, batch, label, downloads, folder) {
  const made = `${batch.passes} ${fadeArgument(batch)} p${batch.curve}`;
  const before = await rowFacts(page);
  await page.click('#render');
  await batchEnd(page);
  const again = await rowFacts(page);
  check(again.every((row, i) => row.state === before[i].state && row.href === before[i].href),
    `${label}: Render with unchanged settings makes nothing again (${again.map((row) => row.state).join(', ')})`);

  const changed = { ...batch, passes: batch.passes + 1 };
  await page.locator('#passes').fill(String(changed.passes));
  const stale = (await rowFacts(page)).filter((row) => row.link);
  check(stale.length === batch.sources.length && stale.every((row) => row.state === 'stale' && row.link.endsWith(`(${made})`) && row.status.includes(made)),
    `${label}: with other passes, every output is marked stale and labelled "${made}" (${stale.map((row) => `${row.state}: ${row.link}`).join('; ')})`);
  await page.locator('#passes').fill(String(batch.passes));
  const back = (await rowFacts(page)).filter((row) => row.link);
  check(back.every((row) => row.state === 'done'), `${label}: back to the settings they were made with, the outputs are current again`);

  await page.locator('#passes').fill(String(changed.passes));
  await page.click('#render');
  await batchEnd(page);
  const rendered = await rowFacts(page);
  const refusedRow = rendered.find((row) => row.name === batch.refused[0]);
  check(refusedRow && refusedRow.state === 'refused', `${label}: a refused row stays refused, not rendered (${refusedRow && refusedRow.state})`);
  for (const name of batch.sources) {
    const expected = nativeCase(name, changed);
    const saved = await download(page, downloads, folder, name);
    const bytes = saved && fs.readFileSync(saved.file);
    check(bytes && expected.output && bytes.equals(expected.output.bytes),
      `${label}: rendered again with passes ${changed.passes}, ${name} downloads as \`${expected.program} ${expected.args.join(' ')}\` gives`);
  }
  await page.locator('#passes').fill(String(batch.passes));
}

// "Save all…" writes every current output into the folder picked (here a folder of the page's
// own storage stands in for the picker's answer), or, without a picker, downloads each in turn.
async function saveAllCase(page, batch, label, downloads, folder) {
  const expected = batch.sources.map((name) => nativeCase(name, batch).output);
  const hashOf = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
  if (batch.saveAll === 'folder') {
    await page.evaluate(() => {
      window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('picked-folder', { create: true });
    });
    await page.click('#save-all');
    await page.waitForFunction(() => /saved into|could not be saved/.test(document.getElementById('announce').textContent), { timeout: 60000 });
    const saved = await page.evaluate(async () => {
      const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('picked-folder');
      const found = {};
      for await (const [name, handle] of dir.entries()) {
        const digest = await crypto.subtle.digest('SHA-256', await (await handle.getFile()).arrayBuffer());
        found[name] = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
      }
      return found;
    });
    check(Object.keys(saved).length === expected.length && expected.every((output) => saved[output.name] === hashOf(output.bytes)),
      `${label}: "Save all…" wrote ${expected.map((output) => output.name).join(', ')} into the picked folder, identical to the native outputs (${Object.keys(saved).join(', ')})`);
  } else {
    await page.evaluate(() => { delete window.showDirectoryPicker; });
    const before = new Set(downloads.keys());
    await page.click('#save-all');
    let fresh = [];
    for (let waited = 0; waited < 30000; waited += 100) {
      fresh = [...downloads].filter(([guid, entry]) => !before.has(guid) && entry.state);
      if (fresh.length >= expected.length) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const got = Object.fromEntries(fresh.filter(([, entry]) => entry.state === 'completed')
      .map(([guid, entry]) => [entry.name, hashOf(fs.readFileSync(path.join(folder, guid)))]));
    check(Object.keys(got).length === expected.length && expected.every((output) => got[output.name] === hashOf(output.bytes)),
      `${label}: without a folder picker, "Save all…" downloads ${expected.map((output) => output.name).join(', ')}, identical to the native outputs (${Object.keys(got).join(', ')})`);
  }
}

// The output files in the page's storage, by folder (not the files each worker of the page
// open makes and removes at its start to see whether it may write there).
function storedOutputs(page) {
  return page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const names = [];
    for await (const [name, handle] of root.entries()) {
      if (handle.kind !== 'directory' || !name.startsWith('vemoloop-')) continue;
      for await (const [file] of handle.entries()) if (!file.startsWith('probe-')) names.push(`${name}/${file}`);
    }
    return names;
  });
}

// Clicks the row's link and waits for the browser to finish saving it.
async function download(page, downloads, folder, rowName) {
  const before = new Set(downloads.keys());
  let poll;
  let timer;
  const done = new Promise((resolve) => {
    poll = setInterval(() => {
      for (const [guid, entry] of downloads) {
        if (before.has(guid)) continue;
        if (entry.state) resolve({ guid, entry });
        else entry.resolve = () => resolve({ guid, entry });
      }
    }, 20);
  });
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve(null), 60000); });
  await page.evaluate((name) => {
    const row = [...document.querySelectorAll('.file')].find((r) => r.querySelector('.name').textContent === name);
    row.querySelector('a.download').click();
  }, rowName);
  const result = await Promise.race([done, timeout]);
  clearInterval(poll);
  clearTimeout(timer);
  if (!result || result.entry.state !== 'completed') return null;
  downloadCount++;
  // allowAndName saves under the guid; the suggested name is the one a user's browser uses.
  return { name: result.entry.name, file: path.join(folder, result.guid) };
}

function describeDifference(a, b) {
  if (a.equals(b)) return '';
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i++) if (a[i] !== b[i]) return `; first difference at byte ${i}`;
  return '; one is a prefix of the other';
}

console.log(`${downloadCount} downloads compared; ${((Date.now() - started) / 1000).toFixed(1)} s`);
if (failures > 0) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
