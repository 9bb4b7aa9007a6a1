// The draft page's history: versions listed newest first, one shown as the change a restore would
// make, and Restore bringing that text back into the page and the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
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

test('the trash page restores a draft and deletes one for ever', async () => {
  for (const name of ['Old.md', 'Gone.md']) {
    await server.call('/api/drafts/save', { method: 'POST', body: { filename: name, content: `# ${name}\n` } });
    await server.call('/api/drafts/delete', { method: 'POST', body: { filename: name } });
  }
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/bin');
  await page.waitForSelector('#bin-trash-h ~ .bin-list .bin-item');
  assert.equal(await page.$$eval('#bin-trash-h ~ .bin-list .bin-item', (l) => l.length), 2);
  await shot(page, 'trash');
  await page.click('.bin-item:has-text("Old.md") button:has-text("Restore")');
  await page.waitForFunction(() => document.querySelectorAll('.bin-item').length === 1);
  assert.ok(readFileSync(join(server.appDir, 'DRAFTS', 'Old.md'), 'utf8').startsWith('# Old.md'));
  await page.click('.bin-item:has-text("Gone.md") button:has-text("Delete for ever")');
  await page.click('#confirm-ok');
  await page.waitForSelector('text=The trash is empty.');
  assert.equal(existsSync(join(server.appDir, '_TRASH', 'Gone.md')), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('promoting a draft whose package exists asks to replace it and keeps the old package text', async () => {
  await server.call('/api/drafts/save', {
    method: 'POST',
    body: { filename: 'Twice.md', content: '# Twice\n\n**Status:** Draft\n\nfirst\n' },
  });
  const first = await server.call('/api/drafts/promote', { method: 'POST', body: { filename: 'Twice.md' } });
  assert.equal(first.status, 200);
  await server.call('/api/drafts/save', {
    method: 'POST',
    body: { filename: 'Twice.md', content: '# Twice\n\n**Status:** Draft\n\nsecond\n' },
  });
  const { page, context } = await openPage(browser, server);
  await signIn(page, server, '#/drafts');
  await page.goto(`${server.base}/#/drafts/Twice.md`);
  await page.click('#main .page-head button:has-text("Promote")');
  await page.waitForSelector('#confirm[open]');
  assert.equal(await page.textContent('#confirm-title'), 'Replace the package?');
  await page.click('#confirm-ok');
  await page.waitForSelector('.toast:has-text("Promoted")');
  assert.match(readFileSync(join(server.appDir, 'PACKAGES', 'PKG_Twice.md'), 'utf8'), /second/);
  const versions = await server.call('/api/history?filename=PKG_Twice.md&kind=package');
  const texts = [];
  for (const v of versions.body.versions) texts.push((await server.call(`/api/history/${v.id}`)).body.content);
  assert.ok(
    texts.some((t) => t.includes('first')),
    'the replaced package text is in its history',
  );
  await context.close();
});
