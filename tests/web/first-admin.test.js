// First run: a server started without users.initial_admin_password has no accounts and its users
// routes are off; the holder of the server token creates the administrator from the Team page,
// the users service starts at once, and the way in closes behind it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn, axeFindings } from './helpers.js';

const PASSWORD = 'first-admin-Pw-93';

let server;
let browser;
before(async () => {
  server = await startServer({ config: { users: {} } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

/** Every console error of the page, refused requests included. */
function consoleErrors(page) {
  const seen = [];
  page.on('console', (m) => {
    if (m.type() === 'error') seen.push(m.text());
  });
  return seen;
}

test('create the first administrator on the Team page, then use the account at once', async () => {
  let r = await server.call('/api/users/status');
  assert.equal(r.status, 200);
  assert.deepEqual(r.body, { enabled: false, setup_available: true });
  r = await server.call('/api/users');
  assert.equal(r.status, 404, 'the users routes are off until an account exists');

  const { page, context, errors, foreign } = await openPage(browser, server, { colorScheme: 'light' });
  const logged = consoleErrors(page);
  await signIn(page, server, '#/team');
  await page.waitForSelector('#setup-pass');
  assert.deepEqual(await axeFindings(page), []);

  await page.fill('#setup-pass', PASSWORD);
  await page.fill('#setup-again', `${PASSWORD}x`);
  await page.click('form[aria-labelledby=setup-h] button');
  await page.waitForSelector('form[aria-labelledby=setup-h] .form-error:text("The two passwords differ.")');
  assert.equal((await server.call('/api/users/status')).body.enabled, false, 'nothing created');

  await page.fill('#setup-again', PASSWORD);
  await page.click('form[aria-labelledby=setup-h] button');
  await page.waitForSelector('text=Signed in as');
  await page.waitForSelector('section[aria-labelledby=people-h] .item:has-text("Administrator")');
  assert.match(await page.evaluate(() => localStorage.getItem('zephrahold_session')), /^[0-9a-f]{64}$/);
  assert.deepEqual(errors, []);
  assert.deepEqual(logged, [], 'no request of the page failed');
  assert.deepEqual(foreign, []);
  await context.close();

  // The service runs without a restart: login and the session routes answer.
  r = await server.call('/api/users/status');
  assert.deepEqual(r.body, { enabled: true, setup_available: false });
  const login = await fetch(`${server.base}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password: PASSWORD }),
  });
  assert.equal(login.status, 200);
  const { token } = await login.json();
  const people = await fetch(`${server.base}/api/users`, { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(people.status, 200);
  assert.deepEqual(
    (await people.json()).users.map((u) => [u.username, u.role]),
    [['admin', 'admin']],
  );

  // The way in is closed now, and the password went nowhere near the log.
  r = await server.call('/api/users/setup', { method: 'POST', body: { password: 'another-one' } });
  assert.equal(r.status, 409);
  assert.equal(r.body.error, 'User accounts already exist');
  assert.ok(!server.output().includes(PASSWORD), 'password not in the server output');

  // A signed-out visitor of the Team page gets the sign-in form without a refused request.
  const second = await openPage(browser, server);
  const logged2 = consoleErrors(second.page);
  await signIn(second.page, server, '#/team');
  await second.page.waitForSelector('#login-user');
  assert.deepEqual(logged2, []);
  await second.context.close();

  // After a restart the account is simply there.
  await server.restart();
  r = await server.call('/api/users/status');
  assert.deepEqual(r.body, { enabled: true, setup_available: false });
});

test('the setup route: token only, a password is needed, and of two racing calls one wins', async () => {
  const other = await startServer({ config: { users: {} } });
  try {
    const post = (body, headers) =>
      fetch(`${other.base}/api/users/setup`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...headers },
        body: JSON.stringify(body),
      }).then(async (res) => ({ status: res.status, body: await res.json() }));
    const auth = { Authorization: `Bearer ${other.token}` };
    const refusals = [
      [{ password: 'pw-x' }, {}, 401, 'Unauthorized'],
      [{ password: 'pw-x' }, { Authorization: 'Bearer wrong-token' }, 401, 'Unauthorized'],
      [{}, auth, 400, 'Missing password'],
      [{ password: '   ' }, auth, 400, 'Missing password'],
      [{ password: 'a' }, auth, 400, 'Passwords must be at least 8 characters long'],
    ];
    for (const [body, headers, status, error] of refusals) {
      const r = await post(body, headers);
      assert.deepEqual([r.status, r.body.error], [status, error], JSON.stringify(body));
    }
    assert.equal((await other.call('/api/users/status')).body.enabled, false);

    const answers = await Promise.all([
      post({ password: 'pw-one-long' }, auth),
      post({ password: 'pw-two-long' }, auth),
    ]);
    assert.deepEqual(answers.map((a) => a.status).sort(), [201, 409]);
    const winner = answers.find((a) => a.status === 201);
    assert.deepEqual([winner.body.username, winner.body.role], ['admin', 'admin']);
    const logins = await Promise.all(
      ['pw-one-long', 'pw-two-long'].map((password) =>
        fetch(`${other.base}/api/auth/login`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ username: 'admin', password }),
        }).then((res) => res.status),
      ),
    );
    assert.deepEqual(logins.sort(), [200, 401], 'exactly one password took');
  } finally {
    await other.stop();
  }
});
