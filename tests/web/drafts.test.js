// Drafts: list with search, filter and sort; create, edit, score, promote, archive and trash;
// rendered Markdown is sanitised.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, need } from './helpers.js';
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

// The list shows the answer to the latest query (it is fetched page by page from the server).
const settled = (page) => page.waitForFunction(() => !document.querySelector('#main [aria-busy="true"]'));
const titles = (page) => page.$$eval('#main .list .item .title', (els) => els.map((e) => e.textContent));

test('list: search by title or tag, status filter, sort', async (t) => {
  if (!(await need(t, server, '/api/drafts'))) return;
  const { page, context, errors, foreign } = await openPage(browser, server);
  await signIn(page, server, '#/drafts');
  await page.waitForSelector('#main .list .item');
  assert.deepEqual(await titles(page), ['Beta review', 'Alpha idea', 'Gamma rejected'], 'newest date first');

  const cases = [
    // [search, status chip, sort, expected titles]
    ['ai', 'All', 'title', ['Alpha idea', 'Gamma rejected']], // tag "ai" and tag "AI"
    ['', 'Review', 'newest', ['Beta review']],
    ['', 'Rejected', 'newest', ['Gamma rejected']],
    ['beta', 'Draft', 'newest', []],
    ['', 'All', 'score', ['Alpha idea', 'Beta review', 'Gamma rejected']],
    ['', 'All', 'oldest', ['Gamma rejected', 'Alpha idea', 'Beta review']],
  ];
  for (const [q, status, sort, expected] of cases) {
    await page.fill('input[type=search]', q);
    await page.click(`.chips button:text-is("${status}")`);
    await page.selectOption('select[aria-label=Sort]', sort);
    await settled(page);
    if (expected.length)
      await page.waitForFunction((n) => document.querySelectorAll('#main .list .item').length === n, expected.length);
    else await page.waitForSelector('#main .empty');
    assert.deepEqual(await titles(page), expected, `${q}/${status}/${sort}`);
  }
  // The filter survives a reload through the address.
  await page.fill('input[type=search]', 'BETA');
  await page.click('.chips button:text-is("Review")');
  await page.reload();
  await page.waitForSelector('#main .list .item');
  await settled(page);
  assert.equal(await page.inputValue('input[type=search]'), 'BETA');
  assert.equal(await page.getAttribute('.chips button:text-is("Review")', 'aria-pressed'), 'true');
  assert.equal(await page.inputValue('select[aria-label=Sort]'), 'oldest');
  assert.deepEqual(await titles(page), ['Beta review']);
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  await context.close();
});

test('create a draft from title and tags, edit and save its Markdown', async (t) => {
  if (!(await need(t, server, '/api/drafts'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/drafts');
  await page.click('form button[type=submit]');
  assert.equal(await page.textContent('form .form-error'), 'Title is required');
  await page.fill('#new-title', 'Solar kettle');
  await page.fill('#new-tags', 'energy, kitchen');
  await page.click('form button[type=submit]');
  await page.waitForFunction(() => location.hash === '#/drafts/SOLAR_KETTLE.md');
  await page.waitForSelector('#main h1:text("Solar kettle")');
  assert.deepEqual(await page.$$eval('#main header .tag', (els) => els.map((e) => e.textContent)), [
    'energy',
    'kitchen',
  ]);
  const file = join(server.appDir, 'DRAFTS', 'SOLAR_KETTLE.md');
  assert.match(readFileSync(file, 'utf8'), /^\*\*Tags:\*\* energy, kitchen$/m);

  await page.click('button:has-text("Edit")');
  const area = page.locator('textarea.editor');
  const text = await area.inputValue();
  await area.fill(`${text}\n## Extra\n\nBoils water with **sunlight**.\n`);
  await area.press('Control+s');
  await page.waitForSelector('.markdown strong:text("sunlight")');
  assert.match(readFileSync(file, 'utf8'), /Boils water with \*\*sunlight\*\*\./);
  assert.deepEqual(errors, []);
  await context.close();
});

test('leaving with unsaved edits asks first; cancelling the question keeps the editor', async (t) => {
  if (!(await need(t, server, '/api/drafts'))) return;
  const { page, context } = await openPage(browser, server);
  await signIn(page, server, '#/drafts/GAMMA.md');
  await page.click('button:has-text("Edit")');
  await page.locator('textarea.editor').fill('changed');
  page.once('dialog', (d) => d.dismiss());
  await page.click('#nav a[data-nav="jobs"]');
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => location.hash), '#/drafts/GAMMA.md');
  assert.equal(await page.locator('textarea.editor').inputValue(), 'changed');
  assert.equal(readFileSync(join(server.appDir, 'DRAFTS', 'GAMMA.md'), 'utf8').startsWith('# Gamma rejected'), true);
  await context.close();
});

test('scorecard bars and scoring with sliders', async (t) => {
  if (!(await need(t, server, '/api/drafts'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/drafts/ALPHA_IDEA.md');
  await page.waitForSelector('.score-row');
  const bars = await page.$$eval('.score-row', (rows) =>
    rows.map((r) => [r.querySelector('.k').textContent, r.querySelector('[role=meter]').getAttribute('aria-valuenow')]),
  );
  // Placeholders such as [0-10] are not scores: empty bars.
  assert.deepEqual(bars, [
    ['Ease to Create', '4'],
    ['Profitability', '0'],
    ['Personal Want', '0'],
    ['Viral Potential', '0'],
    ['Utility', '7'],
  ]);
  assert.equal(await page.inputValue('#score-utility'), '7', 'sliders start at the current score');
  assert.equal(await page.inputValue('#score-profitability'), '5', 'unscored sliders start in the middle');

  // Sliders move by keyboard.
  await page.focus('#score-personal_want');
  await page.keyboard.press('End');
  await page.focus('#score-viral');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  await page.click('button:has-text("Save scores")');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.score-row')].some(
      (r) => r.textContent.startsWith('Personal Want') && r.querySelector('.v').textContent === '10',
    ),
  );
  const text = readFileSync(join(server.appDir, 'DRAFTS', 'ALPHA_IDEA.md'), 'utf8');
  assert.match(text, /^\*\s+\*\*Personal Want:\*\* 10$/m);
  assert.match(text, /^\*\s+\*\*Viral Potential:\*\* 1$/m);
  assert.match(text, /^\*\s+\*\*Utility:\*\* 7$/m);
  assert.deepEqual(errors, []);
  await context.close();
});

test('rendered Markdown is sanitised: no script, handler or javascript: link survives', async (t) => {
  if (!(await need(t, server, '/api/drafts'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/drafts/ALPHA_IDEA.md');
  await page.waitForSelector('.markdown strong:text("bold")');
  const md = page.locator('.markdown');
  assert.equal(await md.locator('script').count(), 0);
  assert.equal(await md.locator('[onerror], [onclick]').count(), 0);
  assert.equal(await md.locator('a[href^="javascript:"]').count(), 0);
  assert.equal(await md.locator('a[href="https://example.invalid/"][rel~="noopener"]').count(), 1);
  assert.equal((await md.locator('li').count()) >= 2, true);
  await md
    .locator('text=click me')
    .click()
    .catch(() => {});
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(
    errors.filter((e) => !/ERR_FAILED|net::/.test(e)),
    [],
  );
  await context.close();
});

test('promote, archive and trash ask for confirmation and move the files', async (t) => {
  if (!(await need(t, server, '/api/drafts'))) return;
  const files = join(server.appDir);
  const { page, context, errors } = await openPage(browser, server);
  await server.call('/api/drafts/new', { method: 'POST', body: { title: 'Doomed', tags: '' } });
  await server.call('/api/drafts/new', { method: 'POST', body: { title: 'Shelved', tags: '' } });

  await signIn(page, server, '#/drafts/BETA_REVIEW.md');
  await page.click('header button:has-text("Promote")');
  await page.click('#confirm-ok');
  await page.waitForSelector('header .badge:text("Approved")');
  assert.ok(existsSync(join(files, 'PACKAGES', 'PKG_BETA_REVIEW.md')));

  await page.goto(`${server.base}/#/drafts/DOOMED.md`);
  await page.click('header button:has-text("Trash")');
  await page.keyboard.press('Escape'); // cancel: nothing happens
  await page.waitForTimeout(200);
  assert.ok(existsSync(join(files, 'DRAFTS', 'DOOMED.md')));
  await page.click('header button:has-text("Trash")');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => location.hash === '#/drafts');
  assert.ok(!existsSync(join(files, 'DRAFTS', 'DOOMED.md')));
  assert.ok(existsSync(join(files, '_TRASH', 'DOOMED.md')));

  await page.goto(`${server.base}/#/drafts/SHELVED.md`);
  await page.click('header button:has-text("Archive")');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => location.hash === '#/drafts');
  assert.ok(existsSync(join(files, '_ARCHIVE', 'SHELVED.md')));
  await page.waitForSelector('#main .list .item');
  assert.ok(!(await titles(page)).includes('Doomed'));

  await page.goto(`${server.base}/#/packages`);
  await page.waitForSelector('#main h1:text-is("Packages")');
  await page.waitForSelector('#main .list .item');
  assert.deepEqual(await titles(page), ['Beta review']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('10,000 drafts: first rows from one page, newest first, more on scrolling, search on the server', async (t) => {
  const files = {};
  for (let i = 0; i < 10000; i++) {
    const n = String(i).padStart(5, '0');
    // Dates spread over 2024–2025: N09999 is the newest, N00000 the oldest.
    const day = new Date(Date.UTC(2024, 0, 1) + Math.floor(i / 14) * 86400000).toISOString().slice(0, 10);
    files[`DRAFTS/N${n}.md`] =
      `# Note ${n}\n**Date:** ${day}\n**Status:** ${i % 10 === 0 ? 'Review' : 'Draft'}\n**Tags:** t${i % 7}\n\n` +
      `${'Some words of the note. '.repeat(60)}\n`;
  }
  const big = await startServer({ files });
  t.after(() => big.stop());
  if (!(await need(t, big, '/api/drafts'))) return;
  const { page, context, errors } = await openPage(browser, big);
  const listings = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname === '/api/drafts') listings.push(url.searchParams);
  });
  await signIn(page, big, '#/drafts');
  await page.waitForSelector('#main .list .item');
  await settled(page);
  const first = await titles(page);
  assert.equal(first[0], 'Note 09999', 'newest first');
  assert.ok(first.length <= 200, `a page, not the whole list (${first.length} rows)`);
  assert.match(await page.textContent('#main p[aria-live]'), /10000 of 10000 drafts/);
  // Every listing request asked for a page without the texts.
  assert.ok(listings.length > 0);
  for (const q of listings) {
    assert.ok(q.has('limit'), `paged request: ${q}`);
    assert.equal(q.get('fields'), '-content');
  }

  // Scrolling to the end of the list fetches the following pages.
  for (let i = 0; i < 4; i++) {
    await page.evaluate(() => document.querySelector('#main .list-more').scrollIntoView());
    await page.waitForTimeout(150);
  }
  await page.waitForFunction(() => document.querySelectorAll('#main .list .item').length > 300);
  const longer = await titles(page);
  assert.deepEqual(longer.slice(0, first.length), first, 'pages appended in order');
  assert.equal(new Set(longer).size, longer.length, 'no row twice');

  // The search box asks the server.
  await page.fill('input[type=search]', 'note 0421');
  await settled(page);
  await page.waitForFunction(() => document.querySelectorAll('#main .list .item').length === 10);
  assert.deepEqual((await titles(page)).slice(0, 2), ['Note 04219', 'Note 04218']);
  assert.match(await page.textContent('#main p[aria-live]'), /10 of 10000 drafts/);
  assert.deepEqual(errors, []);
  await context.close();
});
