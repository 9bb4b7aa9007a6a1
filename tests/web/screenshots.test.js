// Every page at phone (360 px) and desktop width, written to build/web-screenshots/, and checked
// for sideways overflow on the phone and for errors on the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn, shot, PHONE, DESKTOP, ADMIN_PASSWORD } from './helpers.js';
import { baseFiles, makeMedia } from './fixtures.js';

let server;
let browser;
before(async () => {
  const files = baseFiles();
  const media = makeMedia();
  if (media) {
    files['MEDIA/BETA_REVIEW/original/clip.webm'] = media.clip;
    files['MEDIA/BETA_REVIEW/thumbnails/clip.jpg'] = media.thumb;
  }
  server = await startServer({ files });
  browser = await launchBrowser();
  // Some job history and a package, when this build has those routes.
  await server.call('/api/media/ingest', {
    method: 'POST',
    body: { url: 'http://127.0.0.1:9/a.mp4', idea: 'BETA_REVIEW' },
  });
  await server.call('/api/drafts/promote', { method: 'POST', body: { filename: 'ALPHA_IDEA.md' } });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const PAGES = [
  ['overview', '#/overview'],
  ['drafts', '#/drafts'],
  ['draft', '#/drafts/ALPHA_IDEA.md'],
  ['draft-media', '#/drafts/BETA_REVIEW.md'],
  ['packages', '#/packages'],
  ['clarify', '#/clarify'],
  ['capture', '#/capture'],
  ['jobs', '#/jobs'],
  ['job', '#/jobs/1'],
  ['team', '#/team'],
  ['devices', '#/devices'],
  ['settings', '#/settings'],
];

for (const [width, viewport, scheme] of [
  ['phone', PHONE, 'light'],
  ['desktop', DESKTOP, 'dark'],
]) {
  test(`every page at ${width} width`, async () => {
    const { page, context, errors, foreign } = await openPage(browser, server, { viewport, colorScheme: scheme });
    await page.goto(`${server.base}/`);
    await page.waitForSelector('#signin:not([hidden])');
    await shot(page, `${width}-signin`);
    // An account session, when user accounts exist, so the team page and comments show content.
    const login = await fetch(`${server.base}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'admin', password: ADMIN_PASSWORD }),
    });
    if (login.ok) {
      const { token, user } = await login.json();
      await page.evaluate(
        ([t, u]) => {
          localStorage.setItem('zephrahold_session', t);
          localStorage.setItem('zephrahold_user', JSON.stringify(u));
        },
        [token, user],
      );
    }
    for (const [name, hash] of PAGES) {
      await signIn(page, server, hash);
      await page
        .waitForFunction(() => !document.querySelector('#main .spinner'), null, { timeout: 10000 })
        .catch(() => assert.fail(`${name}: still loading after 10 s`));
      await page.waitForTimeout(300);
      await shot(page, `${width}-${name}`);
      const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
      );
      assert.ok(overflow <= 0, `${name} overflows sideways by ${overflow}px at ${viewport.width}px`);
    }
    if (width === 'phone') {
      await page.click('#menu-btn');
      await shot(page, 'phone-menu-open');
    }
    assert.deepEqual(errors, []);
    assert.deepEqual(foreign, []);
    await context.close();
  });
}
