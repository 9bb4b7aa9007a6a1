// A new user's first paths through the dashboard: a captured draft keeps what was typed; the
// upload card, the upload answer and the draft page say whether speech is transcribed and what to
// do; Settings offers a speech model with its size and, once downloaded, speech is transcribed;
// and one sign-in story (the account on the Team page, the server token in the top bar).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, launchBrowser, openPage, signIn, shot, ROOT, ADMIN_PASSWORD } from './helpers.js';
import { baseFiles } from './fixtures.js';

// The for-tests model of scripts/whisper-build (real file format, no trained weights).
const MODEL = join(ROOT, 'build', 'third_party', 'whisper', 'models', 'for-tests-ggml-tiny.bin');

let server;
let browser;
let models;
let modelHost = '';
before(async () => {
  // A loopback stand-in for the model host: GET /ggml-tiny.bin gives the for-tests model.
  models = http.createServer((req, res) => {
    if (req.url === '/ggml-tiny.bin' && existsSync(MODEL)) {
      res.setHeader('Content-Type', 'application/octet-stream');
      res.end(readFileSync(MODEL));
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => models.listen(0, '127.0.0.1', r));
  modelHost = `http://127.0.0.1:${models.address().port}`;
  server = await startServer({
    files: baseFiles(),
    config: { auto_transcribe: true, stt: { whisper_models_url: modelHost } },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  await new Promise((r) => models?.close(r));
});

const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

async function waitForJob(predicate, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const jobs = (await server.call('/api/jobs')).body;
    const job = jobs.find(predicate);
    if (job && (job.status === 'done' || job.status === 'failed')) return job;
    if (Date.now() > end) throw new Error(`no finished job: ${JSON.stringify(jobs)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test('a captured draft keeps its title, date and tags and can be scored', async () => {
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  await page.fill('#cap-title', 'Harbour kites');
  await page.fill('#cap-tags', 'wind, sea');
  await page.fill('#cap-content', 'Fly them from the pier.');
  await page.click('form:has(#cap-title) button[type=submit]');
  await page.waitForSelector('.notice a:text("HARBOUR_KITES.md")');
  const listed = (await server.call('/api/drafts')).body.find((d) => d.filename === 'HARBOUR_KITES.md');
  assert.equal(listed.title, 'Harbour kites');
  assert.equal(listed.date, today());
  assert.deepEqual(listed.tags, ['wind', 'sea']);
  assert.equal(listed.has_scorecard, true);
  const text = readFileSync(join(server.appDir, 'DRAFTS', 'HARBOUR_KITES.md'), 'utf8');
  assert.match(text, /^\*\*Tags:\*\* wind, sea$/m);
  assert.match(text, /## Notes\n\nFly them from the pier\.\n/);
  const scored = await server.call('/api/drafts/score', {
    method: 'POST',
    body: { filename: 'HARBOUR_KITES.md', ease: 6, profitability: 5, personal_want: 7, viral: 4, utility: 8 },
  });
  assert.equal(scored.status, 200, JSON.stringify(scored.body));
  const after = (await server.call('/api/drafts')).body.find((d) => d.filename === 'HARBOUR_KITES.md');
  assert.equal(after.is_scored, true);
  assert.deepEqual(after.tags, ['wind', 'sea']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('before a model the upload card, the upload answer and the draft page say why and what to do', async () => {
  const status = (await server.call('/api/stt/status')).body;
  assert.equal(status.transcription.ready, false);
  const why = status.transcription.message;
  assert.match(why, /download a speech model in Settings → Speech models\.$/i);

  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/capture');
  const notice = page.locator('#cap-speech .notice');
  await notice.waitFor();
  assert.equal(await notice.innerText(), `Speech will not be transcribed. ${why} Open Settings → Speech models`);
  await shot(page, 'first-use-capture-no-model');

  await page.fill('#cap-up-idea', 'Voice memo idea');
  await page.setInputFiles('#cap-file', {
    name: 'memo.wav',
    mimeType: 'audio/wav',
    buffer: Buffer.from('RIFF$\0\0\0WAVEfmt '),
  });
  await page.click('form[aria-labelledby=cap-u-h] button[type=submit]');
  await page.waitForSelector(`.notice:has-text("memo.wav: speech not transcribed. ${why}")`);

  const job = await waitForJob((j) => j.type === 'transcribe' && j.idea === 'VOICE_MEMO_IDEA');
  assert.equal(job.status, 'failed');
  assert.equal(job.error, why);
  await page.goto(`${server.base}/#/drafts/VOICE_MEMO_IDEA.md`);
  const onDraft = page.locator('.speech-notice');
  await onDraft.waitFor();
  assert.equal(
    await onDraft.innerText(),
    `The speech in memo.wav was not transcribed. ${why} Open Settings → Speech models`,
  );
  await shot(page, 'first-use-draft-not-transcribed');
  await onDraft.locator('a').click();
  await page.waitForSelector('#speech-models .notice:has-text("Download a model to transcribe speech:")');
  assert.deepEqual(errors, []);
  await context.close();
});

test('Settings offers a model with its size; once it is downloaded speech is transcribed', async (t) => {
  const why = (await server.call('/api/stt/status')).body.transcription.message;
  if (!why.startsWith('No speech model')) {
    t.skip('this build has no speech engine beside the server (configure with ZEPHRA_WHISPER_SOURCE)');
    return;
  }
  if (!existsSync(MODEL)) {
    t.skip('the for-tests model is not built (scripts/whisper-build)');
    return;
  }
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/settings/speech-models');
  const offer = page.locator('#speech-models .notice button', { hasText: /^tiny \(\d+ MB\)$/ });
  await offer.waitFor();
  await shot(page, 'first-use-settings-offer');
  await offer.click();
  await page.waitForSelector('#speech-models .notice:has-text("Speech in audio and video files is transcribed.")');
  assert.equal((await server.call('/api/stt/status')).body.transcription.ready, true);
  await shot(page, 'first-use-settings-ready');

  await page.goto(`${server.base}/#/capture`);
  await page.waitForSelector('#cap-speech .notice:has-text("Speech in audio and video files will be transcribed")');
  assert.deepEqual(errors, []);
  await context.close();
});

test('one sign-in story: the account on the Team page, the server token in the top bar', async () => {
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/team');
  await page.fill('#login-user', 'admin');
  await page.fill('#login-pass', ADMIN_PASSWORD);
  await page.click('form[aria-labelledby=login-h] button[type=submit]');
  await page.waitForSelector('text=Signed in as');
  assert.match(await page.locator('#signin-story').innerText(), /sign-out button in the top bar forgets both/);
  await shot(page, 'first-use-team-signed-in');

  // The account's own sign-out keeps the dashboard open.
  await page.click('button:text("Sign out of account")');
  await page.waitForSelector('form[aria-labelledby=login-h]');
  assert.ok(await page.evaluate(() => localStorage.getItem('zephrahold_token')));
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_session')), null);

  // The top bar's forgets the server token.
  await page.click('#signout-btn');
  await page.waitForSelector('#signin:not([hidden])');
  assert.equal(await page.evaluate(() => localStorage.getItem('zephrahold_token')), null);
  assert.equal(await page.isVisible('#signout-btn'), false);
  assert.match(await page.locator('#signin-reason').innerText(), /You are signed out/);
  await shot(page, 'first-use-signed-out');
  assert.deepEqual(errors, []);
  await context.close();
});
