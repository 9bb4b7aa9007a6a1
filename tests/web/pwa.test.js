// Installable app: manifest and icons, a service worker that keeps the app shell and never an
// API answer, offline start, every asset local, and the weight of a cold load.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn } from './helpers.js';
import { baseFiles } from './fixtures.js';

let server;
let browser;
before(async () => {
  server = await startServer({ files: baseFiles() });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

function pngSize(buf) {
  assert.equal(buf.subarray(1, 4).toString('latin1'), 'PNG');
  return [buf.readUInt32BE(16), buf.readUInt32BE(20)];
}

test('the manifest is valid and every icon it names is served with its size', async () => {
  const res = await fetch(`${server.base}/manifest.webmanifest`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /manifest\+json/);
  const m = await res.json();
  assert.equal(m.display, 'standalone');
  assert.equal(new URL(m.start_url, `${server.base}/manifest.webmanifest`).href, `${server.base}/`);
  const sizes = [];
  for (const icon of m.icons) {
    const r = await fetch(new URL(icon.src, `${server.base}/`));
    assert.equal(r.status, 200, icon.src);
    const buf = Buffer.from(await r.arrayBuffer());
    if (icon.type === 'image/png') {
      const [w, h] = pngSize(buf);
      assert.equal(`${w}x${h}`, icon.sizes, icon.src);
      sizes.push(w);
    } else assert.match(buf.toString('utf8'), /<svg/);
  }
  assert.ok(sizes.includes(192) && sizes.includes(512));
  assert.ok(m.icons.some((i) => i.purpose === 'maskable'));
});

test('the service worker keeps the shell, never API answers, and the app opens offline', async () => {
  const { page, context, errors, foreign } = await openPage(browser, server, { serviceWorkers: 'allow' });
  await signIn(page, server, '#/drafts');
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Visit pages so that API requests pass under the worker's control.
  await page.reload();
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  await page.goto(`${server.base}/#/jobs`);
  await page.waitForSelector('#main h1');
  await page.goto(`${server.base}/#/overview`);
  await page.waitForSelector('#main h1');
  const keys = await page.evaluate(async () => {
    const out = [];
    for (const name of await caches.keys()) for (const req of await (await caches.open(name)).keys()) out.push(req.url);
    return out;
  });
  const paths = keys.map((u) => new URL(u).pathname + new URL(u).search);
  assert.ok(paths.includes('/'), 'the page itself');
  assert.ok(paths.includes('/js/app.js') && paths.includes('/css/app.css') && paths.includes('/manifest.webmanifest'));
  assert.deepEqual(
    paths.filter((p) => p.startsWith('/api/') || p.startsWith('/media/')),
    [],
    'no API answer or media kept',
  );
  assert.deepEqual(
    paths.filter((p) => p.includes('token')),
    [],
    'no address with a token kept',
  );

  await context.setOffline(true);
  await page.reload();
  await page.waitForSelector('#main h1:text("Overview")');
  assert.ok(await page.isVisible('#main .error-card'), 'data requests fail visibly while offline');
  await context.setOffline(false);
  assert.deepEqual(
    errors.filter((e) => !/Failed to fetch|ERR_INTERNET_DISCONNECTED|net::/.test(e)),
    [],
  );
  assert.deepEqual(foreign, []);
  await context.close();
});

test('a cold load transfers at most 150 KB before the first data request', async () => {
  const { page, context, foreign } = await openPage(browser, server);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  const requests = new Map(); // id → { url, order }
  let order = 0;
  let firstData = Infinity;
  cdp.on('Network.requestWillBeSent', (e) => {
    const path = new URL(e.request.url).pathname;
    const n = order++;
    requests.set(e.requestId, { path, n, bytes: 0 });
    if ((path.startsWith('/api/') || path.startsWith('/media/')) && n < firstData) firstData = n;
  });
  cdp.on('Network.loadingFinished', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.bytes = e.encodedDataLength;
  });
  await signIn(page, server, '#/overview');
  // The event stream never ends, so "network idle" never comes: wait for the page's data instead.
  await page.waitForFunction(() => document.querySelector('#main h1') && !document.querySelector('#main .spinner'));
  await page.waitForTimeout(500);
  const all = [...requests.values()];
  const before = all.filter((r) => r.n < firstData);
  const beforeBytes = before.reduce((s, r) => s + r.bytes, 0);
  const shellBytes = all
    .filter((r) => !r.path.startsWith('/api/') && !r.path.startsWith('/media/'))
    .reduce((s, r) => s + r.bytes, 0);
  console.log(
    `cold load: ${beforeBytes} bytes in ${before.length} requests before the first data request; ${shellBytes} bytes of app files in all`,
  );
  assert.ok(before.length >= 3 && before.every((r) => r.bytes > 0), 'the measurement saw the page files');
  assert.ok(beforeBytes <= 150 * 1024, `${beforeBytes} bytes before the first data request`);
  assert.ok(shellBytes <= 150 * 1024, `${shellBytes} bytes of app files for the first page`);
  assert.deepEqual(foreign, []);
  await context.close();
});
