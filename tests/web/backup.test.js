// Backups and export on the Settings page and the draft page: "Back up now" writes an archive
// and shows it as the last backup, a failed one says why, and the collection and one draft
// download as files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, shot, draftFile } from './helpers.js';

let server;
let browser;
before(async () => {
  server = await startServer({
    files: { 'DRAFTS/Kyoto.md': draftFile({ title: 'Été à Kyoto', status: 'Approved' }) },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('Back up now writes an archive and the card shows it', async () => {
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/settings');
  await page.waitForSelector('text=No backup has been made yet.');
  await page.click('button:has-text("Back up now")');
  await page.waitForSelector('.backup-ok', { timeout: 15000 });
  const line = await page.textContent('.backup-ok');
  assert.match(line, /^Last backup .+: zephrahold-backup-\d{8}-\d{6}\.tar\.zst, .+, \d+ files\.$/);
  const archives = readdirSync(join(server.appDir, 'backups'));
  assert.equal(archives.length, 1);
  assert.ok(line.includes(archives[0]));
  await shot(page, 'settings-backups');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('button:has-text("Download all as Markdown (.zip)")'),
  ]);
  assert.match(download.suggestedFilename(), /^zephrahold-export-\d{8}\.zip$/);
  const saved = readFileSync(await download.path());
  assert.equal(saved.subarray(0, 2).toString(), 'PK', 'a zip file');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failed backup is shown with its reason', async () => {
  writeFileSync(join(server.appDir, 'blocked'), 'a file where the folder should be');
  await server.call('/api/config', { method: 'POST', body: { backup: { dir: 'blocked' } } });
  const { page, context } = await openPage(browser, server);
  await signIn(page, server, '#/settings');
  await page.click('button:has-text("Back up now")');
  await page.waitForSelector('.backup-failed', { timeout: 15000 });
  const text = await page.textContent('.backup-failed');
  assert.match(text, /^The last backup failed \(.+\): .+/);
  assert.ok(!text.includes(server.appDir), 'no server path in the page');
  await context.close();
});

test('a draft downloads as Markdown and as a web page', async () => {
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/drafts');
  await page.goto(`${server.base}/#/drafts/${encodeURIComponent('Kyoto.md')}`);
  await page.waitForSelector('button:has-text("Web page")');
  const [md] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("Markdown")')]);
  assert.equal(md.suggestedFilename(), 'Kyoto.md');
  assert.ok(readFileSync(await md.path(), 'utf8').startsWith('# Été à Kyoto'));
  const [html] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("Web page")')]);
  assert.equal(html.suggestedFilename(), 'Kyoto.html');
  assert.match(readFileSync(await html.path(), 'utf8'), /<h1>Été à Kyoto<\/h1>/);
  assert.deepEqual(errors, []);
  await context.close();
});
