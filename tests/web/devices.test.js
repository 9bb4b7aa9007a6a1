// The Devices page against two real servers: a pairing PIN that pairs exactly one device, the
// network search, paired devices with revoke, conflicts side by side with their resolutions, the
// dead-letter queue, and the page at phone width in the light scheme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, need, shot, PHONE } from './helpers.js';
import { baseFiles } from './fixtures.js';

let a; // the server whose page is shown
let b; // the device that pairs with it
let browser;
before(async () => {
  [a, b] = await Promise.all([
    startServer({ files: baseFiles(), config: { sync: { conflict_mode: 'flag' } } }),
    startServer({ files: baseFiles() }),
  ]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await Promise.all([a?.stop(), b?.stop()]);
});

/** SQL against a server's real ledger file (the server keeps running; the file is in WAL mode). */
function ledgerSql(server, sql) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(server.appDir, 'sync_ledger.db'), sql], {
    encoding: 'utf8',
  }).trim();
}

/** The other server pairs with `pin` the way a device does: POST /api/sync/pair without a token. */
async function pairB(pin) {
  const res = await fetch(`${a.base}/api/sync/pair`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ pin, device_id: 'server-b', device_name: 'Server B', platform: 'linux' }),
  });
  return { status: res.status, body: await res.json() };
}

test('a pairing PIN is shown with its expiry and link, and pairs exactly one device', async () => {
  const { page, context, errors, foreign } = await openPage(browser, a);
  await signIn(page, a, '#/devices');
  assert.equal(await page.textContent('#main h1'), 'Devices');
  assert.equal(await page.getAttribute('nav a[data-nav=devices]', 'aria-current'), 'page');
  await page.click('section[aria-labelledby=pair-h] button:text("Show pairing PIN")');
  const shown = await (await page.waitForSelector('.pin')).textContent();
  assert.match(shown, /^\d{6}$/);
  assert.match(await page.textContent('.pin-expiry'), /^Expires in (5:00|4:5\d)$/);
  const info = (await a.call('/api/pairing/info')).body;
  assert.equal(await page.textContent('.pairing-link'), `zephrahold://${info.host}:${info.port}?pin=${shown}`);
  assert.equal(await page.locator(`text=${info.token}`).count(), 0, 'the server token is never shown');

  const first = await pairB(shown);
  assert.equal(first.status, 200);
  assert.equal(first.body.success, true);
  assert.equal(
    (await a.call('/api/stats', { headers: { Authorization: `Bearer ${first.body.auth_token}` } })).status,
    200,
  );
  const second = await pairB(shown);
  assert.deepEqual(second, { status: 403, body: { success: false, error: 'Invalid or expired PIN' } });

  // A new PIN replaces the shown one.
  await page.click('section[aria-labelledby=pair-h] button:text("New PIN")');
  await page.waitForFunction((old) => document.querySelector('.pin')?.textContent !== old, shown);
  const next = await page.textContent('.pin');
  assert.equal((await pairB(next)).status, 200);
  await shot(page, 'devices-desktop-dark');
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  await context.close();
});

test('the network search lists what discovery found, or says it found nothing', async () => {
  const expected = (await a.call('/api/sync/discover')).body.discovered;
  const { page, context, errors } = await openPage(browser, a);
  await signIn(page, a, '#/devices');
  await page.click('section[aria-labelledby=found-h] button:text("Search")');
  const card = page.locator('section[aria-labelledby=found-h]');
  if (expected.length) {
    await card.locator('li.item').first().waitFor();
    assert.equal(await card.locator('li.item').count(), expected.length);
    await card.locator(`.title:text("${expected[0].name}")`).waitFor();
  } else {
    await card.locator('text=No servers found on this network.').waitFor();
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('paired devices are listed and a revoked one loses access', async (t) => {
  if (!(await need(t, a, '/api/sync/peers'))) return;
  const pin = (await a.call('/api/sync/pin')).body.pin;
  const paired = await pairB(pin);
  const token = paired.body.auth_token;
  const { page, context, errors } = await openPage(browser, a);
  await signIn(page, a, '#/devices');
  const row = page.locator('section[aria-labelledby=paired-h] li.item', { hasText: 'Server B' });
  await row.waitFor();
  await row.locator('button:text("Revoke")').click();
  await page.click('#confirm-ok');
  await page
    .locator('section[aria-labelledby=paired-h] li.item', { hasText: 'Server B' })
    .waitFor({ state: 'detached' });
  assert.equal((await a.call('/api/stats', { headers: { Authorization: `Bearer ${token}` } })).status, 401);
  assert.deepEqual(errors, []);
  await context.close();
});

test('this server’s identity, sync status and sync peers come from the status report', async (t) => {
  if (!(await need(t, a, '/api/sync/status'))) return;
  // B becomes a sync peer of A the way peers register: the "pair" message of the changes route.
  const bStatus = (await b.call('/api/sync/status')).body;
  const registered = await a.call('/api/sync/changes', {
    method: 'POST',
    body: {
      action: 'pair',
      device_id: bStatus.device_id,
      device_name: bStatus.device_name,
      platform: 'linux',
      token: b.token,
      remote_host: '127.0.0.1',
      remote_port: b.port,
    },
  });
  assert.equal(registered.body.status, 'paired');
  const status = (await a.call('/api/sync/status')).body;
  const { page, context, errors } = await openPage(browser, a);
  await signIn(page, a, '#/devices');
  await page.waitForSelector('.device-id');
  assert.equal(await page.textContent('.device-name'), status.device_name);
  assert.equal(await page.textContent('.device-id'), status.device_id);
  assert.equal(await page.textContent('.device-id'), ledgerSql(a, 'SELECT device_id FROM device'));
  const peer = page.locator('section[aria-labelledby=peers-h] li.item', { hasText: bStatus.device_name });
  await peer.waitFor();
  assert.match(await peer.textContent(), new RegExp(`127\\.0\\.0\\.1:${b.port}`));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a conflict shows both texts side by side and each resolution acts on the drafts', async (t) => {
  if (!(await need(t, a, '/api/sync/conflicts'))) return;
  const drafts = join(a.appDir, 'DRAFTS');
  const copy = (name) => `${name}.conflict.server-b.2025-03-01T09-30-12.345Z`;
  const cases = [
    { name: 'keep.md', button: 'Keep the text from a,', draft: 'local keep\n', copyLeft: false },
    { name: 'take.md', button: 'Keep the text from server-b,', draft: 'remote take\n', copyLeft: false },
    { name: 'merge.md', button: 'Save merged', merged: 'both, merged\n', draft: 'both, merged\n', copyLeft: false },
  ];
  for (const c of cases) {
    writeFileSync(join(drafts, c.name), `local ${c.name.replace('.md', '')}\n`);
    writeFileSync(join(drafts, copy(c.name)), `remote ${c.name.replace('.md', '')}\n`);
    ledgerSql(
      a,
      `INSERT INTO sync_conflicts (entity_type, entity_id, local_device, remote_device, local_timestamp,
         remote_timestamp, conflict_file) VALUES ('draft', '${c.name}', 'a', 'server-b',
         '2025-03-01T10:00:00.000Z', '2025-03-01T09:30:12.345Z', '${copy(c.name)}')`,
    );
  }
  const { page, context, errors } = await openPage(browser, a);
  await signIn(page, a, '#/devices');
  for (const c of cases) {
    const item = page.locator('li.conflict', { hasText: c.name });
    await item.waitFor();
    const sides = item.locator('.side pre');
    assert.equal(await sides.nth(0).textContent(), `local ${c.name.replace('.md', '')}\n`);
    assert.equal(await sides.nth(1).textContent(), `remote ${c.name.replace('.md', '')}\n`);
    // Each resolution names the device and the time its text comes from.
    const keeps = await item.locator('button', { hasText: 'Keep the text from' }).allTextContents();
    assert.equal(keeps.length, 2);
    assert.match(keeps[0], /^Keep the text from a, .*2025/);
    assert.match(keeps[1], /^Keep the text from server-b, .*2025/);
    if (c.merged) {
      await item.locator('button:text("Merge…")').click();
      await item.locator('textarea').fill(c.merged);
    }
    await item.locator(`button:text("${c.button}")`).click();
    await item.waitFor({ state: 'detached' });
    assert.equal(readFileSync(join(drafts, c.name), 'utf8'), c.draft, c.name);
    assert.throws(() => readFileSync(join(drafts, copy(c.name))), /ENOENT/, `${c.name}: the copy is gone`);
  }
  await page.locator('section[aria-labelledby=conflicts-h] >> text=No unresolved conflicts.').waitFor();
  assert.equal(ledgerSql(a, "SELECT count(*) FROM sync_conflicts WHERE resolution = 'unresolved'"), '0');
  assert.deepEqual(errors, []);
  await context.close();
});

test('permanent failures in the dead-letter queue can be retried or dismissed', async (t) => {
  if (!(await need(t, a, '/api/sync/dlq'))) return;
  for (const id of ['e-retry', 'e-dismiss']) {
    ledgerSql(
      a,
      `INSERT INTO dead_letter_queue (device_id, entity_type, entity_id, action, metadata, error, retry_count,
         next_retry_at, created_at, status) VALUES ('server-b', 'draft', '${id}.md', 'push:update', '{}',
         'Push failed — no response', 8, '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z', 'permanent_failure')`,
    );
  }
  const { page, context, errors } = await openPage(browser, a);
  await signIn(page, a, '#/devices');
  const card = page.locator('section[aria-labelledby=dlq-h]');
  await card.locator('li.item', { hasText: 'e-retry.md' }).waitFor();
  assert.match(await card.locator('.dlq-counts').textContent(), /2 failed for good/);
  await card.locator('li.item', { hasText: 'e-retry.md' }).locator('button:text("Retry")').click();
  await card.locator('li.item', { hasText: 'e-retry.md' }).waitFor({ state: 'detached' });
  await card.locator('li.item', { hasText: 'e-dismiss.md' }).locator('button:text("Dismiss")').click();
  await card.locator('li.item', { hasText: 'e-dismiss.md' }).waitFor({ state: 'detached' });
  assert.equal(ledgerSql(a, "SELECT status FROM dead_letter_queue WHERE entity_id = 'e-retry.md'"), 'pending');
  assert.equal(ledgerSql(a, "SELECT count(*) FROM dead_letter_queue WHERE entity_id = 'e-dismiss.md'"), '0');
  assert.deepEqual(errors, []);
  await context.close();
});

test('at phone width in the light scheme the page fits the screen', async () => {
  const { page, context, errors } = await openPage(browser, a, { viewport: PHONE, colorScheme: 'light' });
  await signIn(page, a, '#/devices');
  await page.click('button:text("Show pairing PIN")');
  await page.waitForSelector('.pin');
  await page.waitForFunction(() => !document.querySelector('#main .spinner'));
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow}px wider than the screen`);
  await shot(page, 'devices-phone-light');
  assert.deepEqual(errors, []);
  await context.close();
});
