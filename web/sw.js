// SPDX-License-Identifier: MIT
// The page's service worker: keeps the page's own files (never the user's) in the browser's
// cache, so a page once visited loads and renders without a network. The network comes first,
// so a new version is picked up as soon as it is served; the cache answers only when the network
// cannot.
'use strict';

const CACHE = 'vemoloop-page-v1';
const FILES = ['./', 'index.html', 'app.js', 'worker.js', 'style.css', 'loop-engine.js', 'loop-engine.wasm',
  'fade-curves.svg', 'icon.svg', 'icon-192.png', 'icon-512.png', 'manifest.webmanifest'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then((response) => {
    // Whatever the server answers is the answer; only a full answer is kept for later.
    if (response.ok && response.status === 200) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(request, copy)).catch(() => {});
    }
    return response;
  }, async (error) => {
    const cache = await caches.open(CACHE);
    const kept = await cache.match(request, { ignoreSearch: true }) ||
      (request.mode === 'navigate' ? await cache.match('index.html') : undefined);
    if (kept) return kept;
    throw error;
  }));
});
