// Transcripts on the draft page with the real whisper.cpp library (built by scripts/whisper-build):
// a voice memo without a transcript offers "Transcribe"; the job runs in the server and the
// transcript appears under the memo with the backend and model that made it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, startServer, launchBrowser, openPage, signIn, shot, draftFile } from './helpers.js';

const ENGINE = join(ROOT, 'build', 'third_party', 'whisper');

let server;
let browser;
let skipReason = '';
before(async () => {
  if (!existsSync(join(ENGINE, 'stamp'))) {
    skipReason = 'the real whisper.cpp engine is not built (scripts/whisper-build)';
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), 'zh-memo-'));
  execFileSync('espeak-ng', ['-w', join(dir, 'memo.wav'), 'Bring the blue kite to the lab.']);
  const files = {
    'DRAFTS/KITE_LAB.md': draftFile({ title: 'Kite lab', tags: 'kites' }),
    'MEDIA/KITE_LAB/original/memo.wav': readFileSync(join(dir, 'memo.wav')),
    // A transcript left from earlier, with no job that says what made it.
    'MEDIA/KITE_LAB/original/old call.mp3': 'not decoded by this test',
    'MEDIA/KITE_LAB/transcripts/old call.txt': 'An older transcript.\n',
    'models/whisper/ggml-tiny.bin': readFileSync(join(ENGINE, 'models', 'for-tests-ggml-tiny.bin')),
  };
  rmSync(dir, { recursive: true, force: true });
  // The library where the server looks for it: the application folder.
  for (const name of readdirSync(join(ENGINE, 'lib'))) files[name] = readFileSync(join(ENGINE, 'lib', name));
  server = await startServer({ files, config: { whisper: { model: 'tiny' } } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('Transcribe runs the recognition and shows the transcript under its memo with backend and model', async (t) => {
  if (skipReason) {
    t.skip(skipReason);
    return;
  }
  const { page, context, errors } = await openPage(browser, server);
  await signIn(page, server, '#/drafts/KITE_LAB.md');
  const memoItem = page.locator('.files li', { has: page.locator('.item .title', { hasText: /^memo\.wav$/ }) });
  const oldItem = page.locator('.files li', { has: page.locator('.item .title', { hasText: /^old call\.mp3$/ }) });
  await memoItem.waitFor();

  // The earlier transcript sits under its file, which therefore offers no Transcribe action.
  await assert.doesNotReject(oldItem.locator('.transcript').waitFor());
  assert.equal(await oldItem.locator('.transcript-text').textContent(), 'An older transcript.');
  assert.equal(await oldItem.locator('.transcript-by').textContent(), 'made outside a recorded job');
  assert.equal(await oldItem.locator('button', { hasText: 'Transcribe' }).count(), 0);
  // Only media files are offered the action.
  assert.equal(await page.locator('.files li button', { hasText: 'Transcribe' }).count(), 1);
  assert.equal(await memoItem.locator('.transcript').count(), 0);

  await memoItem.locator('button', { hasText: 'Transcribe' }).click();
  await memoItem.locator('.transcript').waitFor({ timeout: 180000 });
  assert.equal(await memoItem.locator('.transcript-by').textContent(), 'whisperInproc · model tiny');
  const stored = readFileSync(join(server.appDir, 'MEDIA', 'KITE_LAB', 'transcripts', 'memo.txt'), 'utf8').trim();
  assert.equal(await memoItem.locator('.transcript-text').textContent(), stored || 'The recognition heard nothing.');
  assert.equal(await memoItem.locator('button', { hasText: 'Transcribe' }).count(), 0);

  // The job the action started is an ordinary transcribe job of this idea.
  const jobs = (await server.call('/api/jobs')).body;
  const job = jobs.find((j) => j.type === 'transcribe');
  assert.equal(job.idea, 'KITE_LAB');
  assert.equal(job.status, 'done');
  assert.equal(JSON.parse(job.result).method, 'whisperInproc');
  await shot(page, 'draft-transcripts');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the transcribe route refuses what it cannot transcribe', async (t) => {
  if (skipReason) {
    t.skip(skipReason);
    return;
  }
  const cases = [
    [{ idea: 'KITE_LAB' }, 400, 'Missing idea or file'],
    [{ idea: 'KITE_LAB', file: 'original/none.wav' }, 404, 'File not found'],
    [{ idea: 'KITE_LAB', file: '../../zephrahold_config.json' }, 403, 'Forbidden'],
    [{ idea: '../..', file: 'zephrahold_config.json' }, 403, 'Forbidden'],
    [{ idea: 'KITE_LAB', file: 'transcripts/old call.txt' }, 400, 'Only audio and video files can be transcribed'],
  ];
  for (const [body, status, error] of cases) {
    const r = await server.call('/api/media/transcribe', { method: 'POST', body });
    assert.equal(r.status, status, JSON.stringify(body));
    assert.deepEqual(r.body, { error }, JSON.stringify(body));
  }
  const noToken = await fetch(`${server.base}/api/media/transcribe`, { method: 'POST', body: '{}' });
  assert.equal(noToken.status, 401);
});
