// Accessibility: axe-core checks every page of the dashboard at phone and desktop width, in the
// light and the dark scheme, and fails on any serious or critical WCAG 2.1 A/AA violation. The
// pages are taken from the navigation itself, so a page added to it is checked without a change
// here; a few states that only exist deeper in (a draft, a failed job, the sign-in screen, the
// team page signed in) are added by hand.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer,
  launchBrowser,
  openPage,
  signIn,
  draftFile,
  axeFindings,
  PHONE,
  DESKTOP,
  ADMIN_PASSWORD,
} from './helpers.js';
import { baseFiles } from './fixtures.js';

let server;
let browser;
let failedJob;
before(async () => {
  // The usual fixture drafts, except that the first one is ordinary Markdown: the raw <img> without
  // a text alternative in the hostile fixture is the author's content, not the dashboard's fault.
  const files = baseFiles();
  files['DRAFTS/ALPHA_IDEA.md'] = draftFile({
    title: 'Alpha idea',
    tags: 'ai, tools',
    scores: { Utility: 7, 'Ease to Create': 4 },
    extra: '\n## Notes\n\nSome **bold** text, [a link](https://example.invalid/) and a list:\n\n- one\n- two\n',
  });
  server = await startServer({ files });
  browser = await launchBrowser();
  // A job that fails at once (nothing listens on port 9), so the job page shows its error.
  const res = await server.call('/api/media/ingest', {
    method: 'POST',
    body: { url: 'http://127.0.0.1:9/clip.mp4', idea: 'ALPHA_IDEA' },
  });
  assert.equal(res.status, 200);
  failedJob = res.body.job_id;
  for (let i = 0; i < 300; i++) {
    const j = await server.call(`/api/jobs/${failedJob}`);
    if (j.body && j.body.status === 'failed') break;
    await new Promise((r) => setTimeout(r, 100));
  }
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

/** Waits until the page has drawn its content and the live indicator has settled. */
async function settle(page, ready) {
  await page.waitForSelector('#main h1');
  await page.waitForSelector('#live[data-state="live"]');
  if (ready) await page.waitForSelector(ready);
  await page.waitForTimeout(250); // colour transitions end
}

const VIEWS = [
  { name: 'phone, light', viewport: PHONE, colorScheme: 'light' },
  { name: 'phone, dark', viewport: PHONE, colorScheme: 'dark' },
  { name: 'desktop, light', viewport: DESKTOP, colorScheme: 'light' },
  { name: 'desktop, dark', viewport: DESKTOP, colorScheme: 'dark' },
];

for (const view of VIEWS) {
  test(`no serious or critical WCAG 2.1 A/AA violation on any page (${view.name})`, async () => {
    const { page, context, errors } = await openPage(browser, server, {
      viewport: view.viewport,
      colorScheme: view.colorScheme,
    });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const found = [];
    const check = async (label) => {
      for (const line of await axeFindings(page)) found.push(`${label}: ${line}`);
    };

    await page.goto(`${server.base}/`);
    await page.waitForSelector('#signin:not([hidden])');
    await check('sign-in screen');

    await signIn(page, server, '#/overview');
    const sections = await page.$$eval('#nav a[data-nav]', (as) => as.map((a) => a.dataset.nav));
    assert.ok(sections.length >= 8, `navigation lists the pages: ${sections}`);
    for (const section of sections) {
      await page.goto(`${server.base}/#/${section}`);
      await settle(page);
      await check(`#/${section}`);
    }

    const deeper = [
      ['#/drafts/ALPHA_IDEA.md', '#main .page-head'],
      [`#/jobs/${failedJob}`, '.detail-pane pre.tone-error'],
    ];
    for (const [hash, ready] of deeper) {
      await page.goto(`${server.base}/${hash}`);
      await settle(page, ready);
      await check(hash);
    }

    // The team page once signed in to an account: people list and the forms to add one.
    await page.goto(`${server.base}/#/team`);
    await settle(page, '#login-user');
    await page.fill('#login-user', 'admin');
    await page.fill('#login-pass', ADMIN_PASSWORD);
    await page.click('form[aria-labelledby=login-h] button');
    await page.waitForSelector('text=Signed in as');
    await settle(page);
    await check('#/team signed in');

    assert.deepEqual(found, [], `accessibility violations:\n${found.join('\n')}`);
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test('the check finds a real contrast fault (grey on grey text injected into the page)', async () => {
  const { page, context } = await openPage(browser, server, { colorScheme: 'light' });
  await signIn(page, server, '#/overview');
  await settle(page);
  await page.evaluate(() => {
    const p = document.createElement('p');
    p.id = 'faint';
    p.textContent = 'Hard to read';
    p.style.cssText = 'color:#999;background:#aaa';
    document.getElementById('main').append(p);
  });
  const found = await axeFindings(page);
  assert.ok(
    found.some((l) => l.startsWith('color-contrast') && l.includes('#faint')),
    `found: ${found.join('\n')}`,
  );
  await context.close();
});
