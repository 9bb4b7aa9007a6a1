// The draft page's history: versions listed newest first, one shown as the change a restore would
// make, and Restore bringing that text back into the page and the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, shot, draftFile } from './helpers.js';

let server;
let browser;
before(async () => {
  server = await startServer({
    files: { 'DRAFTS/Garden.md': draftFile({ title: 'Garden plan', extra: 'Tomatoes by the wall.\n' }) },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('an earlier text is shown as a change and restored', async () => {
  const original = readFileSync(join(server.appDir, 'DRAFTS', 'Garden.md'), 'utf8');
  const edited = original.replace('Tomatoes by the wall.', 'Beans by the wall.');
  const saved = await server.call('/api/drafts/save', {
    method: 'POST',
    body: { filename: 'Garden.md', content: edited },
  });
  assert.equal(saved.status, 200);

  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/drafts');
  await page.goto(`${server.base}/#/drafts/Garden.md`);
  await page.waitForSelector('.history-list li');
  const items = await page.$$eval('.history-list li', (lis) => lis.map((li) => li.textContent));
  assert.equal(items.length, 2, items.join(' | '));
  assert.match(items[0], /Saved here .* current$/);
  assert.match(items[1], /First seen/);

  await page.click('.history-list li:nth-child(2) button');
  await page.waitForSelector('.history-diff');
  assert.equal(await page.textContent('.history-diff .diff-add'), '+ Tomatoes by the wall.\n');
  assert.equal(await page.textContent('.history-diff .diff-del'), '- Beans by the wall.\n');
  await shot(page, 'draft-history');

  await page.click('.history-detail button:has-text("Restore")');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => document.querySelectorAll('.history-list li').length === 3);
  assert.equal(readFileSync(join(server.appDir, 'DRAFTS', 'Garden.md'), 'utf8'), original);
  assert.match(await page.textContent('.history-list li:first-child'), /Restored/);
  assert.ok((await page.textContent('.doc')).includes('Tomatoes by the wall.'));
  assert.deepEqual(errors, []);
  await context.close();
});
