// Jobs: the list follows /api/events live, the indicator reconnects after the server comes back,
// the detail shows parameters and error, and a failed job can be retried.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn, need } from './helpers.js';
import { baseFiles } from './fixtures.js';

// A link to a closed loopback port: the download fails at once, without leaving the machine.
const DEAD_URL = 'http://127.0.0.1:9/clip.mp4';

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

test('a job appears and changes state live; detail and retry', async (t) => {
  if (!(await need(t, server, '/api/jobs', '/api/drafts'))) return;
  const { page, context, errors, foreign } = await openPage(browser, server);
  await signIn(page, server, '#/jobs');
  await page.waitForSelector('#live[data-state="live"]');
  await page.waitForSelector('#main .empty:has-text("No jobs")');
  // Record every status the row shows, without reloading the page.
  await page.evaluate(() => {
    window.__seen = [];
    new MutationObserver(() => {
      for (const b of document.querySelectorAll('#main .list-pane .item .badge'))
        if (!window.__seen.includes(b.textContent)) window.__seen.push(b.textContent);
    }).observe(document.getElementById('main'), { subtree: true, childList: true, characterData: true });
    window.__marker = 'same page';
  });

  const res = await server.call('/api/media/ingest', { method: 'POST', body: { url: DEAD_URL, idea: 'ALPHA_IDEA' } });
  assert.equal(res.status, 200);
  const id = res.body.job_id;
  await page.waitForSelector(`#main a.item[href="#/jobs/${id}"]`);
  await page.waitForSelector(`#main a.item[href="#/jobs/${id}"] .badge:text("failed")`, { timeout: 30000 });
  assert.equal(await page.evaluate(() => window.__marker), 'same page', 'no reload happened');
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.includes('failed'), `statuses seen: ${seen}`);

  // Filters
  await page.click('.chips button:text-is("Done")');
  await page.waitForSelector('#main .empty:has-text("No done jobs")');
  await page.click('.chips button:text-is("Failed")');
  await page.waitForSelector(`#main a.item[href="#/jobs/${id}"]`);

  await page.click(`#main a.item[href="#/jobs/${id}"]`);
  await page.waitForSelector(`.detail-pane h1:text("Job #${id} — download")`);
  assert.match(await page.textContent('.detail-pane pre.codebox'), /127\.0\.0\.1:9\/clip\.mp4/);
  assert.ok((await page.textContent('.detail-pane pre.tone-error')).length > 0);
  await page.click('.detail-pane button:has-text("Retry")');
  await page.waitForFunction((old) => /^#\/jobs\/\d+$/.test(location.hash) && location.hash !== `#/jobs/${old}`, id);
  const newId = Number((await page.evaluate(() => location.hash)).split('/')[2]);
  assert.ok(newId > id);
  const again = await server.call(`/api/jobs/${newId}`);
  assert.equal(again.body.type, 'download');
  assert.equal(again.body.idea, 'ALPHA_IDEA');
  const old = await server.call(`/api/jobs/${id}`);
  assert.deepEqual(JSON.parse(again.body.params), JSON.parse(old.body.params));
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  await context.close();
});

test('the live indicator goes offline when the server stops and reconnects by itself', async (t) => {
  if (!(await need(t, server, '/api/jobs'))) return;
  const { page, context } = await openPage(browser, server);
  await signIn(page, server, '#/jobs');
  await page.waitForSelector('#live[data-state="live"]');
  await page.evaluate(() => {
    window.__states = [];
    const live = document.getElementById('live');
    new MutationObserver(() => window.__states.push(live.dataset.state)).observe(live, {
      attributes: true,
      attributeFilter: ['data-state'],
    });
  });
  await server.restart(1500);
  await page.waitForSelector('#live[data-state="live"]', { timeout: 30000 });
  const states = await page.evaluate(() => window.__states);
  assert.ok(states.includes('offline'), `states: ${states}`);
  assert.equal(states.at(-1), 'live');
  assert.equal(await page.getAttribute('#live', 'title'), 'Live updates active');
  // The new stream delivers events again.
  const res = await server.call('/api/media/ingest', { method: 'POST', body: { url: DEAD_URL, idea: 'ALPHA_IDEA' } });
  await page.waitForSelector(`#main a.item[href="#/jobs/${res.body.job_id}"]`, { timeout: 15000 });
  await context.close();
});

test('the capture page queues a link under an idea and links to its job', async (t) => {
  if (!(await need(t, server, '/api/jobs', '/api/drafts'))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.fill('#cap-url', DEAD_URL);
  await page.click('form:has(#cap-url) button[type=submit]');
  await page.waitForSelector('.notice:has-text("Give this idea a title first")');
  await page.fill('#cap-link-idea', 'Beta review');
  await page.click('form:has(#cap-url) button[type=submit]');
  await page.waitForSelector('.notice:has-text("Queued for processing")');
  const href = await page.getAttribute('.notice a', 'href');
  const job = await server.call(`/api/jobs/${href.split('/')[2]}`);
  assert.equal(job.body.idea, 'BETA_REVIEW');
  assert.equal(await page.inputValue('#cap-url'), '');
  assert.equal(await page.inputValue('#cap-link-idea'), 'Beta review');
  assert.deepEqual(errors, []);
  await context.close();
});
