// The search box in the top bar: "/" jumps to it, results arrive as the person types (one request
// per pause, not per key), a result opens its draft or package, snippets stay text, a bad query
// shows the server's reason, and the open results pass the accessibility check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer,
  launchBrowser,
  openPage,
  signIn,
  draftFile,
  axeFindings,
  shot,
  PHONE,
  DESKTOP,
  need,
} from './helpers.js';
import { baseFiles } from './fixtures.js';

let server;
let browser;
before(async () => {
  const files = baseFiles();
  files['DRAFTS/WINDMILL.md'] = draftFile({
    title: 'Windmill pump',
    status: 'Review',
    tags: 'water',
    extra: '\n## Transcript\n\nthe <b>windmill</b> lifts water from the creek\n',
  });
  files['PACKAGES/KITE.md'] = draftFile({ title: 'Kite windmill kit', tags: 'toys' });
  server = await startServer({ files });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const hitTitles = (page) => page.$$eval('#search-results .search-hit .title', (els) => els.map((e) => e.textContent));

test('"/" focuses the box, live results open the draft, one request per pause', async (t) => {
  if (!(await need(t, server, '/api/search?q=x'))) return;
  const { page, context, errors, foreign } = await openPage(browser, server);
  const queries = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/search')) queries.push(new URL(r.url()).searchParams.get('q'));
  });
  await signIn(page, server, '#/overview');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');
  assert.equal(await page.inputValue('#search-input'), '', 'the slash is not typed into the box');

  await page.keyboard.type('windm', { delay: 30 });
  await page.waitForSelector('#search-results:not([hidden]) .search-hit');
  assert.deepEqual((await hitTitles(page)).sort(), ['Kite windmill kit', 'Windmill pump']);
  assert.deepEqual(queries, ['windm*'], 'typing quickly sends one request, the unfinished word as a prefix');
  assert.match(await page.textContent('#search-status'), /^2 matches/);
  const marks = await page.$$eval('#search-results .search-hit .snippet', (snippets) =>
    snippets.map((sn) => [...sn.querySelectorAll('mark')].map((m) => m.textContent.toLowerCase())),
  );
  assert.deepEqual(marks, [['windmill'], ['windmill']], 'the matched word is marked in each snippet');

  // Narrowing with the query language; the transcript's markup is shown as text.
  await page.fill('#search-input', 'creek -kit');
  await page.waitForFunction(() => document.querySelector('#search-status')?.textContent.startsWith('1 match'));
  assert.deepEqual(await hitTitles(page), ['Windmill pump']);
  assert.equal(
    await page.textContent('#search-results .search-hit .snippet'),
    'the <b>windmill</b> lifts water from the creek',
  );
  assert.match(await page.textContent('#search-results .search-hit .sub'), /in transcript/);
  assert.equal(await page.$('#search-results .snippet b'), null);

  // Keyboard: down to the result, Enter opens the draft and closes the panel.
  await page.focus('#search-input');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.filename), 'WINDMILL.md');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.hash === '#/drafts/WINDMILL.md');
  await page.waitForSelector('#main h1:text("Windmill pump")');
  assert.equal(await page.isHidden('#search-results'), true);

  // A package result opens the package page (the form's Enter takes the first result).
  await page.fill('#search-input', 'toys');
  await page.waitForSelector('#search-results:not([hidden]) .search-hit[data-filename="KITE.md"]');
  await page.press('#search-input', 'Enter');
  await page.waitForFunction(() => location.hash === '#/packages/KITE.md');
  await page.waitForSelector('#main h1:text("Kite windmill kit")');
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  await context.close();
});

test('bad queries show the reason; Escape closes; "/" in a text field stays a slash', async (t) => {
  if (!(await need(t, server, '/api/search?q=x'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.fill('#search-input', '"windmill');
  await page.waitForSelector('#search-results:not([hidden]) .search-error');
  assert.equal(await page.textContent('.search-error'), 'Search query has an unclosed quote');
  await page.fill('#search-input', 'nothing-like-this');
  await page.waitForFunction(() => document.querySelector('#search-status')?.textContent === 'No matches');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#search-results'), true);

  await page.click('#cap-content');
  await page.keyboard.type('a/b');
  assert.equal(await page.inputValue('#cap-content'), 'a/b');
  assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'search-input');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await context.close();
});

for (const [name, viewport, colorScheme] of [
  ['phone-light', PHONE, 'light'],
  ['phone-dark', PHONE, 'dark'],
  ['desktop-light', DESKTOP, 'light'],
  ['desktop-dark', DESKTOP, 'dark'],
]) {
  test(`open results pass the accessibility check (${name})`, async (t) => {
    if (!(await need(t, server, '/api/search?q=x'))) return;
    const { page, context } = await openPage(browser, server, { viewport, colorScheme });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await signIn(page, server, '#/drafts');
    await page.fill('#search-input', 'windmill');
    await page.waitForSelector('#search-results:not([hidden]) .search-hit');
    await page.waitForTimeout(250);
    await shot(page, `search-${name}`);
    assert.deepEqual(await axeFindings(page), []);
    // The results panel stays inside the window.
    const box = await page.$eval('#search-results', (el) => el.getBoundingClientRect().toJSON());
    assert.ok(box.left >= 0 && box.right <= viewport.width, JSON.stringify(box));
    await context.close();
  });
}
