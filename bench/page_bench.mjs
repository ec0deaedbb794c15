// SPDX-License-Identifier: MIT
// The page's speed against the native program: the same renders timed in headless Chromium (from
// the Render click to the last row finished, outputs in the browser's file storage) and natively
// (the whole run), each figure the median of the runs' ratios, printed as bench/run.sh's rows.
//
// node page_bench.mjs --page DIR --native DIR --sources DIR --modules DIR [--runs N] [--chromium PATH]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';

const options = { chromium: '/usr/bin/chromium', runs: '3' };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const puppeteer = createRequire(path.join(path.resolve(options.modules), 'x.js'))('puppeteer-core');
const sources = path.resolve(options.sources);
const vemoloop = path.join(path.resolve(options.native), 'vemoloop');
const runs = Number(options.runs);

const pageDir = path.resolve(options.page);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.json': 'application/manifest+json', '.png': 'image/png' };
const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const file = path.join(pageDir, decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname));
  if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
  fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Natively: the run in a folder holding links to the sources, its outputs removed afterwards.
function nativeSeconds(args, names) {
  const dir = fs.mkdtempSync(path.join(sources, 'native-'));
  for (const name of names) fs.symlinkSync(path.join(sources, name), path.join(dir, name));
  const start = process.hrtime.bigint();
  execFileSync(vemoloop, args, { cwd: dir, stdio: 'ignore', env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  fs.rmSync(dir, { recursive: true });
  return seconds;
}

const profile = fs.mkdtempSync(path.join(sources, 'profile-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: options.chromium, headless: false, args });

// In the page: fresh load, the settings, the files, then the Render click to the batch's end.
async function pageSeconds(page, [passes, fade, curve], names) {
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => /private file storage/.test(document.getElementById('storage-note').textContent));
  await page.locator('#passes').fill(passes);
  await page.locator('#fade-seconds').fill(fade.slice(1));
  await page.select('#placement', fade[0] === 'F' ? 'append' : 'end');
  await page.select('#curve', curve.slice(1));
  await (await page.$('input#files')).uploadFile(...names.map((name) => path.join(sources, name)));
  await page.waitForFunction((n) => {
    const rows = [...document.querySelectorAll('.file')];
    return rows.length === n && rows.every((row) => row.dataset.state === 'ready');
  }, { timeout: 60000 }, names.length);
  const seconds = await page.evaluate(() => new Promise((resolve) => {
    const start = performance.now();
    document.getElementById('render').click();
    const poll = setInterval(() => {
      const rows = [...document.querySelectorAll('.file')];
      if (document.getElementById('cancel').hidden && rows.every((row) => row.dataset.state === 'done')) {
        clearInterval(poll);
        resolve((performance.now() - start) / 1000);
      }
    }, 5);
  }));
  return seconds;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const all = fs.readdirSync(sources).filter((name) => /^vemo_\d\d\.wav$/.test(name)).sort();
const cases = [
  { label: 'page / native, vemoloop t10 10 F30 p3', settings: ['10', 'F30', 'p3'], args: ['t10', '10', 'F30', 'p3'], names: ['vemo_10.wav'] },
  { label: `page / native, the ${all.length} vemo tracks (2 f0 p0)`, settings: ['2', 'f0', 'p0'], args: ['2', 'f0', 'p0'], names: all },
];
try {
  const page = await browser.newPage();
  for (const c of cases) {
    const ratios = [];
    for (let i = 0; i < runs; i++) {
      const inPage = await pageSeconds(page, c.settings, c.names);
      const native = nativeSeconds(c.args, c.names);
      ratios.push(inPage / native);
      if (process.env.BENCH_VERBOSE) console.error(`${c.label}: page ${inPage.toFixed(3)} s, native ${native.toFixed(3)} s`);
    }
    const result = median(ratios).toFixed(2);
    const verdict = Number(result) <= 4 ? 'met' : 'MISSED';
    console.log(`| ${c.label.padEnd(66)} | ${result.padStart(7)} | ${'<= 4'.padEnd(7)} | ${verdict.padEnd(6)} |`);
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
