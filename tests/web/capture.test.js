// Capture and clarification: a draft with notes, importing dropped .md files, and the
// clarification queue (add, clarify, turn into a draft).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, need, needPost } from './helpers.js';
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

test('create a draft with notes and tags from the capture page', async (t) => {
  if (!(await need(t, server, '/api/drafts'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.fill('#cap-title', '   ');
  await page.click('form:has(#cap-title) button[type=submit]');
  await page.waitForSelector('.notice:has-text("Title is required")');
  await page.fill('#cap-title', 'Night market map');
  await page.fill('#cap-content', 'Stalls <b>open</b> late');
  await page.fill('#cap-tags', 'maps');
  await page.click('form:has(#cap-title) button[type=submit]');
  await page.waitForSelector('.notice a:text("NIGHT_MARKET_MAP.md")');
  const text = readFileSync(join(server.appDir, 'DRAFTS', 'NIGHT_MARKET_MAP.md'), 'utf8');
  assert.match(text, /^# Night market map$/m);
  assert.match(text, /^\*\*Tags:\*\* maps$/m);
  assert.match(text, /## Notes\n\nStalls <b>open<\/b> late\n/);
  assert.equal(await page.inputValue('#cap-title'), '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('dropping .md files imports them; existing names are not overwritten', async (t) => {
  if (!(await need(t, server, '/api/drafts')) || !(await needPost(t, server, '/api/import'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.waitForSelector('section[aria-labelledby=cap-i-h] .dropzone');
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['# Imported one\n**Status:** Review\n'], 'IMPORTED_ONE.md', { type: 'text/markdown' }));
    dt.items.add(new File(['# Overwrite attempt\n'], 'GAMMA.md', { type: 'text/markdown' }));
    dt.items.add(new File(['not markdown'], 'photo.png', { type: 'image/png' }));
    const zone = document.querySelector('section[aria-labelledby=cap-i-h] .dropzone');
    zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForSelector('.notice:has-text("Imported 1 of 2")');
  assert.ok(await page.isVisible('.notice:has-text("Skipped (not .md): photo.png")'));
  assert.equal(
    readFileSync(join(server.appDir, 'DRAFTS', 'IMPORTED_ONE.md'), 'utf8'),
    '# Imported one\n**Status:** Review\n',
  );
  assert.match(readFileSync(join(server.appDir, 'DRAFTS', 'GAMMA.md'), 'utf8'), /^# Gamma rejected/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('clarification queue: add, clarify, and turn an item into a draft', async (t) => {
  if (!(await need(t, server, '/api/clarification', '/api/clarified'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/clarify');
  const items = () =>
    page.$$eval('section[aria-labelledby=clar-open-h] .item .grow > div:first-child', (els) =>
      els.map((e) => e.textContent),
    );
  await page.waitForSelector('section[aria-labelledby=clar-open-h] .item');
  assert.deepEqual(await items(), ['buy milk for the robot', 'a ledger for ideas']);

  await page.fill('#clarify-new', 'tiny <i>gardens</i> on balconies');
  await page.click('form[aria-labelledby=clar-add-h] button');
  await page.waitForFunction(
    () => document.querySelectorAll('section[aria-labelledby=clar-open-h] .item').length === 3,
  );
  assert.equal((await items())[2], 'tiny <i>gardens</i> on balconies', 'shown as text, not HTML');

  const first = page.locator('section[aria-labelledby=clar-open-h] .item').first();
  await first.locator('button:text("Clarify")').click();
  await first.locator('textarea').fill('A robot that orders milk when the fridge is empty');
  await first.locator('button:text("Save clarification")').click();
  await page.waitForSelector('section[aria-labelledby=clar-done-h] h2:text("A robot that orders milk")');
  assert.deepEqual(await items(), ['a ledger for ideas', 'tiny <i>gardens</i> on balconies']);

  const ledger = page.locator('section[aria-labelledby=clar-open-h] .item').first();
  await ledger.locator('button:text("Make draft")').click();
  await ledger.locator('input[id^=td-title]').fill('Idea ledger');
  await ledger.locator('input[id^=td-tags]').fill('notes');
  await ledger.locator('input[id^=td-pitch]').fill('Every idea, one line.');
  await ledger.locator('button:text("Create draft")').click();
  await page.waitForFunction(() => location.hash === '#/drafts/IDEA_LEDGER.md');
  const text = readFileSync(join(server.appDir, 'DRAFTS', 'IDEA_LEDGER.md'), 'utf8');
  assert.match(text, /Every idea, one line\./);
  assert.match(text, /^> a ledger for ideas$/m);
  assert.match(text, /^\*\*Tags:\*\* notes$/m);
  assert.ok(!readFileSync(join(server.appDir, 'NEEDCLARIFICATION.md'), 'utf8').includes('a ledger for ideas'));
  assert.ok(existsSync(join(server.appDir, 'clarified.md')));
  assert.deepEqual(errors, []);
  await context.close();
});
