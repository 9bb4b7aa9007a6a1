// Share target: "Share → Zephrahold" on a phone opens the manifest's share URL with title, text and
// url in the query; the capture page opens with the matching form filled in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn, PHONE } from './helpers.js';

let server;
let browser;
let shareAction;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

/** Opens the share URL the way the system does: the action with the shared fields as its query. */
async function share(page, fields) {
  const url = new URL(shareAction);
  for (const [k, v] of Object.entries(fields)) url.searchParams.set(k, v);
  await page.goto(url.href);
  await page.waitForSelector('#cap-title');
}

const fieldValues = (page) =>
  page.evaluate(() => ({
    title: document.getElementById('cap-title').value,
    notes: document.getElementById('cap-content').value,
    idea: document.getElementById('cap-link-idea').value,
    url: document.getElementById('cap-url').value,
    focused: document.activeElement.id,
  }));

test('the manifest declares a GET share target on the dashboard with title, text and url', async () => {
  const r = await server.call('/manifest.webmanifest');
  assert.equal(r.status, 200);
  const manifest = typeof r.body === 'string' ? JSON.parse(r.body) : r.body;
  const target = manifest.share_target;
  assert.ok(target, 'share_target present');
  assert.equal(target.method, 'GET');
  assert.deepEqual(target.params, { title: 'title', text: 'text', url: 'url' });
  shareAction = new URL(target.action, `${server.base}/manifest.webmanifest`).href;
  assert.equal(new URL(shareAction).origin, server.base, 'inside the app scope');
});

const CASES = [
  {
    name: 'a link with a title goes to the link form',
    fields: { url: 'https://example.invalid/v/1', title: 'A talk', text: '' },
    want: { title: '', notes: '', idea: 'A talk', url: 'https://example.invalid/v/1', focused: 'cap-url' },
  },
  {
    name: 'a link inside the shared text is found',
    fields: { text: 'Read later https://example.invalid/a?b=1&c=2' },
    want: { title: '', notes: '', idea: 'Read later', url: 'https://example.invalid/a?b=1&c=2', focused: 'cap-url' },
  },
  {
    name: 'a bare link without a title asks for the idea first',
    fields: { text: 'https://example.invalid/clip' },
    want: { title: '', notes: '', idea: '', url: 'https://example.invalid/clip', focused: 'cap-link-idea' },
  },
  {
    name: 'text with a title becomes a new draft',
    fields: { title: 'Robot milk', text: 'buy it\nsoon & cheap' },
    want: { title: 'Robot milk', notes: 'buy it\nsoon & cheap', idea: '', url: '', focused: 'cap-title' },
  },
  {
    name: 'text alone: its first line is the title',
    fields: { text: 'Garden sensors\nsoil and light' },
    want: { title: 'Garden sensors', notes: 'soil and light', idea: '', url: '', focused: 'cap-title' },
  },
];

test('a shared item opens the capture form pre-filled', async () => {
  assert.ok(shareAction, 'manifest read first');
  const { page, context, errors, foreign } = await openPage(browser, server, { viewport: PHONE });
  await signIn(page, server, '#/overview');
  for (const c of CASES) {
    await share(page, c.fields);
    assert.deepEqual(await fieldValues(page), c.want, c.name);
    const address = new URL(page.url());
    assert.equal(address.search, '', `${c.name}: the shared fields left the query`);
    assert.match(address.hash, /^#\/capture/, c.name);
    assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_token')), server.token);
  }
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  await context.close();
});

test('sending the pre-filled forms: text makes a draft, a link starts an ingest job', async () => {
  const { page, context, errors } = await openPage(browser, server, { viewport: PHONE });
  await signIn(page, server, '#/overview');

  await share(page, { title: 'Shared from phone', text: 'the notes of it' });
  await page.click('form[aria-labelledby=cap-d-h] button[type=submit]');
  let list = [];
  for (let i = 0; i < 50 && !list.some((d) => d.title === 'Shared from phone'); i++) {
    await new Promise((r) => setTimeout(r, 100));
    const body = (await server.call('/api/drafts')).body;
    list = Array.isArray(body) ? body : body.drafts;
  }
  assert.ok(
    list.some((d) => d.title === 'Shared from phone'),
    `drafts: ${list.map((d) => d.title)}`,
  );

  const link = 'http://127.0.0.1:9/shared-clip.mp4';
  await share(page, { title: 'Shared from phone', url: link });
  await page.click('form[aria-labelledby=cap-l-h] button[type=submit]');
  let jobs = [];
  for (let i = 0; i < 50 && !jobs.some((j) => JSON.stringify(j).includes(link)); i++) {
    await new Promise((r) => setTimeout(r, 100));
    const body = (await server.call('/api/jobs')).body;
    jobs = Array.isArray(body) ? body : body.jobs;
  }
  assert.ok(
    jobs.some((j) => JSON.stringify(j).includes(link)),
    'an ingest job for the shared link',
  );
  assert.deepEqual(errors, []);
  await context.close();
});
