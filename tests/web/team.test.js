// Collaboration with user accounts: sign in as a user (session kept apart from the server token),
// comments with replies on a draft, sharing a draft, and the activity feed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn, need, ADMIN_PASSWORD } from './helpers.js';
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

async function usersRoutes(t) {
  const r = await server.call('/api/users');
  if (r.status === 404) {
    t.skip('the users routes are not served by this build yet');
    return false;
  }
  return true;
}

test('without an account session, the team page offers sign-in and a wrong password is refused', async (t) => {
  if (!(await usersRoutes(t))) return;
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/team');
  await page.waitForSelector('#login-user');
  await page.fill('#login-user', 'admin');
  await page.fill('#login-pass', 'nope');
  await page.click('form[aria-labelledby=login-h] button');
  await page.waitForSelector('form[aria-labelledby=login-h] .form-error:text("Wrong username or password.")');
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_session')), null);
  assert.equal(
    await page.evaluate(() => localStorage.getItem('zephrahold_token')),
    server.token,
    'server token untouched',
  );
  assert.deepEqual(errors, []);
  await context.close();
});

test('sign in, comment and reply on a draft, share it, see the activity', async (t) => {
  if (!(await usersRoutes(t)) || !(await need(t, server, '/api/drafts'))) return;
  // A second person to share with.
  const login = await fetch(`${server.base}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password: ADMIN_PASSWORD }),
  }).then((r) => r.json());
  await fetch(`${server.base}/api/users`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${login.token}` },
    body: JSON.stringify({ username: 'bea', password: 'pw-bea-long', display_name: 'Bea', role: 'viewer' }),
  });

  const { page, context, errors, foreign } = await openPage(browser, server);
  await signIn(page, server, '#/team');
  await page.fill('#login-user', 'admin');
  await page.fill('#login-pass', ADMIN_PASSWORD);
  await page.click('form[aria-labelledby=login-h] button');
  await page.waitForSelector('text=Signed in as');
  const session = await page.evaluate(() => localStorage.getItem('zephrahold_session'));
  assert.match(session, /^[0-9a-f]{64}$/);
  assert.notEqual(session, server.token);
  await page.waitForSelector('section[aria-labelledby=people-h] .item:has-text("Bea")');

  await page.goto(`${server.base}/#/drafts/ALPHA_IDEA.md`);
  await page.waitForSelector('section[aria-labelledby=comments-h] textarea');
  await page.fill('section[aria-labelledby=comments-h] textarea', 'First <b>thought</b>');
  await page.click('section[aria-labelledby=comments-h] button:text("Comment")');
  await page.waitForSelector('.comment .body:text("First <b>thought</b>")');
  await page.click('.comment button:text("Reply")');
  await page.fill('.comment form textarea', 'A reply');
  await page.click('.comment form button:text("Reply")');
  await page.waitForSelector('.comment .replies .comment .body:text("A reply")');

  const thread = (
    await fetch(`${server.base}/api/comments?entity=draft&id=ALPHA_IDEA.md`, {
      headers: { Authorization: `Bearer ${session}` },
    }).then((r) => r.json())
  ).comments;
  assert.equal(thread.length, 1);
  assert.equal(thread[0].content, 'First <b>thought</b>');
  assert.equal(thread[0].replies[0].content, 'A reply');

  const bea = (
    await fetch(`${server.base}/api/users`, { headers: { Authorization: `Bearer ${session}` } }).then((r) => r.json())
  ).users.find((u) => u.username === 'bea');
  await page.selectOption('#share-target', `user:${bea.id}`);
  await page.selectOption('#share-perm', 'comment');
  await page.click('form[aria-label="Share this draft"] button');
  await page.waitForSelector('section[aria-labelledby=shares-h] .item:has-text("bea")');
  const shares = (
    await fetch(`${server.base}/api/shares?entity=draft&id=ALPHA_IDEA.md`, {
      headers: { Authorization: `Bearer ${session}` },
    }).then((r) => r.json())
  ).shares;
  assert.equal(shares.length, 1);
  assert.equal(shares[0].permission, 'comment');
  assert.equal(shares[0].shared_with_user, bea.id);

  await page.goto(`${server.base}/#/team`);
  await page.waitForSelector('section[aria-labelledby=act-h] .item:has-text("commented on draft ALPHA_IDEA.md")');
  assert.ok(await page.isVisible('section[aria-labelledby=act-h] .item:has-text("shared draft ALPHA_IDEA.md")'));
  assert.deepEqual(errors, []);
  assert.deepEqual(foreign, []);
  await context.close();
});
