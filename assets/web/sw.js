// Service worker: keeps the dashboard's own files (the app shell) so that it opens without the
// network. API answers and media are never stored: those requests are not even touched here.

const CACHE = 'zephrahold-shell-v5';
const SHELL = [
  './',
  'dashboard.html',
  'manifest.webmanifest',
  'css/app.css',
  'js/app.js',
  'js/api.js',
  'js/dom.js',
  'js/events.js',
  'js/theme.js',
  'js/markdown.js',
  'js/shared.js',
  'js/share.js',
  'js/pages/overview.js',
  'js/pages/drafts.js',
  'js/pages/packages.js',
  'js/pages/draft.js',
  'js/collab.js',
  'js/pages/clarify.js',
  'js/pages/capture.js',
  'js/pages/jobs.js',
  'js/pages/settings.js',
  'js/pages/team.js',
  'js/pages/devices.js',
  'js/pages/bin.js',
  'js/components/search-box.js',
  'js/components/backup-card.js',
  'js/components/history-panel.js',
  'vendor/marked.js',
  'vendor/purify.js',
  'icons/icon.svg',
  'icons/icon-192.png',
  'icons/icon-512.png',
  'icons/maskable-512.png',
];
const scope = new URL(self.registration.scope);
const shellPaths = new Set(SHELL.map((p) => new URL(p, scope).pathname));

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      // One by one, so that a missing optional file does not stop the others.
      await Promise.all(
        SHELL.map((p) => cache.add(new Request(new URL(p, scope), { cache: 'reload' })).catch(() => {})),
      );
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const key of await caches.keys()) if (key !== CACHE) await caches.delete(key);
      await self.clients.claim();
    })(),
  );
});

function isShell(url, request) {
  if (url.origin !== scope.origin) return false;
  if (url.pathname.startsWith('/api/') || url.pathname.startsWith('/media/')) return false;
  return request.mode === 'navigate' || shellPaths.has(url.pathname);
}

// Network first, so a new version is picked up at once; the stored copy is used when offline.
// Copies are stored under the path alone: the query (which may carry a token) is never kept.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (!isShell(url, request)) return;
  const key = request.mode === 'navigate' ? new URL('./', scope).href : url.origin + url.pathname;
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE);
      try {
        const response = await fetch(request);
        if (response.ok && response.type === 'basic') await cache.put(key, response.clone());
        return response;
      } catch (err) {
        const cached = await cache.match(key);
        if (cached) return cached;
        throw err;
      }
    })(),
  );
});
