// SPDX-License-Identifier: MIT
// The page: file rows, settings, and the runs it asks the worker for. What a file renders as,
// its lengths, the messages and the output all come from the programs themselves; the page only
// builds their command line and draws the overview.
'use strict';

// This page session's outputs live in a folder of the browser's storage named after a lock the
// page holds while it is open; the worker removes folders whose lock is gone.
const session = `vemoloop-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
let releaseSession = () => {};
const sessionHeld = navigator.locks
  ? new Promise((held) => {
    navigator.locks.request(session, () => {
      held(session);
      return new Promise((release) => { releaseSession = release; });
    }).catch(() => held(null));
  })
  : Promise.resolve(null);

// Renders of a batch run side by side, one per worker, when outputs go to the browser's file
// storage: a render spends most of its time waiting on reads and writes, and the computer has
// cores to spare (four made the 17 catalogue tracks clearly faster than three, six hardly
// faster than four). Outputs in memory are made one at a time, so they do not pile up in the tab.
const WORKERS = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 1) - 1));
let workers = [];
const jobs = new Map();
let nextJob = 1;

function startWorkers() {
  workers = Array.from({ length: WORKERS }, (_, index) => {
    const worker = new Worker('worker.js');
    worker.onmessage = (event) => onWorkerMessage(event, index);
    worker.onerror = (event) => showEngineFailure(event.message || 'unknown error');
    // Only the first one removes the folders of closed pages.
    sessionHeld.then((name) => worker.postMessage({ kind: 'init', session: name, sweep: index === 0 }));
    return worker;
  });
}

// Runs `program args` in the worker with the fewest runs waiting; resolves with its lines, exit
// status and outputs.
function runProgram(request, handlers = {}) {
  const id = nextJob++;
  const load = workers.map(() => 0);
  for (const job of jobs.values()) load[job.worker]++;
  const worker = load.indexOf(Math.min(...load));
  return new Promise((resolve) => {
    jobs.set(id, { handlers, resolve, request, worker });
    workers[worker].postMessage(Object.assign({ id, kind: 'run' }, request));
  });
}

// Asks a worker to remove an output the page no longer links to.
function discardOutput(id) {
  workers[0].postMessage({ kind: 'discard', discard: id });
}

// Stops whatever the workers are running at once: the engine runs without pausing, so the
// workers themselves are stopped and fresh ones take over. Renders end as cancelled and their
// partial outputs are removed; other runs (reading newly added files) start again.
function stopWorkers() {
  for (const worker of workers) worker.terminate();
  const stopped = [...jobs.entries()];
  jobs.clear();
  startWorkers();
  for (const [id, job] of stopped) {
    if (job.request.output) {
      discardOutput(id);
      job.resolve({ job: id, cancelled: true, status: null, lines: [], outputs: [] });
    } else {
      job.worker = 0;
      jobs.set(id, job);
      workers[0].postMessage(Object.assign({ id, kind: 'run' }, job.request));
    }
  }
}

function onWorkerMessage(event, index) {
  const message = event.data;
  if (message.kind === 'ready') {
    if (index === 0) showStorage(message.storage);
    return;
  }
  const job = jobs.get(message.id);
  if (!job) return;
  if (message.kind === 'line' && job.handlers.onLine) job.handlers.onLine(message.text);
  if (message.kind === 'progress' && job.handlers.onProgress) job.handlers.onProgress(message.done, message.total);
  if (message.kind === 'done') {
    jobs.delete(message.id);
    job.resolve(Object.assign({ job: message.id }, message));
  }
}

let engineFailed = false;

function showEngineFailure(reason) {
  engineFailed = true;
  document.getElementById('storage-note').textContent = `The engine could not start: ${reason}.`;
}

let storageKind = null;

function showStorage(kind) {
  storageKind = kind;
  if (engineFailed) return;
  document.getElementById('storage-note').textContent = kind === 'opfs'
    ? 'Outputs are written to this browser\'s private file storage for this page as they are rendered, so they can be larger than memory, within the storage the browser grants the page. They stay there only while this page is open: Remove, Clear all or a new render of the row deletes them, and so does closing or reloading the page; whatever a closed browser left behind is deleted the next time the page is opened. Use the links or "Save all…" to keep them. Your source files are read where they are, never copied or uploaded; the page keeps only its settings in this browser.'
    : 'Outputs are built in this tab\'s memory, since the browser offers no file storage to this page here; large ones may not fit. They are gone when the page is closed or reloaded: use the links or "Save all…" to keep them. Opened from http://127.0.0.1, http://localhost or https:, the page writes them to the browser\'s file storage instead.';
}

// "m:ss.mmm" as the programs print it, in milliseconds.
function parseDuration(text) {
  const match = /^(\d+):(\d\d)\.(\d{3})$/.exec(text);
  return match ? (Number(match[1]) * 60 + Number(match[2])) * 1000 + Number(match[3]) : null;
}

function formatDuration(exact) {
  const ms = Math.round(exact);
  const m = Math.floor(ms / 60000);
  const s = Math.floor(ms / 1000) % 60;
  return `${m}:${String(s).padStart(2, '0')}.${String(ms % 1000).padStart(3, '0')}`;
}

startWorkers();

// Every catalogue source, by file name, from the programs' own --list.
const catalogue = Promise.all(['vemoloop', 'kaluloop'].map(async (program) => {
  const result = await runProgram({ program, args: ['--list'] });
  if (result.crash) showEngineFailure(result.crash);
  return result.lines.map((line) => {
    const match = /^\s*(\d+)\s+(\S+)\s+(\d+:\d\d\.\d{3})\s+(\d+:\d\d\.\d{3})\s+(.*)$/.exec(line);
    return match && { program, track: Number(match[1]), source: match[2], intro: match[3], loop: match[4], title: match[5] };
  }).filter(Boolean);
})).then((lists) => new Map(lists.flat().map((entry) => [entry.source, entry])));

// ---- The settings ----

const form = document.getElementById('settings');
const passesInput = document.getElementById('passes');
const fadeInput = document.getElementById('fade-seconds');
const placementInput = document.getElementById('placement');
const curveInput = document.getElementById('curve');
const renderButton = document.getElementById('render');
const cancelButton = document.getElementById('cancel');
const saveAllButton = document.getElementById('save-all');
const clearButton = document.getElementById('clear');
const settingsProblem = document.getElementById('settings-problem');
const announcer = document.getElementById('announce');
const overall = document.getElementById('overall');
const settingInputs = [passesInput, fadeInput, placementInput, curveInput];

// The settings of the last visit, where the browser keeps them.
const remembered = 'vemoloop-settings';
try {
  const saved = JSON.parse(localStorage.getItem(remembered) || 'null');
  if (saved) for (const input of settingInputs) if (typeof saved[input.id] === 'string') input.value = saved[input.id];
} catch (error) { /* storage refused or unreadable: the defaults stay */ }
function rememberSettings() {
  try {
    localStorage.setItem(remembered, JSON.stringify(Object.fromEntries(settingInputs.map((input) => [input.id, input.value]))));
  } catch (error) { /* not kept: nothing else depends on it */ }
}

function settingsProblemText() {
  if (!passesInput.validity.valid) return 'Passes must be a whole number from 1 to 10.';
  if (!fadeInput.validity.valid) return 'The fade must be a whole number of seconds from 0 to 30.';
  return '';
}

// The settings as command-line arguments, in the programs' own syntax.
function settingsArguments() {
  const letter = placementInput.value === 'append' ? 'F' : 'f';
  return [String(Number(passesInput.value)), `${letter}${Number(fadeInput.value)}`, `p${curveInput.value}`];
}

function commandOf(row) {
  if (row.program === 'wavloop') return [...settingsArguments(), row.file.name];
  return [`t${row.track}`, ...settingsArguments()];
}

// A word as a POSIX shell reads it back unchanged.
function shellQuote(word) {
  return /^[A-Za-z0-9_.,:+=@%/-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;
}

// ---- The file rows ----

const rows = [];
let busy = false;
// Resolved when the batch under way ends; the overviews wait for it (see whenIdle).
let batchEnded = Promise.resolve();
let endBatch = () => {};
const list = document.getElementById('file-list');
const rowTemplate = document.getElementById('file-row');

function announce(text) {
  announcer.textContent = text;
}

// A row needs a render when it can be rendered and has no output made with the current settings.
function needsRender(row) {
  return row.renderable && !['queued', 'rendering'].includes(row.el.dataset.state) &&
    (!row.output || row.output.settings !== settingsArguments().join(' '));
}

function updateControls() {
  const problem = settingsProblemText();
  settingsProblem.textContent = problem;
  renderButton.disabled = busy || problem !== '' || !rows.some((row) => row.renderable);
  cancelButton.hidden = !busy;
  clearButton.disabled = busy || rows.length === 0;
  saveAllButton.disabled = !rows.some((row) => row.output && row.el.dataset.state === 'done');
  document.getElementById('no-files').hidden = rows.length > 0;
  const current = settingsArguments().join(' ');
  for (const row of rows) {
    const small = row.renderable && outputBytesOf(row) <= PREVIEW_LIMIT;
    row.el.querySelector('.play-seam').disabled = !small;
    row.el.querySelector('.play-fade').disabled = !small;
    row.el.querySelector('.play-output').hidden = !row.output;
    drawTimeline(row);
    if (row.renderable) row.el.querySelector('.command').textContent = problem ? '' : [row.program, ...commandOf(row)].map(shellQuote).join(' ');
    // An output made with other settings than the current ones says which, until rendered again.
    if (!row.output || busy && ['queued', 'rendering'].includes(row.el.dataset.state)) continue;
    const stale = row.output.settings !== current;
    if (stale && row.el.dataset.state === 'done') {
      setStatus(row, 'stale', `Made with ${row.output.settings}, not the settings above: Render makes it again.`);
      row.output.link.textContent = `Download ${row.output.name} (${row.output.settings})`;
    } else if (!stale && row.el.dataset.state === 'stale') {
      setStatus(row, 'done', row.output.text);
      row.output.link.textContent = `Download ${row.output.name}`;
    }
  }
}

function setStatus(row, state, text) {
  row.el.dataset.state = state;
  row.el.querySelector('.remove').disabled = state === 'queued' || state === 'rendering';
  row.el.querySelector('.status').textContent = text;
}

async function readBytes(file, at, count) {
  return new Uint8Array(await file.slice(at, at + count).arrayBuffer());
}

const tagAt = (bytes, at) => String.fromCharCode(...bytes.subarray(at, at + 4));
const u16At = (bytes, at) => bytes[at] | (bytes[at + 1] << 8);
const u32At = (bytes, at) => (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 0x1000000;

// Chunks the programs' header walk reads at most, and the test of a chunk tag it stops at.
const MAX_CHUNKS = 256;
const isChunkTag = (bytes, at) => bytes.length >= at + 4 && [0, 1, 2, 3].every((i) => bytes[at + i] >= 0x20 && bytes[at + i] <= 0x7e);

// The format words the programs use: "24-bit (20 valid) float 6 channels 48000 Hz".
function formatWords(fmt) {
  const channels = fmt.channels === 1 ? 'mono' : fmt.channels === 2 ? 'stereo' : `${fmt.channels} channels`;
  const kind = fmt.tag === 1 ? '' : fmt.tag === 3 ? ' float' : ` format ${fmt.tag}`;
  return `${fmt.bits}-bit${fmt.valid < fmt.bits ? ` (${fmt.valid} valid)` : ''}${kind} ${channels} ${fmt.rate} Hz`;
}

// What the file's header says, read as the programs' header walk reads it, for showing and
// drawing the row and sizing its output; the programs do their own checks. The format plain or
// WAVE_FORMAT_EXTENSIBLE, the samples (RF64 and BW64 by their ds64 sizes), and, past the data
// where its size is known, the first smpl loop and the tag chunks an output carries.
async function describeWav(file) {
  const head = await readBytes(file, 0, 12 + 8 + 28);
  const rf64 = head.length >= 12 && ['RF64', 'BW64'].includes(tagAt(head, 0));
  if (head.length < 12 || (tagAt(head, 0) !== 'RIFF' && !rf64) || tagAt(head, 8) !== 'WAVE') return { text: 'not a RIFF/WAVE file' };
  // RF64 and BW64: the ds64 chunk first, whose data size stands for the data chunk's 0xFFFFFFFF.
  const ds64Data = rf64 && head.length >= 36 && tagAt(head, 12) === 'ds64' ? u32At(head, 28) + u32At(head, 32) * 0x100000000 : null;
  let fmt = null;
  let data = null;
  let loop = null;
  const tags = [];
  for (let at = 12, chunks = 0; at + 8 <= file.size && chunks < MAX_CHUNKS; chunks++) {
    const header = await readBytes(file, at, 8);
    if (!isChunkTag(header, 0)) break;
    const tag = tagAt(header, 0);
    const wide = rf64 && tag === 'data' && u32At(header, 4) === 0xffffffff && ds64Data !== null;
    const size = wide ? ds64Data : u32At(header, 4);
    if (tag === 'fmt ' && !fmt) {
      const body = await readBytes(file, at + 8, Math.min(size, 40));
      if (body.length >= 16) {
        const formatTag = u16At(body, 0);
        const extensible = formatTag === 0xfffe && body.length >= 40;
        const bits = u16At(body, 14);
        fmt = {
          tag: extensible ? u16At(body, 24) : formatTag,
          channels: u16At(body, 2),
          rate: u32At(body, 4),
          blockAlign: u16At(body, 12),
          bits,
          valid: extensible ? u16At(body, 18) : bits,
        };
      }
    } else if (tag === 'data' && !data) {
      const start = at + 8;
      const bytes = size === 0 || (size === 0xffffffff && !wide) || start + size > file.size ? file.size - start : size;
      data = { start, bytes };
      // Without its size the data runs to the end of the file: nothing after it can be found.
      if (bytes !== size) break;
    } else if (tag === 'smpl' && !loop && size >= 60) {
      const body = await readBytes(file, at + 8, 60);
      if (body.length === 60) loop = { count: u32At(body, 28), type: u32At(body, 40), start: u32At(body, 44), end: u32At(body, 48) };
    } else if (((tag === 'LIST' && !tags.some((t) => t.tag === 'LIST')) || (['id3 ', 'ID3 '].includes(tag) && !tags.some((t) => t.tag !== 'LIST'))) &&
      at + 8 + size <= file.size) {
      if (tag !== 'LIST' || (size >= 4 && tagAt(await readBytes(file, at + 8, 4), 0) === 'INFO')) tags.push({ tag, size });
    }
    at += 8 + size + (size & 1);
  }
  if (!fmt) return { text: 'RIFF/WAVE without a format chunk' };
  const sampleBytes = Math.ceil(fmt.bits / 8);
  fmt.float = fmt.tag === 3;
  // Formats whose samples the overview can draw: the ones the programs take.
  fmt.known = (fmt.tag === 1 && [8, 16, 24, 32].includes(fmt.bits)) || (fmt.tag === 3 && [32, 64].includes(fmt.bits));
  let text = formatWords(fmt);
  const frameBytes = fmt.channels * sampleBytes;
  const frames = data && frameBytes > 0 ? Math.floor(data.bytes / frameBytes) : 0;
  text += data ? `, ${formatDuration(fmt.rate > 0 ? frames * 1000 / fmt.rate : 0)}` : ', no data chunk';
  return { text, fmt, data, frames, frameBytes, loop, tags };
}

// Resolves at once, or when the batch being rendered ends: an overview reads its whole source,
// and reads of picked files share one path through the browser, so the overviews of files just
// added, read while their renders ran, had made a batch of 17 take two to three times as long.
function whenIdle() {
  return busy ? batchEnded : Promise.resolve();
}

// A sample as a value from -1 to 1 (floats as they are), for each format the programs take.
function sampleReader(fmt) {
  if (fmt.float) return fmt.bits === 64 ? (view, at) => view.getFloat64(at, true) : (view, at) => view.getFloat32(at, true);
  if (fmt.bits === 8) return (view, at) => (view.getUint8(at) - 128) / 128;
  if (fmt.bits === 16) return (view, at) => view.getInt16(at, true) / 32768;
  if (fmt.bits === 24) return (view, at) => (view.getUint8(at) | (view.getUint8(at + 1) << 8) | (view.getInt8(at + 2) << 16)) / 8388608;
  return (view, at) => view.getInt32(at, true) / 2147483648;
}

// Smallest and largest sample per column, over all channels.
async function peaksOf(file, wav, columns) {
  const { fmt, data, frames, frameBytes } = wav;
  const sampleBytes = fmt.bits / 8;
  const valueAt = sampleReader(fmt);
  const low = new Float32Array(columns);
  const high = new Float32Array(columns);
  // Some hundreds of frames per column make the picture; scanning every frame of a batch of
  // long sources kept the page busy for a second, delaying the renders started meanwhile.
  const step = Math.max(1, Math.floor(frames / (columns * 256)));
  const scan = (bytes, firstFrame) => {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const count = Math.floor(bytes.length / frameBytes);
    for (let f = (step - (firstFrame % step)) % step; f < count; f += step) {
      const column = Math.min(columns - 1, Math.floor((firstFrame + f) * columns / frames));
      for (let c = 0; c < fmt.channels; c++) {
        const v = valueAt(view, f * frameBytes + c * sampleBytes);
        if (v < low[column]) low[column] = Math.max(-1, v);
        if (v > high[column]) high[column] = Math.min(1, v);
      }
    }
  };
  // Reads of some 4 MiB, whole frames, whatever the frame's size.
  const slice = frameBytes * Math.max(1, Math.floor((4 << 20) / frameBytes));
  if (data.bytes <= 64 << 20) {
    for (let at = 0; at < frames * frameBytes; at += slice) {
      await whenIdle();
      scan(await readBytes(file, data.start + at, Math.min(slice, frames * frameBytes - at)), at / frameBytes);
    }
  } else {
    // Long files: a short stretch at the start of every column is enough for a picture.
    for (let column = 0; column < columns; column++) {
      const first = Math.floor(column * frames / columns);
      const count = Math.min(8192, Math.floor((column + 1) * frames / columns) - first);
      if (column % 16 === 0) await whenIdle();
      scan(await readBytes(file, data.start + first * frameBytes, count * frameBytes), first);
    }
  }
  return { low, high };
}

async function drawOverview(row, wav, introMs, loopMs) {
  const canvas = row.el.querySelector('.overview');
  const context = canvas.getContext('2d');
  const style = getComputedStyle(canvas);
  const width = canvas.width;
  const height = canvas.height;
  context.clearRect(0, 0, width, height);
  const totalMs = wav.fmt && wav.fmt.rate > 0 ? wav.frames * 1000 / wav.fmt.rate : 0;
  const marked = totalMs > 0 && introMs !== null && loopMs !== null;
  canvas.setAttribute('aria-label', marked
    ? `Waveform of ${row.file.name}; the loop body, from ${formatDuration(introMs)} to ${formatDuration(introMs + loopMs)}, is shaded.`
    : `Waveform of ${row.file.name}.`);
  if (wav.fmt && wav.fmt.known && wav.data && wav.frames > 0) {
    const { low, high } = await peaksOf(row.file, wav, width);
    context.fillStyle = style.getPropertyValue('--wave');
    for (let x = 0; x < width; x++) {
      const top = Math.round((1 - high[x]) * height / 2);
      const bottom = Math.round((1 - low[x]) * height / 2);
      context.fillRect(x, top, 1, Math.max(1, bottom - top));
    }
  }
  // The loop body over the waveform, so it shows on loud music too.
  if (marked) {
    const x0 = Math.round(introMs / totalMs * width);
    const x1 = Math.round((introMs + loopMs) / totalMs * width);
    context.fillStyle = style.getPropertyValue('--loop-fill');
    context.fillRect(x0, 0, Math.max(1, x1 - x0), height);
    context.fillStyle = style.getPropertyValue('--loop-edge');
    context.fillRect(x0, 0, 2, height);
    context.fillRect(Math.max(0, x1 - 2), 0, 2, height);
    context.font = '12px system-ui, sans-serif';
    context.textBaseline = 'top';
    context.fillText('loop', x0 + 5, 3);
  }
}

function showLengths(row, intro, loop) {
  row.el.querySelector('.intro').textContent = intro;
  row.el.querySelector('.loop').textContent = loop;
}

const LOOP_TYPES = ['forward', 'alternating', 'backward'];

// The source's first smpl loop in frames, as the page's header walk read it, when it is the loop
// the program's own line describes (format, lengths to the millisecond, type); else null, and
// the row's lengths come from the line alone.
function agreedLoop(wav, format, intro, loop, type) {
  const found = wav.loop;
  if (!found || !wav.fmt || formatWords(wav.fmt) !== format || LOOP_TYPES[found.type] !== type || found.end < found.start) return null;
  const ms = (frames) => formatDuration(Math.round(frames * 1000 / wav.fmt.rate));
  if (ms(found.start) !== intro || ms(found.end - found.start + 1) !== loop) return null;
  return { start: found.start, end: found.end, type: found.type };
}

// The same file picked or dropped again is not added twice.
const identity = (file) => `${file.name}\n${file.size}\n${file.lastModified}`;

async function addRow(file) {
  const el = rowTemplate.content.firstElementChild.cloneNode(true);
  const row = { file, el, renderable: false, program: null, track: 0, output: null };
  rows.push(row);
  el.querySelector('.name').textContent = file.name;
  el.querySelector('.remove').addEventListener('click', () => removeRow(row));
  el.querySelector('.remove').setAttribute('aria-label', `Remove ${file.name}`);
  el.querySelector('.progress').setAttribute('aria-label', `Progress of ${file.name}`);
  el.querySelector('.play-seam').addEventListener('click', () => playSeam(row));
  el.querySelector('.play-fade').addEventListener('click', () => playEnding(row));
  el.querySelector('.play-output').addEventListener('click', () => {
    announce(`Playing ${row.output.name}.`);
    play(row, row.output.blob, 'The output');
  });
  list.append(el);
  setStatus(row, 'waiting', 'Reading…');
  updateControls();

  const [entries, wav] = await Promise.all([
    catalogue,
    describeWav(file).catch(() => ({ text: 'could not be read' })),
  ]);
  el.querySelector('.format').textContent = wav.text;
  const entry = entries.get(file.name);
  let intro = null;
  let loop = null;
  if (entry) {
    row.program = entry.program;
    row.track = entry.track;
    el.querySelector('.program').textContent = `${entry.program} track ${entry.track}: ${entry.title}`;
    el.querySelector('.loop-type').textContent = 'forward, from the track list';
    intro = entry.intro;
    loop = entry.loop;
    // A source cut short cannot hold the track's loop: refused now rather than at its render.
    const usable = wav.fmt && wav.fmt.tag === 1 && wav.fmt.bits === 16 && wav.fmt.channels === 2 && wav.fmt.rate === 44100;
    const sourceMs = usable ? wav.frames * 1000 / wav.fmt.rate : null;
    const needMs = parseDuration(intro) + parseDuration(loop);
    if (sourceMs !== null && wav.data && sourceMs + 1 < needMs) {
      setStatus(row, 'refused', `${file.name} is shorter than expected. It holds ${formatDuration(sourceMs)} of sound; track ${entry.track} needs ${formatDuration(needMs)}, its introduction and loop.`);
    } else {
      row.renderable = true;
      setStatus(row, 'ready', 'Ready.');
    }
  } else if (/\.wav$/i.test(file.name)) {
    row.program = 'wavloop';
    el.querySelector('.program').textContent = 'wavloop';
    const result = await runProgram({ program: 'wavloop', args: ['--list', file.name], file, sourceName: file.name });
    // The program's own line: "NAME: FORMAT, introduction I, loop L TYPE, N loops in the file".
    const prefix = `${file.name}: `;
    const said = result.lines.length === 1 && result.lines[0].startsWith(prefix) &&
      /^(.+), introduction (\d+:\d\d\.\d{3}), loop (\d+:\d\d\.\d{3}) (forward|alternating|backward), (.+ in the file)$/.exec(result.lines[0].slice(prefix.length));
    if (result.status === 0 && said) {
      intro = said[2];
      loop = said[3];
      row.loopType = said[4];
      el.querySelector('.format').textContent = wav.data ? `${said[1]}, ${wav.text.slice(wav.text.lastIndexOf(', ') + 2)}` : said[1];
      el.querySelector('.loop-type').textContent = `${said[4]}, ${said[5]}`;
      row.loopFrames = agreedLoop(wav, said[1], intro, loop, said[4]);
      row.renderable = true;
      setStatus(row, 'ready', 'Ready.');
    } else {
      setStatus(row, 'refused', result.lines.join(' ') || (result.crash ? `The engine could not run: ${result.crash}` : 'This file cannot be rendered.'));
    }
  } else {
    setStatus(row, 'refused', `${file.name} is not a .wav file.`);
  }
  showLengths(row, intro || '–', loop || '–');
  if (el.querySelector('.loop-type').textContent === '…') el.querySelector('.loop-type').textContent = '–';
  row.wav = wav;
  row.introMs = intro && parseDuration(intro);
  row.loopMs = loop && parseDuration(loop);
  updateControls();
  drawOverview(row, wav, intro && parseDuration(intro), loop && parseDuration(loop)).catch(() => {});
  return row;
}

// ---- Listening ----

// Outputs longer than this are not built in memory just to be listened to.
const PREVIEW_LIMIT = 300e6;

// A WAV file of the frames from fromMs to toMs of a WAV blob the engine made: the engine's own
// header (the 44-byte one, or the extensible one with its fact chunk) with the sizes of the
// excerpt, then those frames' bytes as rendered.
async function excerptOf(blob, fromMs, toMs) {
  const wav = await describeWav(blob);
  if (!wav.fmt || !wav.data) return null;
  const { rate } = wav.fmt;
  const first = Math.max(0, Math.min(wav.frames, Math.round(fromMs * rate / 1000)));
  const last = Math.max(first, Math.min(wav.frames, Math.round(toMs * rate / 1000)));
  const bytes = (last - first) * wav.frameBytes;
  const head = await readBytes(blob, 0, wav.data.start);
  if (head.length !== wav.data.start || tagAt(head, 0) !== 'RIFF') return null;
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  view.setUint32(4, head.length - 8 + bytes + (bytes & 1), true);
  for (let at = 12; at + 8 <= head.length - 8;) {
    const size = u32At(head, at + 4);
    if (tagAt(head, at) === 'fact' && size >= 4) view.setUint32(at + 8, last - first, true);
    at += 8 + size + (size & 1);
  }
  view.setUint32(head.length - 4, bytes, true);
  const start = wav.data.start + first * wav.frameBytes;
  return new Blob([head, blob.slice(start, start + bytes), new Uint8Array(bytes & 1)], { type: 'audio/wav' });
}

// The engine's output for the row with the given settings, in memory; or a line saying why not.
async function previewOutput(row, settings) {
  const key = settings.join(' ');
  if (row.output && row.output.settings === key) return { blob: row.output.blob };
  if (row.preview && row.preview.settings === key) return { blob: row.preview.blob };
  const args = row.program === 'wavloop' ? [...settings, row.file.name] : [`t${row.track}`, ...settings];
  const result = await runProgram({ program: row.program, args, file: row.file, sourceName: row.file.name, output: true, preview: true });
  const output = result.outputs[0];
  if (result.status !== 0 || !output) {
    return { problem: result.cancelled ? 'The preview was cancelled.' : result.lines.filter((line) => !isSettingsLine(line) && !isCreateLine(line)).join(' ') || 'The preview could not be made.' };
  }
  row.preview = { settings: key, blob: output.blob };
  return { blob: output.blob };
}

// The output's timeline with the current settings: the introduction, each pass, the fade (over
// the last pass or after it), and where the player is, in milliseconds of the output.
function drawTimeline(row, atMs = null) {
  const canvas = row.el.querySelector('.timeline');
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  if (!row.renderable || settingsProblemText() || row.introMs === null || row.loopMs === null || row.introMs === undefined) {
    canvas.removeAttribute('aria-label');
    return;
  }
  const passes = Number(passesInput.value);
  const fadeMs = Number(fadeInput.value) * 1000;
  const append = placementInput.value === 'append';
  // Where each part starts and ends, in milliseconds of the output: from the loop's frames where
  // they are known (an alternating loop's later passes are a frame shorter), else its lengths.
  const frames = outputFrames(row);
  const rate = frames ? row.wav.fmt.rate : 0;
  const introMs = frames ? frames.intro * 1000 / rate : row.introMs;
  const firstMs = frames ? frames.first * 1000 / rate : row.loopMs;
  const laterMs = frames ? frames.later * 1000 / rate : row.loopMs;
  const totalMs = frames ? frames.total * 1000 / rate : row.introMs + passes * row.loopMs + (append ? fadeMs : 0);
  if (totalMs <= 0) return;
  const x = (ms) => Math.round(ms / totalMs * width);
  const style = getComputedStyle(canvas);
  context.fillStyle = style.getPropertyValue('--intro-fill');
  context.fillRect(0, 0, x(introMs), height);
  for (let pass = 0; pass < passes; pass++) {
    const from = pass === 0 ? introMs : introMs + firstMs + (pass - 1) * laterMs;
    const to = from + (pass === 0 ? firstMs : laterMs);
    context.fillStyle = style.getPropertyValue('--loop-fill');
    context.fillRect(x(from), 0, Math.max(1, x(to) - x(from)), height);
    context.fillStyle = style.getPropertyValue('--loop-edge');
    context.fillRect(x(from), 0, 2, height);
  }
  if (fadeMs > 0) {
    const from = Math.max(0, totalMs - fadeMs);
    context.fillStyle = style.getPropertyValue('--fade-fill');
    context.beginPath();
    context.moveTo(x(from), 0);
    context.lineTo(width, height);
    context.lineTo(x(from), height);
    context.closePath();
    context.fill();
  }
  // A looped file's loop type: how the passes after the first play the body.
  const type = row.loopType ? ` (${row.loopType})` : '';
  context.fillStyle = style.getPropertyValue('--wave');
  context.font = '11px system-ui, sans-serif';
  context.textBaseline = 'middle';
  context.fillText(`intro · ${passes} × loop${type}${fadeMs > 0 ? ` · fade ${fadeMs / 1000} s ${append ? 'after' : 'over the end'}` : ''} · ${formatDuration(totalMs)}`, 4, height / 2);
  if (atMs !== null) {
    context.fillStyle = style.getPropertyValue('--text');
    context.fillRect(Math.min(width - 2, x(atMs)), 0, 2, height);
  }
  canvas.setAttribute('aria-label', `The output with these settings: introduction ${formatDuration(row.introMs)}, ${passes} pass${passes === 1 ? '' : 'es'} of ${formatDuration(row.loopMs)}${type}${fadeMs > 0 ? `, a ${fadeMs / 1000}-second fade ${append ? 'after the last pass' : 'over the end'}` : ''}; ${formatDuration(totalMs)} in all.`);
}

function play(row, blob, what, startMs = 0) {
  const player = row.el.querySelector('.player');
  // The play position on the timeline, where the excerpt lies in the output.
  player.ontimeupdate = () => drawTimeline(row, startMs + player.currentTime * 1000);
  player.onended = () => drawTimeline(row);
  if (row.playing) URL.revokeObjectURL(row.playing);
  row.playing = blob === (row.output && row.output.blob) ? null : URL.createObjectURL(blob);
  row.heard = blob;
  player.src = row.playing || row.output.url;
  player.hidden = false;
  player.setAttribute('aria-label', `${what} of ${row.file.name}`);
  player.play().catch(() => {});
}

// The seam: the last seconds of the first pass into the first of the second, from a two-pass
// render without a fade, as every output with more than one pass has it.
async function playSeam(row) {
  const button = row.el.querySelector('.play-seam');
  button.disabled = true;
  // The end of the first pass: the loop's last frame, where its frames are known.
  const seamMs = row.loopFrames ? (row.loopFrames.end + 1) * 1000 / row.wav.fmt.rate : row.introMs + row.loopMs;
  const made = await previewOutput(row, ['2', 'f0', 'p0']);
  const excerpt = made.blob && await excerptOf(made.blob, seamMs - 4000, seamMs + 4000);
  button.disabled = false;
  if (!excerpt) {
    announce(made.problem || `The seam of ${row.file.name} could not be read back.`);
    return;
  }
  announce(`Playing the seam of ${row.file.name}: 4 seconds either side of ${formatDuration(seamMs)}, the end of a pass into the start of the next.`);
  play(row, excerpt, 'The seam', Math.max(0, seamMs - 4000));
}

// The ending as the current settings render it: the fade and a few seconds before it.
async function playEnding(row) {
  const button = row.el.querySelector('.play-fade');
  button.disabled = true;
  const made = await previewOutput(row, settingsArguments());
  let excerpt = null;
  let endingFrom = 0;
  if (made.blob) {
    const wav = await describeWav(made.blob);
    const totalMs = wav.fmt ? wav.frames * 1000 / wav.fmt.rate : 0;
    endingFrom = Math.max(0, totalMs - (Number(fadeInput.value) + 4) * 1000);
    excerpt = await excerptOf(made.blob, endingFrom, totalMs);
  }
  button.disabled = false;
  if (!excerpt) {
    announce(made.problem || `The ending of ${row.file.name} could not be read back.`);
    return;
  }
  announce(`Playing the ending of ${row.file.name} as ${settingsArguments().join(' ')} renders it.`);
  play(row, excerpt, 'The ending', endingFrom);
}

function dropOutput(row) {
  if (!row.output) return;
  URL.revokeObjectURL(row.output.url);
  discardOutput(row.output.job);
  row.output.link.remove();
  row.output = null;
}

function removeRow(row) {
  const index = rows.indexOf(row);
  dropOutput(row);
  rows.splice(index, 1);
  row.el.remove();
  updateControls();
  // Focus moves to the next row's Remove, else the previous one's, else the file picker.
  const next = rows[index] || rows[index - 1];
  (next ? next.el.querySelector('.remove') : document.getElementById('files')).focus();
  announce(`${row.file.name} removed.`);
}

function clearAll() {
  if (busy) return;
  for (const row of rows) {
    dropOutput(row);
    row.el.remove();
  }
  rows.length = 0;
  updateControls();
  document.getElementById('files').focus();
  announce('All files removed.');
}

async function addFiles(files) {
  const known = new Set(rows.map((row) => identity(row.file)));
  const fresh = [];
  let repeated = 0;
  for (const file of files) {
    if (known.has(identity(file))) repeated++;
    else {
      known.add(identity(file));
      fresh.push(file);
    }
  }
  if (fresh.length > 0) announce(`Reading ${fresh.length} file${fresh.length === 1 ? '' : 's'}…`);
  const added = await Promise.all(fresh.map((file) => addRow(file)));
  const ready = added.filter((row) => row.renderable).length;
  let text = `${added.length} added: ${ready} ready, ${added.length - ready} refused.`;
  if (repeated > 0) text += ` ${repeated} already in the list, not added again.`;
  announce(text);
}

function formatSize(bytes) {
  return bytes >= 1e9 ? `${(bytes / 1e9).toFixed(2)}\u00a0GB`
    : bytes >= 1e6 ? `${(bytes / 1e6).toFixed(1)}\u00a0MB` : `${(bytes / 1e3).toFixed(1)}\u00a0kB`;
}

// The settings line each run starts with, and the line naming the output, are not news.
const isSettingsLine = (line) => /^(track=\S+ , )?repeat=-?\d+ , fade=/.test(line);
const isCreateLine = (line) => /^Create .* \.\.\.$/.test(line);

async function renderRow(row, args, settings) {
  dropOutput(row);
  const progress = row.el.querySelector('.progress');
  progress.value = 0;
  setStatus(row, 'rendering', 'Starting…');
  const result = await runProgram(
    { program: row.program, args, file: row.file, sourceName: row.file.name, output: true },
    {
      onLine(text) { if (!isSettingsLine(text)) row.el.querySelector('.status').textContent = text; },
      onProgress(done, total) { progress.value = done / total; },
    });
  const output = result.outputs[0];
  if (result.cancelled) {
    progress.value = 0;
    setStatus(row, 'ready', 'Cancelled; nothing was kept.');
  } else if (result.status === 0 && output) {
    const url = URL.createObjectURL(output.blob);
    const link = document.createElement('a');
    link.className = 'download';
    link.href = url;
    link.download = output.name;
    link.textContent = `Download ${output.name}`;
    row.el.querySelector('.outcome').append(link);
    const text = `Created ${output.name}, ${formatSize(output.blob.size)}.`;
    row.output = { url, link, job: result.job, settings, name: output.name, blob: output.blob, text };
    if (output.storage === 'memory') memoryKnown.held = Math.max(memoryKnown.held, output.blob.size);
    progress.value = 1;
    setStatus(row, 'done', text);
  } else if (result.tooLarge) {
    memoryKnown.refused = Math.min(memoryKnown.refused, outputBytesOf(row));
    memoryKnown.held = Math.min(memoryKnown.held, memoryKnown.refused - 1);
    progress.value = 0;
    setStatus(row, 'failed', `${result.tooLarge} is too large for this browser's memory. Open the page from http://127.0.0.1, http://localhost or https:, where it is written to the browser's file storage instead.`);
  } else {
    progress.value = 0;
    const messages = result.lines.filter((line) => !isSettingsLine(line) && !isCreateLine(line));
    const text = messages.join(' ') || (result.crash ? `The render stopped: ${result.crash}` : `The render failed (exit status ${result.status}).`);
    setStatus(row, 'failed', text);
  }
}

// The row's output with the current settings, in frames of its format: the introduction and
// first pass (frames 0 to the loop's end), each later pass (one frame fewer for an alternating
// loop, which does not play the frame it turns on twice) and an appended fade; null without the
// loop's frames (a catalogue row: its lengths are known to the millisecond).
function outputFrames(row) {
  const loop = row.loopFrames;
  if (!loop || !row.wav || !row.wav.fmt) return null;
  const body = loop.end - loop.start + 1;
  const later = loop.type === 1 && body > 1 ? body - 1 : body;
  const passes = Number(passesInput.value);
  const fade = Number(fadeInput.value) * row.wav.fmt.rate;
  const appended = placementInput.value === 'append' ? fade : 0;
  return { intro: loop.start, first: body, later, passes, fade, total: loop.end + 1 + (passes - 1) * later + appended };
}

// The bytes of the row's output with the current settings: for a looped file exactly, as the
// program writes it (the 44-byte header for 16-bit PCM mono or stereo, else the 80-byte
// extensible one; a pad byte after odd sample data; the tag chunks carried after it); for a
// catalogue track about, from its lengths to the millisecond.
function outputBytesOf(row) {
  const { fmt } = row.wav || {};
  if (!fmt || !fmt.rate || row.introMs === null || row.loopMs === null) return 0;
  const frames = outputFrames(row);
  if (frames) {
    const samples = frames.total * row.wav.frameBytes;
    const header = fmt.tag === 1 && fmt.bits === 16 && fmt.channels <= 2 ? 44 : 80;
    const tags = row.wav.tags.reduce((sum, tag) => sum + 8 + tag.size + (tag.size & 1), 0);
    return header + samples + (samples & 1) + tags;
  }
  const appended = placementInput.value === 'append' ? Number(fadeInput.value) * 1000 : 0;
  const ms = row.introMs + Number(passesInput.value) * row.loopMs + appended;
  return 44 + Math.ceil(ms * fmt.rate / 1000) * fmt.channels * Math.ceil(fmt.bits / 8);
}

// The storage the browser grants the page beyond what it uses, asked once per batch (each
// answer takes the browser a while); null when unknown or when outputs stay in memory.
async function storageRoom() {
  if (storageKind !== 'opfs' || !navigator.storage || !navigator.storage.estimate) return null;
  try {
    const { quota, usage } = await navigator.storage.estimate();
    return quota - usage;
  } catch (error) {
    return null;  // the render itself reports a full storage
  }
}

// Why the browser cannot hold the row's output in the room left, found before rendering it;
// '' when it can.
function roomProblem(row, room) {
  const bytes = outputBytesOf(row);
  if (room === null || bytes <= room) return '';
  return `Not rendered: the output would take about ${formatSize(bytes)}, but the browser grants this page only ${formatSize(Math.max(0, room))} more of its storage. Save and remove other outputs, free room on the disk, or use the program itself.`;
}

// Outputs built in memory reach the browser as one blob, which Chromium holds only up to a limit
// of its own (from the computer's memory and disk) and beyond it fails every read of. The page
// asks the browser to hold a blob of the output's size before rendering it, so an output too
// large is refused at once rather than after its render. Sizes in bytes, known held or refused.
const memoryKnown = { held: 0, refused: Infinity };

async function memoryHolds(bytes) {
  if (bytes <= memoryKnown.held) return true;
  if (bytes >= memoryKnown.refused) return false;
  // One piece used over and over: only the browser's side has to find room for all of it.
  const piece = new Uint8Array(Math.min(bytes, 4 << 20));
  const parts = [];
  for (let at = 0; at < bytes; at += piece.length) parts.push(piece.subarray(0, Math.min(piece.length, bytes - at)));
  let held = false;
  try {
    held = (await new Blob(parts).slice(bytes - 1).arrayBuffer()).byteLength === 1;
  } catch (error) {
    held = false;
  }
  if (held) memoryKnown.held = bytes;
  else memoryKnown.refused = bytes;
  return held;
}

// With outputs in memory: finds out, before any render, which of the rows' outputs the browser
// can hold; the largest first, which usually settles all of them.
async function checkMemory(batchRows) {
  if (storageKind === 'opfs') return;
  const sizes = batchRows.map(outputBytesOf).filter((bytes) => bytes > 0).sort((a, b) => a - b);
  if (sizes.length === 0 || await memoryHolds(sizes[sizes.length - 1])) return;
  for (const bytes of sizes) if (!await memoryHolds(bytes)) break;
}

// Why the tab's memory cannot hold the row's output, as far as the browser said; '' otherwise.
function memoryProblem(row) {
  const bytes = outputBytesOf(row);
  if (storageKind === 'opfs' || bytes === 0 || bytes < memoryKnown.refused) return '';
  return `Not rendered: the output would take about ${formatSize(bytes)}, more than this browser holds in a tab's memory here (it refused ${formatSize(memoryKnown.refused)}). Open the page from http://127.0.0.1, http://localhost or https:, where it is written to the browser's file storage instead.`;
}

let cancelled = false;

form.addEventListener('input', () => { rememberSettings(); updateControls(); });
form.addEventListener('change', () => { rememberSettings(); updateControls(); });
form.addEventListener('submit', async (event) => {
  event.preventDefault();
  if (busy || !form.checkValidity()) return;
  // Only rows without an output of the current settings: finished ones are not made again.
  const settings = settingsArguments().join(' ');
  const batch = rows.filter(needsRender).map((row) => ({ row, args: commandOf(row) }));
  if (batch.length === 0) {
    announce('Nothing to render: every output is made with these settings.');
    return;
  }
  busy = true;
  batchEnded = new Promise((resolve) => { endBatch = resolve; });
  cancelled = false;
  for (const { row } of batch) setStatus(row, 'queued', 'Waiting…');
  updateControls();
  cancelButton.focus();
  overall.hidden = false;
  overall.max = batch.length;
  let done = 0;
  let started = 0;
  let room = await storageRoom();
  await checkMemory(batch.map(({ row }) => row));
  // Each lane takes the next row in turn; a row's output is counted against the room left from
  // its start, by its expected size, then by the size it came out.
  const lane = async () => {
    while (started < batch.length) {
      const { row, args } = batch[started++];
      if (cancelled) {
        if (rows.includes(row)) setStatus(row, 'ready', 'Cancelled before its turn.');
        continue;
      }
      announce(`Rendering ${started} of ${batch.length}: ${row.file.name}`);
      const problem = rows.includes(row) ? roomProblem(row, room) || memoryProblem(row) : '';
      if (problem) setStatus(row, 'failed', problem);
      else if (rows.includes(row) && !cancelled) {
        const expected = outputBytesOf(row);
        if (room !== null) room -= expected;
        await renderRow(row, args, settings);
        if (room !== null) room += expected - (row.output ? row.output.blob.size : 0);
      }
      done++;
      overall.value = done;
    }
  };
  overall.value = 0;
  await Promise.all(Array.from({ length: storageKind === 'opfs' ? workers.length : 1 }, lane));
  busy = false;
  endBatch();
  const made = batch.filter(({ row }) => row.output && row.output.settings === settings).length;
  const failed = batch.filter(({ row }) => row.el.dataset.state === 'failed').length;
  announce(cancelled ? `Cancelled: ${made} of ${batch.length} rendered, the rest not.`
    : `Rendered ${made} of ${batch.length}${failed ? `; ${failed} failed` : ''}.`);
  updateControls();
  const first = batch.map(({ row }) => row).find((row) => rows.includes(row) && row.output);
  (first ? first.output.link : renderButton).focus();
});

cancelButton.addEventListener('click', () => {
  if (!busy) return;
  cancelled = true;
  stopWorkers();
});
clearButton.addEventListener('click', clearAll);

// Every output into a folder the user picks, where the browser can write one; else each is
// downloaded in turn, as its link would be.
saveAllButton.addEventListener('click', async () => {
  const outputs = rows.filter((row) => row.output && row.el.dataset.state === 'done').map((row) => row.output);
  if (outputs.length === 0) return;
  if (window.showDirectoryPicker) {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ id: 'vemoloop-outputs', mode: 'readwrite' });
    } catch (error) {
      if (error && error.name === 'AbortError') return;
      folder = null;
    }
    if (folder) {
      let saved = 0;
      for (const output of outputs) {
        announce(`Saving ${saved + 1} of ${outputs.length}: ${output.name}`);
        try {
          const handle = await folder.getFileHandle(output.name, { create: true });
          const writable = await handle.createWritable();
          await output.blob.stream().pipeTo(writable);
          saved++;
        } catch (error) {
          announce(`${output.name} could not be saved there (${error.name || error}); ${saved} of ${outputs.length} saved.`);
          return;
        }
      }
      announce(`${saved} of ${outputs.length} saved into ${folder.name}.`);
      return;
    }
  }
  for (const [index, output] of outputs.entries()) {
    announce(`Downloading ${index + 1} of ${outputs.length}: ${output.name}`);
    output.link.click();
    // Browsers drop downloads started in one burst; a pause between them keeps each.
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
  announce(`${outputs.length} downloads started.`);
});

// Outputs are not kept beyond the page.
// A page the browser keeps for the back button is left too: its lock goes, so the next visit
// removes whatever the worker had no time to, and coming back to it loads it afresh.
window.addEventListener('pagehide', () => {
  workers[0].postMessage({ kind: 'close' });
  releaseSession();
});
window.addEventListener('pageshow', (event) => {
  if (event.persisted) window.location.reload();
});

// A reload or a closed tab would lose the render under way: the browser asks first.
window.addEventListener('beforeunload', (event) => {
  if (!busy) return;
  event.preventDefault();
  event.returnValue = '';
});

const input = document.getElementById('files');
input.addEventListener('change', () => {
  addFiles([...input.files]);
  input.value = '';
});

// Files dropped anywhere on the window are added; an overlay shows where they go.
const overlay = document.getElementById('drop-overlay');
let dragDepth = 0;
const carriesFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes('Files');
window.addEventListener('dragenter', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  dragDepth++;
  overlay.hidden = false;
});
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) overlay.hidden = true;
});
window.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  overlay.hidden = true;
  if (event.dataTransfer && event.dataTransfer.files.length > 0) addFiles([...event.dataTransfer.files]);
});

// Once visited, the page and its engine load without a network (and it can be installed).
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready).then(() => {
    document.getElementById('offline-note').textContent = 'This page works offline once visited: the browser keeps a copy of the page and its engine (not of your files), and a browser that installs web apps, as Chromium does, can install it as an app.';
  }, () => {
    document.getElementById('offline-note').textContent = 'This browser does not let the page keep a copy of itself here, so it needs the network each time it is opened.';
  });
}

updateControls();
