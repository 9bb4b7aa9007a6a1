// Access: the token hand-over through the address, the sign-in screen, refusal, sign-out, and
// keyboard use of the shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn, PHONE } from './helpers.js';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a token in the address is kept in local storage and removed from the address', async () => {
  const { page, context, errors, foreign } = await openPage(browser, server);
  await signIn(page, server, '#/settings');
  assert.equal(new URL(page.url()).search, '', 'no query left in the address');
  assert.equal(new URL(page.url()).hash, '#/settings');
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_token')), server.token);
  assert.equal(await page.isVisible('#signin'), false);
  // A fresh load without the query signs in from storage.
  await page.goto(`${server.base}/#/settings`);
  await page.waitForSelector('#main h1');
  assert.equal(await page.isVisible('#signin'), false);
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  await context.close();
});

test('sign-in screen: missing token, refused token, then the right one', async () => {
  const { page, context, errors } = await openPage(browser, server);
  await page.goto(`${server.base}/`);
  await page.waitForSelector('#signin:not([hidden])');
  assert.equal(await page.isVisible('#main'), false);
  assert.ok(await page.evaluate(() => document.activeElement.id === 'signin-token'), 'token field focused');

  await page.fill('#signin-token', 'wrong-token');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('signin-error').textContent.length > 0);
  assert.match(await page.textContent('#signin-error'), /refused/);
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_token')), null);

  await page.fill('#signin-token', server.token);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#signin', { state: 'hidden' });
  await page.waitForSelector('#main h1');
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_token')), server.token);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a saved token the server refuses brings back the sign-in screen', async () => {
  const { page, context } = await openPage(browser, server);
  await page.goto(`${server.base}/dashboard.html`);
  await page.evaluate(() => localStorage.setItem('zephrahold_token', 'stale-token'));
  await page.goto(`${server.base}/#/overview`);
  await page.waitForSelector('#signin:not([hidden])');
  assert.match(await page.textContent('#signin-reason'), /refused the saved token/);
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_token')), null);
  await context.close();
});

test('sign out removes the token and the user session', async () => {
  const { page, context } = await openPage(browser, server);
  await signIn(page, server, '#/settings');
  await page.evaluate(() => localStorage.setItem('zephrahold_session', 'abc'));
  await page.click('button:has-text("Sign out")');
  await page.click('#confirm-ok');
  await page.waitForSelector('#signin:not([hidden])');
  assert.deepEqual(
    await page.evaluate(() => [localStorage.getItem('zephrahold_token'), localStorage.getItem('zephrahold_session')]),
    [null, null],
  );
  await context.close();
});

test('keyboard: skip link, phone menu, and Escape closing it', async () => {
  const { page, context } = await openPage(browser, server, { viewport: PHONE });
  await signIn(page, server, '#/overview');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip-link');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'main');
  assert.equal(await page.evaluate(() => location.hash), '#/overview', 'the page stays where it was');

  assert.equal(await page.isVisible('#nav a[data-nav="jobs"]'), false, 'menu closed on a phone');
  await page.focus('#menu-btn');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.dataset?.nav === 'overview');
  assert.equal(await page.getAttribute('#menu-btn', 'aria-expanded'), 'true');
  await page.keyboard.press('Escape');
  assert.equal(await page.getAttribute('#menu-btn', 'aria-expanded'), 'false');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'menu-btn');

  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.dataset?.nav === 'overview');
  for (let i = 0; i < 9; i++) await page.keyboard.press('Tab'); // to "Settings", the tenth link
  assert.equal(await page.evaluate(() => document.activeElement.dataset.nav), 'settings');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => location.hash === '#/settings' && document.activeElement?.tagName === 'H1');
  assert.equal(await page.getAttribute('#menu-btn', 'aria-expanded'), 'false', 'menu closes after navigating');
  await context.close();
});
