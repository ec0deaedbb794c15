// SPDX-License-Identifier: MIT
// The render worker: runs the programs' own code (loop-engine.wasm) on one picked file at a time,
// with the command line the page built, and hands back their lines, exit status and output.
// Every run gets a fresh instance of the module, so nothing carries over from one run to the
// next. The source is read in place from the picked File; the output goes to the browser's
// private file system (OPFS) where it can be written synchronously, else into memory.
'use strict';

importScripts('loop-engine.js');

// errno values of the module's C library.
const EIO = 29;
const ENOSPC = 51;

// Compiled once; each run instantiates it anew.
const compiled = fetch('loop-engine.wasm')
  .then((response) => {
    if (!response.ok) throw new Error(`loop-engine.wasm: HTTP ${response.status}`);
    return response.arrayBuffer();
  })
  .then((bytes) => WebAssembly.compile(bytes));
// A failure is reported by the runs that need the module; a worker given none stays quiet.
compiled.catch(() => {});

// Where outputs are written: the OPFS folder of this page session, or null for memory. The page
// holds the session's lock and names it in its first message, so the folder outlives a worker
// that the page stops to cancel a render.
let startStorage;
const storage = new Promise((resolve) => { startStorage = (session, sweep) => resolve(openStorage(session, sweep)); });

// The page runs several workers on one session; sweep is true for the one that tidies up.
async function openStorage(session, sweep) {
  try {
    if (!session || !self.navigator.storage || !self.navigator.storage.getDirectory || !self.navigator.locks) return null;
    if (typeof FileSystemFileHandle === 'undefined' || !FileSystemFileHandle.prototype.createSyncAccessHandle) return null;
    const root = await self.navigator.storage.getDirectory();
    // Folders of sessions that are gone (no lock held: the page closed or crashed) are removed,
    // so old outputs do not pile up in the browser.
    if (sweep) {
      const locks = await self.navigator.locks.query();
      const live = new Set(locks.held.map((lock) => lock.name));
      for await (const [name] of root.entries()) {
        if (name.startsWith('vemoloop-') && !live.has(name)) {
          await root.removeEntry(name, { recursive: true }).catch(() => {});
        }
      }
    }
    const folder = await root.getDirectoryHandle(session, { create: true });
    // Probe once: some browsers expose the call but refuse it (private windows).
    // Each worker probes a file of its own, since an access handle locks its file.
    const probeName = `probe-${Math.random().toString(36).slice(2)}`;
    const probe = await folder.getFileHandle(probeName, { create: true });
    const access = await probe.createSyncAccessHandle();
    access.close();
    await folder.removeEntry(probeName);
    return folder;
  } catch (error) {
    return null;
  }
}

// A file's bytes kept in fixed pages, so a growing output is never copied to grow.
function memoryStore() {
  const PAGE = 4 << 20;
  const pages = [];
  let size = 0;
  return {
    kind: 'memory',
    get size() { return size; },
    read(into, at) {
      const n = Math.max(0, Math.min(into.length, size - at));
      for (let done = 0; done < n;) {
        const page = Math.floor((at + done) / PAGE);
        const offset = (at + done) % PAGE;
        const take = Math.min(n - done, PAGE - offset);
        if (pages[page]) into.set(pages[page].subarray(offset, offset + take), done);
        else into.fill(0, done, done + take);
        done += take;
      }
      return n;
    },
    write(from, at) {
      for (let done = 0; done < from.length;) {
        const page = Math.floor((at + done) / PAGE);
        const offset = (at + done) % PAGE;
        const take = Math.min(from.length - done, PAGE - offset);
        if (!pages[page]) pages[page] = new Uint8Array(PAGE);
        pages[page].set(from.subarray(done, done + take), offset);
        done += take;
      }
      size = Math.max(size, at + from.length);
    },
    truncate(length) {
      const keep = Math.ceil(length / PAGE);
      pages.length = Math.min(pages.length, keep);
      if (length < size && keep > 0 && pages[keep - 1]) pages[keep - 1].fill(0, length - (keep - 1) * PAGE);
      size = length;
    },
    flush() {},
    release() { pages.length = 0; size = 0; },
    async finish() {
      const parts = [];
      for (let at = 0; at < size; at += PAGE) {
        const page = pages[at / PAGE] || new Uint8Array(PAGE);
        parts.push(page.subarray(0, Math.min(PAGE, size - at)));
      }
      const blob = new Blob(parts, { type: 'audio/wav' });
      pages.length = 0;
      // Chromium keeps blobs in memory only up to a share of the computer's memory and fails
      // every read of a larger one; such an output must not get a link that cannot download.
      if (size > 0) await blob.slice(size - 1).arrayBuffer();
      return blob;
    },
  };
}

// A file written straight to OPFS through a synchronous access handle opened beforehand.
function opfsStore(handle, access) {
  return {
    kind: 'opfs',
    get size() { return access.getSize(); },
    read(into, at) { return access.read(into, { at }); },
    write(from, at) {
      if (access.write(from, { at }) !== from.length) throw new Error('short write');
    },
    truncate(length) { access.truncate(length); },
    // The file is this page session's scratch, deleted when the page closes, so making it
    // survive a crash of the computer guards nothing; a sync (some 20 ms per output) is skipped.
    flush() {},
    release() { access.truncate(0); },
    async finish() {
      access.close();
      return handle.getFile();
    },
  };
}

// Turns a browser failure inside a file operation into the errno the program checks for.
function asErrno(FS, error, fallback) {
  if (error instanceof FS.ErrnoError) throw error;
  throw new FS.ErrnoError(error && error.name === 'QuotaExceededError' ? ENOSPC : fallback);
}

// Makes every regular file created in dir keep its bytes in a store from makeStore, and reports
// how far the output has got: its RIFF header says how long it will be.
function backCreatedFiles(FS, dir, makeStore, onProgress) {
  const dirOps = dir.node_ops;
  dir.node_ops = Object.assign({}, dirOps, {
    mknod(parent, name, mode, dev) {
      const node = dirOps.mknod(parent, name, mode, dev);
      if (FS.isFile(mode)) backNode(FS, node, makeStore(), onProgress);
      return node;
    },
    unlink(parent, name) {
      const node = FS.lookupNode(parent, name);
      dirOps.unlink(parent, name);
      if (node.store) node.store.release();
    },
  });
}

function backNode(FS, node, store, onProgress) {
  const fileOps = node.node_ops;
  const streamOps = node.stream_ops;
  let expected = 0;
  node.store = store;
  node.usedBytes = 0;
  node.node_ops = Object.assign({}, fileOps, {
    setattr(target, attr) {
      if (attr.size !== undefined) {
        try { store.truncate(attr.size); } catch (error) { asErrno(FS, error, EIO); }
        target.usedBytes = attr.size;
        attr = Object.assign({}, attr);
        delete attr.size;
      }
      fileOps.setattr(target, attr);
    },
  });
  node.stream_ops = {
    llseek: streamOps.llseek,
    read(stream, buffer, offset, length, position) {
      try {
        return store.read(buffer.subarray(offset, offset + length), position);
      } catch (error) { return asErrno(FS, error, EIO); }
    },
    write(stream, buffer, offset, length, position) {
      const bytes = buffer.subarray(offset, offset + length);
      try { store.write(bytes, position); } catch (error) { return asErrno(FS, error, EIO); }
      stream.node.usedBytes = Math.max(stream.node.usedBytes, position + length);
      stream.node.timestamp = Date.now();
      if (position === 0 && length >= 8 && String.fromCharCode(...bytes.subarray(0, 4)) === 'RIFF') {
        expected = (bytes[4] | (bytes[5] << 8) | (bytes[6] << 16)) + bytes[7] * 0x1000000 + 8;
      }
      if (expected > 0) onProgress(position + length, expected);
      return length;
    },
    fsync() {
      try { store.flush(); } catch (error) { return asErrno(FS, error, EIO); }
      return 0;
    },
  };
}

// Reads of the picked file go through a cache of large blocks: each read of a File costs a trip
// through the browser's blob system (some 2 ms here), and the programs read the loop body again
// for every pass, in pieces far smaller than a block. Reads that fail (the file changed or
// vanished on disk) become read errors.
const SOURCE_BLOCK = 8 << 20;
const SOURCE_BLOCKS_KEPT = 8;

// A render reads all of a source that fits the cache, so its blocks are asked for at once and
// read side by side while the run gets ready: read one after another, the program waited on
// each in turn. Failed reads leave the block to the program's own read, which reports them.
function prefetchSource(file) {
  if (file.size > SOURCE_BLOCK * SOURCE_BLOCKS_KEPT) return Promise.resolve(new Map());
  const reads = [];
  for (let index = 0; index * SOURCE_BLOCK < file.size; index++) {
    reads.push(file.slice(index * SOURCE_BLOCK, Math.min(file.size, (index + 1) * SOURCE_BLOCK)).arrayBuffer()
      .then((bytes) => [index, new Uint8Array(bytes)], () => null));
  }
  return Promise.all(reads).then((blocks) => new Map(blocks.filter(Boolean)));
}

// blocks holds those read beforehand, by index.
function cacheSourceReads(FS, node, blocks) {
  const file = node.contents;
  const size = node.size;
  const reader = new FileReaderSync();
  // blocks is kept in order of last use.
  const blockAt = (index) => {
    let block = blocks.get(index);
    if (block) {
      blocks.delete(index);
    } else {
      block = new Uint8Array(reader.readAsArrayBuffer(file.slice(index * SOURCE_BLOCK, Math.min(size, (index + 1) * SOURCE_BLOCK))));
      if (blocks.size >= SOURCE_BLOCKS_KEPT) blocks.delete(blocks.keys().next().value);
    }
    blocks.set(index, block);
    return block;
  };
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      try {
        let done = 0;
        while (done < length && position + done < size) {
          const at = position + done;
          const index = Math.floor(at / SOURCE_BLOCK);
          const block = blockAt(index);
          const from = at - index * SOURCE_BLOCK;
          const take = Math.min(length - done, block.length - from);
          if (take <= 0) break;
          buffer.set(block.subarray(from, from + take), offset + done);
          done += take;
        }
        return done;
      } catch (error) { return asErrno(FS, error, EIO); }
    },
  });
}

// Runs `program args` with the picked file (if any) in its current folder under sourceName.
async function run(job) {
  const { id } = job;
  const post = (message) => self.postMessage(Object.assign({ id }, message));
  const prefetched = job.file && job.output && !job.preview ? prefetchSource(job.file) : Promise.resolve(new Map());
  // A preview is never kept: it is built in memory and dropped by the page once played.
  const folder = job.output && !job.preview ? await storage : null;

  // One OPFS file per run, opened before the program starts, since opening is asynchronous
  // and the program's file calls are not; the first file the program creates gets it.
  let opfs = null;
  if (folder) {
    try {
      const handle = await folder.getFileHandle(`output-${id}.wav`, { create: true });
      const access = await handle.createSyncAccessHandle();
      access.truncate(0);
      opfs = { handle, access, claimed: false };
    } catch (error) {
      opfs = null;
    }
  }
  const makeStore = () => {
    if (opfs && !opfs.claimed) {
      opfs.claimed = true;
      const store = opfsStore(opfs.handle, opfs.access);
      const release = store.release;
      store.release = () => { release(); opfs.claimed = false; };
      return store;
    }
    return memoryStore();
  };

  let lastPost = 0;
  const onProgress = (done, total) => {
    const now = Date.now();
    if (done >= total || now - lastPost >= 50) {
      lastPost = now;
      post({ kind: 'progress', done, total });
    }
  };

  const lines = [];
  const module = await compiled;
  const engine = await createLoopEngine({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
    print(text) { lines.push(text); post({ kind: 'line', text }); },
    printErr(text) { lines.push(text); post({ kind: 'line', text, stderr: true }); },
    preRun: [(m) => { m.ENV.LANG = 'C.UTF-8'; }],
  });
  const { FS } = engine;
  FS.mkdir('/work');
  if (job.file) {
    FS.mkdir('/picked');
    FS.mount(FS.filesystems.WORKERFS, { blobs: [{ name: job.sourceName, data: job.file }] }, '/picked');
    cacheSourceReads(FS, FS.lookupPath(`/picked/${job.sourceName}`).node, await prefetched);
    FS.symlink(`/picked/${job.sourceName}`, `/work/${job.sourceName}`);
  }
  backCreatedFiles(FS, FS.lookupPath('/work').node, makeStore, onProgress);
  FS.chdir('/work');

  let status = null;
  let crash = null;
  try {
    status = engine.callMain([job.program, ...job.args]);
  } catch (error) {
    crash = String(error && error.message ? error.message : error);
  }

  // What the program left in its folder is its output; after a crash, nothing is.
  const outputs = [];
  let tooLarge = null;
  for (const name of FS.readdir('/work')) {
    if (name === '.' || name === '..') continue;
    const node = FS.lookupPath(`/work/${name}`, { follow: false }).node;
    if (!node.store) continue;
    if (crash === null) {
      try {
        outputs.push({ name, blob: await node.store.finish(), storage: node.store.kind });
      } catch (error) {
        if (node.store.kind === 'memory') tooLarge = name;
        else crash = `${name} could not be read back from the browser's file storage (${error.name || error}).`;
      }
    } else {
      node.store.release();
    }
  }
  if (opfs && outputs.every((output) => output.storage !== 'opfs')) {
    try { opfs.access.close(); } catch (error) { /* already closed */ }
    await folder.removeEntry(`output-${id}.wav`).catch(() => {});
  }
  post({ kind: 'done', status, crash, tooLarge, lines, outputs });
}

// An output the page no longer links to. One left by a stopped worker may stay locked for a
// moment, until the browser has closed its access handle.
async function discard(job) {
  const folder = await storage;
  if (!folder) return;
  for (let attempt = 0; attempt < 50; attempt++) {
    try {
      await folder.removeEntry(`output-${job.discard}.wav`);
      return;
    } catch (error) {
      if (error && error.name === 'NotFoundError') return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

let queue = Promise.resolve();
self.onmessage = (event) => {
  const job = event.data;
  if (job.kind === 'init') {
    startStorage(job.session, job.sweep);
    return;
  }
  if (job.kind === 'close') {
    // The page is going away: its outputs go with it (what the browser stops before this
    // finishes is removed at the next visit, its session lock gone by then).
    storage.then(async (folder) => {
      if (!folder) return;
      for await (const [name] of folder.entries()) await folder.removeEntry(name).catch(() => {});
    });
    return;
  }
  queue = queue
    .then(() => (job.kind === 'discard' ? discard(job) : run(job)))
    .catch((error) => self.postMessage({ id: job.id, kind: 'done', status: null, crash: String(error), lines: [], outputs: [] }));
};

storage.then((folder) => self.postMessage({ kind: 'ready', storage: folder ? 'opfs' : 'memory' }));
