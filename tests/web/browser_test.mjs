// SPDX-License-Identifier: MIT
// Drives the built page in Debian's headless Chromium: picks (and drops) files, sets the
// settings, renders, downloads, and compares every download with the native program's output
// for the same source and settings; a refused source must show the program's own line.
//
// node browser_test.mjs --page DIR --native DIR --work DIR [--chromium PATH] [--screenshot FILE]

import { execFileSync } from 'node:child_process';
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
// with its loop in a smpl chunk before or after the data; 'none' leaves the chunk out.
function loopedWav({ channels, rate, intro, loop, tail, smpl, seed }) {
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
  const body = Buffer.concat([Buffer.from('WAVE'), ...chunks]);
  const head = Buffer.alloc(8);
  head.write('RIFF', 0);
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}
// Stereo 48 kHz with its loop inside the data and the chunk after it; mono 22.05 kHz whose loop
// is the whole data, the chunk before it; and one without a loop.
fs.writeFileSync(path.join(sources, 'Forest loop.wav'),
  loopedWav({ channels: 2, rate: 48000, intro: 33600, loop: 110400, tail: 19200, smpl: 'after', seed: 1 }));
fs.writeFileSync(path.join(sources, 'cave mono.wav'),
  loopedWav({ channels: 1, rate: 22050, intro: 0, loop: 132300, tail: 0, smpl: 'before', seed: 2 }));
fs.writeFileSync(path.join(sources, 'no loop.wav'),
  loopedWav({ channels: 2, rate: 44100, intro: 4410, loop: 44100, tail: 0, smpl: 'none', seed: 3 }));

const refusedName = 'vemo_04.wav';
const refusedBytes = wavBytes({ channels: 1, rate: 8000, bits: 8, frames: 8000 });

// ---- Native reference runs ----

// Runs program with args in a fresh folder holding the given sources; returns its stdout lines
// and the file it created, if any.
function runNative(program, args, files) {
  const dir = fs.mkdtempSync(path.join(work, 'native-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
  let stdout;
  try {
    stdout = execFileSync(native(program), args, { cwd: dir, env: { ...process.env, LC_ALL: 'C.UTF-8' } }).toString();
  } catch (error) {
    stdout = error.stdout.toString();
  }
  const created = fs.readdirSync(dir).filter((name) => !(name in files));
  const output = created.length === 1 ? { name: created[0], bytes: fs.readFileSync(path.join(dir, created[0])) } : null;
  fs.rmSync(dir, { recursive: true });
  return { lines: stdout.split('\n').filter(Boolean), output };
}

function fadeArgument(batch) {
  return `${batch.placement === 'append' ? 'F' : 'f'}${batch.fade}`;
}

// Every curve once and each placement twice, half of them with outputs in memory, as in a browser
// without OPFS, on a source of each program.
const batches = [
  { passes: 2, fade: 10, placement: 'append', curve: 1, sources: ['vemo_03.wav', 'Harbor theme.wav'], refused: ['no loop.wav'], dropRefused: true, keyboard: true, screenshot: true },
  { passes: 1, fade: 5, placement: 'end', curve: 3, sources: ['kalu_05.wav', 'cave mono.wav'], refused: [], memory: true },
  { passes: 3, fade: 7, placement: 'end', curve: 0, sources: ['vemo_03.wav', 'Forest loop.wav'], refused: [] },
  { passes: 2, fade: 4, placement: 'append', curve: 2, sources: ['kalu_05.wav', 'cave mono.wav'], refused: [], memory: true },
  // Chromium fails every read of an in-memory blob beyond its share of the computer's memory;
  // simulated here, the page must say so rather than offer a link that cannot download.
  { passes: 1, fade: 0, placement: 'end', curve: 0, sources: [], refused: [], memory: true, tooLarge: ['kalu_05.wav'] },
];

// The lengths a row must show: a catalogue track's from the program's own --list, a looped
// file's from the frames the test wrote.
const looped = {
  'Forest loop.wav': { rate: 48000, intro: 33600, loop: 110400 },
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
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };
const requests = [];
// Set for the batches that must take the page's memory path: the worker then sees no OPFS.
let withoutOpfs = false;
let unreadableBlobs = false;
let withoutEngine = false;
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
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => document.getElementById('storage-note').textContent !== '');
    const note = await page.$eval('#storage-note', (element) => element.textContent);
    check(/private file storage/.test(note) === !batch.memory, `${label}: outputs go to ${batch.memory ? 'memory' : 'OPFS'} (${note})`);

    await page.locator('#passes').fill(String(batch.passes));
    await page.locator('#fade-seconds').fill(String(batch.fade));
    await page.select('#placement', batch.placement);
    await page.select('#curve', String(batch.curve));
    const input = await page.$('input#files');
    const tooLarge = batch.tooLarge || [];
    await input.uploadFile(...[...batch.sources, ...batch.refused, ...tooLarge].map((name) => path.join(sources, name)));
    if (batch.dropRefused) {
      // Dropped rather than picked, as a file from a file manager would be.
      await page.evaluate((name, base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], name, { type: 'audio/wav' }));
        document.getElementById('drop-zone').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, refusedName, refusedBytes.toString('base64'));
    }
    const expectedRows = batch.sources.length + batch.refused.length + tooLarge.length + (batch.dropRefused ? 1 : 0);
    await page.waitForFunction((n) => {
      const rows = [...document.querySelectorAll('.file')];
      return rows.length === n && rows.every((row) => row.dataset.state !== 'waiting');
    }, { timeout: 30000 }, expectedRows);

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
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.file')];
      return !document.getElementById('render').disabled && rows.every((row) => ['done', 'failed', 'refused'].includes(row.dataset.state));
    }, { timeout: 120000 });

    progressSeen += await page.evaluate(() => window.progressSeen);

    const rows = await page.$$eval('.file', (elements) => elements.map((row) => ({
      name: row.querySelector('.name').textContent,
      state: row.dataset.state,
      status: row.querySelector('.status').textContent,
      download: row.querySelector('a.download') && row.querySelector('a.download').getAttribute('download'),
      intro: row.querySelector('.intro').textContent,
      loop: row.querySelector('.loop').textContent,
    })));

    for (const name of batch.sources) {
      const expected = nativeCase(name, batch);
      const row = rows.find((r) => r.name === name);
      const lengths = expectedLengths(name);
      check(row && row.intro === lengths.intro && row.loop === lengths.loop,
        `${label}: ${name} shows introduction ${lengths.intro} and loop ${lengths.loop} (${row && row.intro}, ${row && row.loop})`);
      const what = `${label}: ${name} as \`${expected.program} ${expected.args.join(' ')}\``;
      if (!row || row.state !== 'done' || !expected.output) {
        check(false, `${what} rendered (page: ${row && row.state}: ${row && row.status}; native: ${expected.lines.join(' / ')})`);
        continue;
      }
      check(row.download === expected.output.name, `${what}: the link is named "${expected.output.name}" (${row.download})`);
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

    for (const name of batch.refused) {
      // Refused before any render, with the line wavloop gives for it.
      const expected = runNative('wavloop', ['--list', name], { [name]: fs.readFileSync(path.join(sources, name)) });
      const row = rows.find((r) => r.name === name);
      const message = expected.lines.join(' ');
      check(row && row.state === 'refused' && row.status === message && row.download === null,
        `${label}: ${name} is refused with wavloop's line "${message}" (${row && row.state}: ${row && row.status})`);
    }

    if (batch.dropRefused) {
      const expected = runNative('vemoloop', ['t4'], { [refusedName]: refusedBytes });
      const message = expected.lines.filter((line) => !/^(track=\S+ , )?repeat=-?\d+ , fade=/.test(line)).join(' ');
      const row = rows.find((r) => r.name === refusedName);
      check(row && row.state === 'failed' && row.status === message && row.download === null,
        `${label}: ${refusedName} is refused with the program's line "${message}" (${row && row.state}: ${row && row.status})`);
    }

    if (batch.screenshot && options.screenshot) {
      await page.screenshot({ path: options.screenshot, fullPage: true });
      console.log(`     screenshot: ${options.screenshot}`);
    }
  }
  // A page whose engine does not load says so instead of waiting for ever.
  withoutEngine = true;
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => /could not start/.test(document.getElementById('storage-note').textContent), { timeout: 30000 })
    .then(() => check(true, 'a page whose module does not load says so'), () => check(false, 'a page whose module does not load says so'));
  withoutEngine = false;

  check(progressSeen > 0, 'the progress bars moved during the renders, not only at their ends');
  check(offsite.length === 0, `the page asked for nothing beyond its own server (${offsite.join(' ') || 'none'})`);
  check(requests.includes('/loop-engine.wasm'), 'the page loaded its WebAssembly module');
} finally {
  await browser.close();
  server.close();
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
